// SPDX-License-Identifier: MIT
// PNG through libpng, for lumora-fx only: the window reads and writes BMP and JPEG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/dib.h"
#include "image/fileio.h"

namespace lumora {

// True when the bytes start with the 8-byte PNG signature.
bool LooksLikePng(const uint8_t* data, size_t size);

// Any valid PNG (1..16 bits, grey, palette, RGB, with or without alpha or a
// transparent colour, interlaced or not) as a 24-bit image: alpha is laid over white,
// 16-bit samples are rounded to 8 bits. Errors: "PNG エラー: " + libpng's message,
// kTooLargeMessage above `maxPixels` (before any pixel memory is taken).
TNkDIB DecodePng(const uint8_t* data, size_t size, long long maxPixels = kMaxPixels);
TNkDIB LoadPngFile(const std::string& path);

// 8-bit RGB, not interlaced. Errors of the sink propagate unchanged.
void EncodePng(const TNkDIB& image, ByteSink& sink);
void SavePngFile(const TNkDIB& image, const std::string& path);

}  // namespace lumora
