// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/buffer.h"

namespace lumora {

// Where writers put their bytes: one writer core serves files, clipboard blocks and tests.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void Write(const void* data, size_t size) = 0;
};

class VectorSink final : public ByteSink {
public:
    void Write(const void* data, size_t size) override;
    std::vector<uint8_t> bytes;
};

struct FileBytes {
    PixelBuffer buffer;
    size_t size = 0;
    const uint8_t* data() const { return buffer.data(); }
};

// The whole file. "ファイル %s は開けません" when it cannot be opened (a folder included),
// "ストリームからの読み込みエラー" when reading fails.
FileBytes ReadWholeFile(const std::string& path);

// Writes to a temporary file in the target's folder and renames it over the target on
// Commit(), so a failed or interrupted write never leaves a half-written file under the
// user's name. "ファイル %s を作成できません" when the temporary file cannot be made,
// "ストリームへの書き込みエラー" when writing or the final rename fails.
class AtomicFileSink final : public ByteSink {
public:
    explicit AtomicFileSink(const std::string& path);
    ~AtomicFileSink() override;
    AtomicFileSink(const AtomicFileSink&) = delete;
    AtomicFileSink& operator=(const AtomicFileSink&) = delete;

    void Write(const void* data, size_t size) override;
    void Commit();

private:
    void Flush();
    std::string path_;
    std::string tempPath_;
    int fd_ = -1;
    std::vector<uint8_t> buffer_;
    bool committed_ = false;
};

// printf-style "%s" substitution for the fixed messages above.
std::string FormatMessage(const char* pattern, const std::string& argument);

}  // namespace lumora
