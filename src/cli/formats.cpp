// SPDX-License-Identifier: MIT
#include "cli/formats.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "image/bmp.h"
#include "image/error.h"
#include "image/imagefile.h"
#include "image/jpeg.h"
#include "image/png.h"

namespace lumora {

std::optional<FileFormat> FormatOfName(const std::string& path) {
    const std::string ext = UpperExtension(path);
    if (ext == ".PNG") return FileFormat::Png;
    switch (KindOfFile(path)) {
        case ImageFileKind::Bmp: return FileFormat::Bmp;
        case ImageFileKind::Jpeg: return FileFormat::Jpeg;
        case ImageFileKind::Other: break;
    }
    return std::nullopt;
}

std::optional<FileFormat> FormatOfContent(const uint8_t* data, size_t size) {
    if (size >= 2 && data[0] == 'B' && data[1] == 'M') return FileFormat::Bmp;
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) return FileFormat::Jpeg;
    if (LooksLikePng(data, size)) return FileFormat::Png;
    return std::nullopt;
}

std::optional<FileFormat> FormatOfWord(std::string_view word) {
    if (word == "bmp") return FileFormat::Bmp;
    if (word == "jpg" || word == "jpeg") return FileFormat::Jpeg;
    if (word == "png") return FileFormat::Png;
    return std::nullopt;
}

const char* ExtensionOf(FileFormat format) {
    switch (format) {
        case FileFormat::Bmp: return "bmp";
        case FileFormat::Jpeg: return "jpg";
        case FileFormat::Png: return "png";
    }
    return "";
}

TNkDIB LoadInputFile(const std::string& path, FileFormat* format, std::vector<JpegWarning>* warnings) {
    // The signature first: every format's is within its first 8 bytes.
    uint8_t head[8];
    size_t got = 0;
    {
        const UniqueFd fd = OpenRegularFile(path);
        while (got < sizeof head) {
            const ssize_t n = ::read(fd.get(), head + got, sizeof head - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw LumoraError(ErrorKind::ReadFailed, "cannot read", {.systemError = errno});
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
    }
    std::optional<FileFormat> found = FormatOfContent(head, got);
    if (!found) found = FormatOfName(path);
    if (!found) throw LumoraError("not a BMP, JPEG or PNG picture");
    if (format) *format = *found;
    TNkDIB image;
    switch (*found) {
        case FileFormat::Bmp: image = LoadBmpFile(path); break;
        case FileFormat::Jpeg: image = LoadJpegFile(path, JpegReadOptions{.warnings = warnings}); break;
        case FileFormat::Png: return LoadPngFile(path);  // always 24-bit
    }
    image.ConvertTo24();
    return image;
}

void SaveOutputFile(const TNkDIB& image, const std::string& path, int quality) {
    if (FormatOfName(path) == FileFormat::Png) {
        SavePngFile(image, path);
    } else {
        SaveImageFile(image, path, quality);
    }
}

size_t InputStream::Read(void* out, size_t size) {
    if (left_ == 0) {
        char extra;
        if (fd_ >= 0 ? ::read(fd_, &extra, 1) == 1 : in_.read(&extra, 1).gcount() == 1) {
            throw LumoraError("input is larger than any picture this program can hold");
        }
        return 0;
    }
    size = size_t(std::min<uint64_t>(size, left_));
    size_t got;
    if (fd_ >= 0) {
        ssize_t n;
        do {
            n = ::read(fd_, out, size);
        } while (n < 0 && errno == EINTR);
        if (n < 0) throw LumoraError(std::string("cannot read standard input: ") + std::strerror(errno));
        got = size_t(n);
    } else {
        in_.read(static_cast<char*>(out), std::streamsize(size));
        got = size_t(in_.gcount());
        if (got == 0 && in_.bad()) throw LumoraError("cannot read standard input");
    }
    left_ -= got;
    return got;
}

namespace {

// The bytes already taken to judge the signature, then the rest of the stream.
class Replay final : public ByteStream {
public:
    Replay(const uint8_t* head, size_t size, ByteStream& rest) : head_(head), size_(size), rest_(rest) {}
    size_t Read(void* out, size_t size) override {
        if (pos_ == size_) return rest_.Read(out, size);
        const size_t n = std::min(size, size_ - pos_);
        std::memcpy(out, head_ + pos_, n);
        pos_ += n;
        return n;
    }

private:
    const uint8_t* head_;
    size_t size_;
    size_t pos_ = 0;
    ByteStream& rest_;
};

}  // namespace

TNkDIB ReadByContent(ByteStream& in, FileFormat* format, std::vector<JpegWarning>* warnings) {
    uint8_t head[8];
    size_t got = 0;
    while (got < sizeof head) {
        const size_t n = in.Read(head + got, sizeof head - got);
        if (n == 0) break;
        got += n;
    }
    const std::optional<FileFormat> found = FormatOfContent(head, got);
    if (!found) throw LumoraError("not a BMP, JPEG or PNG picture");
    if (format) *format = *found;
    Replay stream(head, got, in);
    TNkDIB image;
    switch (*found) {
        case FileFormat::Bmp: image = ReadBmp(stream); break;
        case FileFormat::Jpeg: image = ReadJpeg(stream, {.warnings = warnings}); break;
        case FileFormat::Png: return ReadPng(stream);  // always 24-bit
    }
    image.ConvertTo24();
    return image;
}

TNkDIB DecodeByContent(const std::vector<uint8_t>& bytes, FileFormat* format) {
    const std::optional<FileFormat> found = FormatOfContent(bytes.data(), bytes.size());
    if (!found) throw LumoraError("not a BMP, JPEG or PNG picture");
    if (format) *format = *found;
    TNkDIB image;
    switch (*found) {
        case FileFormat::Bmp: image = ReadBmp(bytes.data(), bytes.size()); break;
        case FileFormat::Jpeg: image = DecodeJpeg(bytes.data(), bytes.size()); break;
        case FileFormat::Png: image = DecodePng(bytes.data(), bytes.size()); break;
    }
    image.ConvertTo24();
    return image;
}

void EncodeAs(const TNkDIB& image, FileFormat format, int quality, ByteSink& sink) {
    switch (format) {
        case FileFormat::Bmp: WriteBmp(image, sink); break;
        case FileFormat::Jpeg: EncodeJpeg(image, quality, sink); break;
        case FileFormat::Png: EncodePng(image, sink); break;
    }
}

}  // namespace lumora
