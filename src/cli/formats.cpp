// SPDX-License-Identifier: MIT
#include "cli/formats.h"

#include <unistd.h>

#include <cerrno>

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

TNkDIB LoadInputFile(const std::string& path, FileFormat* format) {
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
        case FileFormat::Jpeg: image = LoadJpegFile(path); break;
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

std::vector<uint8_t> ReadAllOf(std::istream& in, size_t limit) {
    std::vector<uint8_t> bytes;
    constexpr size_t kChunk = 1 << 16;
    while (in) {
        const size_t at = bytes.size();
        if (at > limit) throw LumoraError("input is larger than any picture this program can hold");
        bytes.resize(at + kChunk);
        in.read(reinterpret_cast<char*>(bytes.data() + at), kChunk);
        bytes.resize(at + static_cast<size_t>(in.gcount()));
        // Refuse a stream that cannot be a picture before reading all of it (/dev/zero).
        if (at == 0 && bytes.size() >= 8 && !FormatOfContent(bytes.data(), bytes.size())) break;
    }
    if (in.bad()) throw LumoraError("cannot read standard input");
    return bytes;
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
