// SPDX-License-Identifier: MIT
// JPEG through libjpeg's IJG interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/dib.h"
#include "image/fileio.h"

namespace lumora {

// Progressive (or multi-scan) files with more scans than this are refused: a valid file
// can repeat scans endlessly and keep the decoder busy for minutes.
inline constexpr int kMaxJpegScans = 1000;
inline constexpr const char* kTooManyScansMessage = "JPEG エラー: スキャン数が多すぎます";

// Full-size decode with libjpeg's defaults into a 24-bit image, turned upright by the
// EXIF orientation tag. Errors: "JPEG エラー #%d" with libjpeg's message number;
// kTooLargeMessage above `maxPixels` (checked before any pixel memory is taken);
// kTooManyScansMessage past kMaxJpegScans. Warnings are ignored, so a truncated file
// completes the way libjpeg completes it.
TNkDIB DecodeJpeg(const uint8_t* data, size_t size, long long maxPixels = kMaxPixels);
TNkDIB LoadJpegFile(const std::string& path);

// The orientation (1..8) in the payload of an APP1 segment (starting "Exif\0\0", after
// the marker's length field); 1 when the payload is not EXIF, has no valid orientation
// tag in IFD0, or is malformed. Safe on any bytes.
int ExifOrientation(const uint8_t* payload, size_t size);

// jpeg_set_defaults, jpeg_set_quality(quality, TRUE), rows top to bottom as RGB.
// Quality outside 1..100 is clamped. Writes no EXIF. Errors of the sink propagate
// unchanged; libjpeg's as "JPEG エラー #%d".
void EncodeJpeg(const TNkDIB& image, int quality, ByteSink& sink);
void SaveJpegFile(const TNkDIB& image, int quality, const std::string& path);

}  // namespace lumora
