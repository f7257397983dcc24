// SPDX-License-Identifier: MIT
// HEIF (HEIC) and AVIF through libheif, read only, for lumora-fx (built when libheif is
// found; Debian's libheif1 brings the HEVC and AV1 decoders).
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/dib.h"
#include "image/metadata.h"

namespace lumora {

// An ISO base media file ("ftyp" box) whose brands, among those in the bytes given,
// name an AVIF picture (avif, avis) or another HEIF picture (heic, heix, mif1, ...).
bool LooksLikeAvif(const uint8_t* data, size_t size);
bool LooksLikeHeif(const uint8_t* data, size_t size);

// The primary picture as an upright 24-bit image: libheif applies the file's own
// rotation, mirroring and crop (the EXIF orientation is not applied again); alpha is laid
// over white, and more than 8 bits are rounded to 8 as for PNG. Errors: "HEIF エラー: "
// and libheif's message; kTooLargeMessage above `maxPixels` before decoding. With `meta`,
// the ICC profile, EXIF and XMP.
TNkDIB DecodeHeif(const uint8_t* data, size_t size, long long maxPixels = kMaxPixels,
                  Metadata* meta = nullptr);

}  // namespace lumora
