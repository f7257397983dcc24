// SPDX-License-Identifier: MIT
// TIFF through libtiff, for lumora-fx only (built when libtiff is found).
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/dib.h"
#include "image/fileio.h"
#include "image/metadata.h"

namespace lumora {

// "II*\0" or "MM\0*" (classic TIFF), or the BigTIFF forms with 43.
bool LooksLikeTiff(const uint8_t* data, size_t size);

// The first page as an upright 24-bit image: 1..16-bit grey, palette and 8- or 16-bit
// RGB, with or without alpha (laid over white; 16 bits rounded as for PNG), in strips;
// other layouts (tiles, separate planes, YCbCr, CMYK) through libtiff's RGBA reader at
// 8 bits. The Orientation tag is applied. Errors: "TIFF エラー: " and libtiff's message;
// kTooLargeMessage above `maxPixels` before any pixel memory is taken. With `meta`, the
// ICC profile and XMP packet (a TIFF's EXIF lives in its own structure and is not
// carried).
TNkDIB DecodeTiff(const uint8_t* data, size_t size, long long maxPixels = kMaxPixels,
                  Metadata* meta = nullptr);

// 8-bit RGB in Deflate-compressed strips with the horizontal predictor; with `meta`, its
// profile and XMP packet.
void EncodeTiff(const TNkDIB& image, ByteSink& sink, Metadata* meta = nullptr);

}  // namespace lumora
