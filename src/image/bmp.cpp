// SPDX-License-Identifier: MIT
#include "image/bmp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "image/dibcore.h"

namespace lumora {
namespace {

constexpr const char* kReadError = "ストリームからの読み込みエラー";

// Reads exactly n bytes at offset; a file that ends early is a read error.
void ReadAt(int fd, uint64_t offset, size_t n, uint8_t* dst) {
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, dst + done, n - done, off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw LumoraError(ErrorKind::ReadFailed, kReadError, {.systemError = errno});
        if (got == 0) throw LumoraError(ErrorKind::ReadFailed, kReadError);
        done += size_t(got);
    }
}

// Pixel rows are read straight into the image, so a file is read once without a copy of
// the whole file in memory.
class FileSource final : public dibcore::ByteSource {
public:
    explicit FileSource(int fd) : fd_(fd) {}
    const uint8_t* Fetch(uint64_t offset, size_t n) override {
        if (scratch_.size() < n) scratch_.resize(n);
        ReadAt(fd_, offset, n, scratch_.data());
        return scratch_.data();
    }
    void CopyTo(uint64_t offset, size_t n, uint8_t* dst) override { ReadAt(fd_, offset, n, dst); }

private:
    int fd_;
    std::vector<uint8_t> scratch_;
};

}  // namespace

TNkDIB ReadBmp(const uint8_t* data, size_t size) {
    return dibcore::ReadFromMemory(data, size, dibcore::Container::File);
}

TNkDIB LoadBmpFile(const std::string& path) {
    const UniqueFd file = OpenRegularFile(path);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) throw LumoraError(ErrorKind::ReadFailed, kReadError, {.systemError = errno});
    const uint64_t size = uint64_t(st.st_size);
    uint8_t head[dibcore::kHeadBytes];
    const size_t headSize = size_t(std::min<uint64_t>(size, sizeof head));
    ReadAt(file.get(), 0, headSize, head);
    const dibcore::Layout layout =
        dibcore::ParseHeaders(head, headSize, size, dibcore::Container::File);
    FileSource source(file.get());
    return dibcore::BuildImage(layout, source);
}

void WriteBmp(const TNkDIB& image, ByteSink& sink) {
    dibcore::Write(image, sink, dibcore::Container::File);
}

void SaveBmpFile(const TNkDIB& image, const std::string& path) {
    AtomicFileSink sink(path);
    WriteBmp(image, sink);
    sink.Commit();
}

}  // namespace lumora
