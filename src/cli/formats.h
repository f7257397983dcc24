// SPDX-License-Identifier: MIT
// lumora-fx's file formats: the window's BMP and JPEG plus PNG, read by their content
// and written by the output's extension or --format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/dib.h"
#include "image/fileio.h"
#include "image/jpeg.h"

namespace lumora {

enum class FileFormat { Bmp, Jpeg, Png };

// .bmp, .jpg/.jpeg, .png in any case; nullopt for anything else.
std::optional<FileFormat> FormatOfName(const std::string& path);
// By signature: "BM", FF D8, or the PNG signature.
std::optional<FileFormat> FormatOfContent(const uint8_t* data, size_t size);
// The value of --format: bmp, jpg, jpeg or png.
std::optional<FileFormat> FormatOfWord(std::string_view word);

// The extension of the format's files, without the dot: "bmp", "jpg", "png".
const char* ExtensionOf(FileFormat format);

// Reads a named file by its content, whatever its name says, as a 24-bit image. A file
// that is none of the formats goes to the reader of its extension, whose message says
// what is wrong with it. `format`, when given, receives the format read.
// `warnings`, when given, receives libjpeg's warnings of a JPEG picture.
TNkDIB LoadInputFile(const std::string& path, FileFormat* format = nullptr,
                     std::vector<JpegWarning>* warnings = nullptr);
// Writes by extension; PNG here, the rest through the core's SaveImageFile.
void SaveOutputFile(const TNkDIB& image, const std::string& path, int quality);

// Standard input, read as the readers need it: the descriptor `fd` itself when there is
// one (so a failed read names the system's reason: "cannot read standard input:
// Connection reset by peer"), else the C++ stream (tests). More than `limit` bytes:
// "input is larger than any picture this program can hold".
class InputStream final : public ByteStream {
public:
    InputStream(std::istream& in, int fd, uint64_t limit) : in_(in), fd_(fd), left_(limit) {}
    size_t Read(void* out, size_t size) override;

private:
    std::istream& in_;
    int fd_;
    uint64_t left_;
};

// Reads a picture by its content as its bytes arrive: the signature picks the reader,
// which judges the headers at once and takes no more than the picture needs.
TNkDIB ReadByContent(ByteStream& in, FileFormat* format = nullptr,
                     std::vector<JpegWarning>* warnings = nullptr);
// Decodes bytes whose format comes from their content, as a 24-bit image.
TNkDIB DecodeByContent(const std::vector<uint8_t>& bytes, FileFormat* format = nullptr);
void EncodeAs(const TNkDIB& image, FileFormat format, int quality, ByteSink& sink);

}  // namespace lumora
