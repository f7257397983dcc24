// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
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

// Where streaming readers take their bytes from, in order, as they need them: a file, a
// pipe, memory. Nothing is read ahead of the reader.
class ByteStream {
public:
    virtual ~ByteStream() = default;
    // Up to `size` bytes into `out`; 0 only at the end. A failed read throws LumoraError.
    virtual size_t Read(void* out, size_t size) = 0;
};

class MemoryStream final : public ByteStream {
public:
    MemoryStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    size_t Read(void* out, size_t size) override;

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// An open descriptor (not owned), read as it comes. Errors: "ストリームからの読み込みエラー"
// with the system's errno.
class FdStream final : public ByteStream {
public:
    explicit FdStream(int fd) : fd_(fd) {}
    size_t Read(void* out, size_t size) override;

private:
    int fd_;
};

// An owned file descriptor, closed on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void Reset(int fd = -1);

private:
    int fd_ = -1;
};

// Opens a regular file for reading. Anything else (a folder, a FIFO, a device) gives
// "ファイル %s は開けません" without ever blocking: a FIFO without a writer would hang a
// plain open for good, and a device may never end.
UniqueFd OpenRegularFile(const std::string& path);

struct FileBytes {
    PixelBuffer buffer;
    size_t size = 0;
    const uint8_t* data() const { return buffer.data(); }
};

// The whole file. "ファイル %s は開けません" as OpenRegularFile, "ストリームからの読み込みエラー"
// when reading fails.
FileBytes ReadWholeFile(const std::string& path);

// Writes a file so that the user's name never shows a missing, half-written or unflushed
// file, and a failed or killed write leaves nothing behind:
// - the bytes go to an unnamed temporary file (O_TMPFILE) in the target's folder, which
//   vanishes by itself on any failure, even SIGKILL; where the file system has no
//   O_TMPFILE, to a named one ("<name>.lumora-XXXXXX", the name shortened to fit the
//   file system's 255-byte limit) that every failure path removes;
// - Commit() flushes the file to disk, links it under the target's name (or under a
//   temporary name and renames that over an existing file), then flushes the folder;
// - an existing file's permission bits are kept, except setuid, setgid and sticky;
// - a symbolic link is kept and its final target is written, in the target's folder.
// Errors: "ファイル %s を作成できません" when the temporary file cannot be made or the target
// is a folder or other non-regular file; "ストリームへの書き込みエラー" when writing,
// flushing or the final rename fails. Both carry the system's errno where there is one.
class AtomicFileSink final : public ByteSink {
public:
    explicit AtomicFileSink(const std::string& path);
    ~AtomicFileSink() override;
    AtomicFileSink(const AtomicFileSink&) = delete;
    AtomicFileSink& operator=(const AtomicFileSink&) = delete;

    void Write(const void* data, size_t size) override;
    void Commit();

private:
    // A named temporary file, registered for RemovePendingTempFiles while it exists.
    class PendingName {
    public:
        PendingName() = default;
        ~PendingName() { Remove(); }
        PendingName(const PendingName&) = delete;
        PendingName& operator=(const PendingName&) = delete;
        void Set(const std::string& path);  // registers; the file is made by the caller
        void Remove();                      // unlinks and unregisters
        void Forget();                      // unregisters only (the file was renamed)
        const std::string& path() const { return path_; }

    private:
        std::string path_;
        int slot_ = -1;
    };

    void Flush();
    void WriteAll(const uint8_t* data, size_t size);
    void CreateNamedTemp();
    void LinkIntoPlace();

    std::string path_;    // as the caller named it, for messages
    std::string folder_;  // folder of the file really written (a link's final target)
    std::string name_;    // that file's name within folder_
    bool replacing_ = false;
    UniqueFd folderFd_;
    UniqueFd fd_;
    PendingName temp_;
    std::vector<uint8_t> buffer_;
};

// Removes the named temporary files of saves still in progress. Async-signal-safe (it
// only reads fixed slots and calls unlink), for a SIGINT/SIGTERM/SIGXFSZ handler that
// then ends the process. Unnamed temporary files need no help; named ones exist on file
// systems without O_TMPFILE and for the instant between linking a finished file under a
// temporary name and renaming it over the file it replaces.
void RemovePendingTempFiles() noexcept;

// Test seams for the writer's rarer paths; both off in the program.
struct FileWriteSeams {
    bool namedTempOnly = false;      // behave as on a file system without O_TMPFILE
    bool failAfterTempFile = false;  // the constructor throws std::bad_alloc after making it
};
FileWriteSeams& TestFileWriteSeams();

// printf-style "%s" substitution for the fixed messages above.
std::string FormatMessage(const char* pattern, const std::string& argument);

}  // namespace lumora
