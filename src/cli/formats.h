// SPDX-License-Identifier: MIT
// lumora-fx's use of the codec table (image/codecs.h): every format the build knows,
// read by content and written by the output's extension or --format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/codecs.h"
#include "image/dib.h"
#include "image/fileio.h"
#include "image/jpeg.h"
#include "image/metadata.h"

namespace lumora {

using FileFormat = ImageFormat;

// The writable format of a file name's extension, in any case; nullopt for anything else.
std::optional<FileFormat> FormatOfName(const std::string& path);
// By signature (the codec table's content tests).
std::optional<FileFormat> FormatOfContent(const uint8_t* data, size_t size);
// The value of --format: a writable format's word (bmp, jpg, jpeg, png, ...).
std::optional<FileFormat> FormatOfWord(std::string_view word);
// The writable formats' words, "bmp, jpg, jpeg, png, ..." for messages.
std::string FormatWords();
// Every readable format's name, "BMP, JPEG, PNG, ... or HEIF", for messages.
std::string FormatNames();

// The extension of the format's files, without the dot: "bmp", "jpg", "png", ...
const char* ExtensionOf(FileFormat format);

// What a read gathers besides the picture.
struct InputExtras {
    FileFormat* format = nullptr;                // the format read
    std::vector<JpegWarning>* warnings = nullptr;  // libjpeg's warnings of a JPEG picture
    Metadata* meta = nullptr;                    // the profile, EXIF and XMP
};

// Reads a named file by its content, whatever its name says, as a 24-bit image. A file
// that is none of the formats goes to the reader of its extension, whose message says
// what is wrong with it.
TNkDIB LoadInputFile(const std::string& path, const InputExtras& extras = {});
// Writes by extension, with the metadata given (null: none).
void SaveOutputFile(const TNkDIB& image, const std::string& path, const EncodeSettings& settings,
                    Metadata* meta = nullptr);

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
// which judges the headers at once and takes no more than the picture needs (WebP, TIFF
// and HEIF take the whole stream first: their libraries read from memory).
TNkDIB ReadByContent(ByteStream& in, const InputExtras& extras = {});
// Decodes bytes whose format comes from their content, as a 24-bit image.
TNkDIB DecodeByContent(const std::vector<uint8_t>& bytes, const InputExtras& extras = {});
void EncodeAs(const TNkDIB& image, FileFormat format, const EncodeSettings& settings,
              ByteSink& sink, Metadata* meta = nullptr);

}  // namespace lumora
