// SPDX-License-Identifier: MIT
// Windows BMP files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/dib.h"
#include "image/fileio.h"

namespace lumora {

// Parses a BMP file image as stored: palette and run-length images stay so (convert
// with ConvertTo24), 16- and 32-bit ones arrive as 24-bit. Throws the reader's messages.
TNkDIB ReadBmp(const uint8_t* data, size_t size);
// The same from a stream, read as the headers say: nothing past the picture's data, and
// a stream whose headers are wrong is refused before any more of it is read. A stream
// that ends early gives the message of a file that does; its own errors propagate.
TNkDIB ReadBmp(ByteStream& in);
// Reads a regular file (OpenRegularFile) as ReadBmp does, row by row.
TNkDIB LoadBmpFile(const std::string& path);

// The 14-byte file header, the 40-byte info header, the colour table and the rows.
void WriteBmp(const TNkDIB& image, ByteSink& sink);
void SaveBmpFile(const TNkDIB& image, const std::string& path);

}  // namespace lumora
