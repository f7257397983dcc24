// SPDX-License-Identifier: MIT
// JPEG through libjpeg's IJG interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/dib.h"
#include "image/fileio.h"

namespace lumora {

// Full-size decode with libjpeg's defaults into a 24-bit image, turned upright by the
// EXIF orientation tag. Errors: "JPEG エラー #%d" with libjpeg's message number.
TNkDIB DecodeJpeg(const uint8_t* data, size_t size);
TNkDIB LoadJpegFile(const std::string& path);

// jpeg_set_defaults, jpeg_set_quality(quality, TRUE), rows top to bottom as RGB.
// Quality outside 1..100 is clamped.
void EncodeJpeg(const TNkDIB& image, int quality, ByteSink& sink);
void SaveJpegFile(const TNkDIB& image, int quality, const std::string& path);

}  // namespace lumora
