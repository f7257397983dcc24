// SPDX-License-Identifier: MIT
#include "image/bmp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

// Up to n bytes from the stream; fewer only where it ends.
size_t ReadUpTo(ByteStream& in, uint8_t* dst, size_t n) {
    size_t done = 0;
    while (done < n) {
        const size_t got = in.Read(dst + done, n - done);
        if (got == 0) break;
        done += got;
    }
    return done;
}

// The reads of BuildImage go forward only, so a stream serves them: the head already
// read, then the stream, whatever lies between two reads read and dropped. Nothing is
// kept but what the image needs.
class StreamSource final : public dibcore::ByteSource {
public:
    StreamSource(ByteStream& in, const uint8_t* head, size_t headSize)
        : in_(in), head_(head), headSize_(headSize), pos_(headSize) {}
    const uint8_t* Fetch(uint64_t offset, size_t n) override {
        if (scratch_.size() < n) scratch_.resize(n);
        CopyTo(offset, n, scratch_.data());
        return scratch_.data();
    }
    void CopyTo(uint64_t offset, size_t n, uint8_t* dst) override {
        if (offset < headSize_) {
            const size_t k = std::min<uint64_t>(n, headSize_ - offset);
            std::memcpy(dst, head_ + offset, k);
            offset += k;
            dst += k;
            n -= k;
        }
        if (n == 0) return;
        if (offset < pos_) throw LumoraError(ErrorKind::ReadFailed, kReadError);  // never: reads go forward
        uint8_t drop[4096];
        for (uint64_t gap = offset - pos_; gap > 0;) {
            const size_t k = size_t(std::min<uint64_t>(gap, sizeof drop));
            Exactly(drop, k);
            gap -= k;
        }
        Exactly(dst, n);
        pos_ = offset + n;
    }

    // n bytes at offset, taken as they come in a growing buffer: a header that announces
    // more than arrives costs no more memory than what did arrive.
    std::vector<uint8_t> Collect(uint64_t offset, uint64_t n) {
        std::vector<uint8_t> bytes;
        constexpr uint64_t kPiece = 1 << 20;
        while (bytes.size() < n) {
            const size_t at = bytes.size();
            const size_t k = size_t(std::min(n - at, std::max<uint64_t>(kPiece, at)));
            bytes.resize(at + k);
            CopyTo(offset + at, k, bytes.data() + at);
        }
        return bytes;
    }

private:
    void Exactly(uint8_t* dst, size_t n) {
        if (ReadUpTo(in_, dst, n) != n) throw LumoraError(ErrorKind::ReadFailed, kReadError);
    }

    ByteStream& in_;
    const uint8_t* head_;
    size_t headSize_;
    uint64_t pos_;  // offset of the stream's next byte
    std::vector<uint8_t> scratch_;
};

}  // namespace

TNkDIB ReadBmp(ByteStream& in) {
    uint8_t head[dibcore::kHeadBytes];
    const size_t headSize = ReadUpTo(in, head, sizeof head);
    // The headers judge the stream as soon as they have arrived; they fix its size.
    const uint64_t size = headSize < sizeof head ? headSize : UINT64_MAX;
    const dibcore::Layout layout = dibcore::ParseHeaders(head, headSize, size, dibcore::Container::File);
    StreamSource source(in, head, headSize);
    if (layout.rows) return dibcore::BuildImage(layout, source);
    // A compressed stream runs to the end that the file header announces (up to 4 GiB).
    const std::vector<uint8_t> data = source.Collect(layout.dataOffset, layout.dataSize);
    dibcore::Layout atStart = layout;
    atStart.dataOffset = 0;
    dibcore::MemorySource memory(data.data());
    return dibcore::BuildImage(atStart, memory);
}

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
