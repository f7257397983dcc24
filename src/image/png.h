// SPDX-License-Identifier: MIT
// PNG through libpng, for lumora-fx only: the window reads and writes BMP and JPEG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/dib.h"
#include "image/fileio.h"
#include "image/metadata.h"

namespace lumora {

// True when the bytes start with the 8-byte PNG signature.
bool LooksLikePng(const uint8_t* data, size_t size);

// Any valid PNG (1..16 bits, grey, palette, RGB, with or without alpha or a
// transparent colour, interlaced or not) as a 24-bit image: alpha is laid over white,
// 16-bit samples are rounded to 8 bits. Errors: "PNG エラー: " + libpng's message,
// kTooLargeMessage above `maxPixels` (before any pixel memory is taken).
// Reads only what the decoder needs: never the bytes after the image data. Ancillary
// chunks other than tRNS (text, profiles, palette suggestions, unknown ones) are read past
// without being inflated or kept.
TNkDIB DecodePng(const uint8_t* data, size_t size, long long maxPixels = kMaxPixels);
// From a regular file (OpenRegularFile), read as the decoder needs it.
TNkDIB LoadPngFile(const std::string& path);

// The embedded ICC profile is kept only on request and only up to this size when
// inflated; a larger one is read past, so a profile costs at most this much.
inline constexpr size_t kMaxIccProfileBytes = 4u << 20;

struct PngReadOptions {
    long long maxPixels = kMaxPixels;
    // When set: receives the ICC profile of a file that has one (else it stays as it is).
    std::vector<uint8_t>* iccProfile = nullptr;
    // When set: receives the iCCP profile, the eXIf block and the "XML:com.adobe.xmp"
    // iTXt packet, before or after the image data (then the file is read to its end);
    // each chunk is bounded as the profile is.
    Metadata* metadata = nullptr;
};
// From any stream, beginning with the signature. Errors of the stream propagate unchanged.
TNkDIB ReadPng(ByteStream& source, const PngReadOptions& options = {});

// 8-bit RGB, not interlaced; with `meta`, its profile in iCCP, EXIF in eXIf and XMP in
// an iTXt chunk. Errors of the sink propagate unchanged.
void EncodePng(const TNkDIB& image, ByteSink& sink, Metadata* meta = nullptr);
void SavePngFile(const TNkDIB& image, const std::string& path);

}  // namespace lumora
