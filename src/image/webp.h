// SPDX-License-Identifier: MIT
// WebP through libwebp, for lumora-fx only (built when libwebp is found).
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/dib.h"
#include "image/fileio.h"
#include "image/metadata.h"

namespace lumora {

// "RIFF", a size, "WEBP".
bool LooksLikeWebp(const uint8_t* data, size_t size);

// A still WebP (lossy or lossless, with or without alpha) as an upright 24-bit image:
// alpha laid over white, the EXIF orientation applied. An animation gives its first
// frame. Errors: "WebP エラー: " and what is wrong; kTooLargeMessage above `maxPixels`
// before any pixel memory is taken. With `meta`, the ICCP, EXIF and XMP chunks.
TNkDIB DecodeWebp(const uint8_t* data, size_t size, long long maxPixels = kMaxPixels,
                  Metadata* meta = nullptr);

// Lossy at `quality` (1..100), or lossless (where `quality` is the effort spent on
// compression); with `meta`, its profile, EXIF and XMP as chunks. Pictures wider or
// taller than 16383 pixels cannot be WebP: "WebP エラー: ..." before anything is written.
void EncodeWebp(const TNkDIB& image, int quality, bool lossless, ByteSink& sink,
                Metadata* meta = nullptr);

}  // namespace lumora
