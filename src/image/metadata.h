// SPDX-License-Identifier: MIT
// A photo's metadata as lumora-fx carries it from input to output: the colour profile,
// EXIF and XMP, each as the raw block the file held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumora {

// Blocks larger than these are not kept (dropped with a warning): no real photo comes
// near them, and they bound what a hostile file can make us hold or parse.
inline constexpr size_t kMaxIccBytes = 16u << 20;
inline constexpr size_t kMaxExifBytes = 1u << 20;
inline constexpr size_t kMaxXmpBytes = 4u << 20;

struct Metadata {
    std::vector<uint8_t> icc;   // ICC profile, byte for byte
    std::vector<uint8_t> exif;  // the TIFF structure ("II*\0" or "MM\0*"), without "Exif\0\0"
    std::vector<uint8_t> xmp;   // the XMP packet (XML)
    // Why a block was dropped, in English, one line each, for the user.
    std::vector<std::string> warnings;

    bool Empty() const { return icc.empty() && exif.empty() && xmp.empty(); }
};

// The EXIF block of a JPEG APP1 payload or a file chunk: "Exif\0\0" (or none) before the
// TIFF header. Empty when it does not start with a TIFF header.
std::vector<uint8_t> ExifBlock(const uint8_t* data, size_t size);

// The EXIF orientation (1..8) of a block as Metadata holds it; 1 when it has none.
int OrientationOf(const std::vector<uint8_t>& exif);

// True when the block has an ICC profile's shape: its header's size is the block's and
// it carries the "acsp" signature.
bool LooksLikeIcc(const uint8_t* data, size_t size);

// Makes the metadata true for an upright width x height picture: EXIF orientation 1,
// its pixel dimensions (PixelXDimension/PixelYDimension, and ImageWidth/ImageLength
// where present), no thumbnail (IFD1 dropped); the same in XMP where it names them. The
// profile is kept byte for byte. A block that cannot be parsed, or whose edit fails, is
// dropped with a warning; built without a metadata library, EXIF and XMP are dropped.
void FitMetadata(Metadata& meta, int width, int height);

}  // namespace lumora
