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
TNkDIB LoadInputFile(const std::string& path, FileFormat* format = nullptr);
// Writes by extension; PNG here, the rest through the core's SaveImageFile.
void SaveOutputFile(const TNkDIB& image, const std::string& path, int quality);

// A whole stream into memory. Larger than `limit` bytes: LumoraError.
std::vector<uint8_t> ReadAllOf(std::istream& in, size_t limit);
// Decodes bytes whose format comes from their content, as a 24-bit image.
TNkDIB DecodeByContent(const std::vector<uint8_t>& bytes, FileFormat* format = nullptr);
void EncodeAs(const TNkDIB& image, FileFormat format, int quality, ByteSink& sink);

}  // namespace lumora
