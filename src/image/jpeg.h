// SPDX-License-Identifier: MIT
// JPEG through libjpeg's IJG interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/dib.h"
#include "image/fileio.h"
#include "image/metadata.h"

namespace lumora {

// Progressive (or multi-scan) files with more scans than this are refused: a valid file
// can repeat scans endlessly and keep the decoder busy for minutes.
inline constexpr int kMaxJpegScans = 1000;
inline constexpr const char* kTooManyScansMessage = "JPEG エラー: スキャン数が多すぎます";

// Fewer scans can cost as much when each covers the whole picture, so the scans' work
// is bounded too, in full passes over every block of the picture (a block's fixed cost
// plus its coefficients): a progressive photo needs about four. Pictures of up to
// kJpegWorkBlocks blocks (24 megapixels in three full-size components) may take twenty;
// larger ones share the work of twenty passes over that many, but always get eight.
inline constexpr uint64_t kJpegWorkPasses = 20;
inline constexpr uint64_t kJpegWorkPassesLarge = 8;
inline constexpr uint64_t kJpegWorkBlocks = 24ull * 1000 * 1000 / 64 * 3;
inline constexpr const char* kTooMuchWorkMessage = "JPEG エラー: スキャンの処理量が多すぎます";

// libjpeg's working memory and the decoded picture together stay within this; a larger
// need (the coefficients of a huge progressive picture) is refused.
inline constexpr long long kJpegMemoryBudget = 1LL << 30;
inline constexpr const char* kTooMuchMemoryMessage = "JPEG エラー: 必要なメモリが多すぎます";

// Bytes read while looking for the picture data (marker segments, or anything a stream
// holds in their place) are bounded: the largest header a valid file has, an ICC profile
// in 255 segments, fits in 16.7 MB. Segments a file skips are seeked over, not counted.
inline constexpr uint64_t kMaxJpegHeaderBytes = 24u << 20;
inline constexpr const char* kLongHeaderMessage = "JPEG エラー: ヘッダーが長すぎます";

// Full-size decode with libjpeg's defaults into a 24-bit image, turned upright by the
// EXIF orientation tag. Errors: "JPEG エラー #%d" with libjpeg's message number;
// kTooLargeMessage above `maxPixels` (checked before any pixel memory is taken);
// kTooManyScansMessage, kTooMuchWorkMessage and kTooMuchMemoryMessage past the bounds
// above, each checked before the work or memory is spent; kLongHeaderMessage past
// kMaxJpegHeaderBytes. Warnings do not stop decoding, so a truncated file completes the
// way libjpeg completes it; callers that want them pass JpegReadOptions::warnings.
// With `meta` (or JpegReadOptions::metadata), the first EXIF and XMP segments and the
// ICC profile's chunks are kept there too (no more than one segment each, the profile in
// at most 255); a profile with chunks missing is left out with a warning.
TNkDIB DecodeJpeg(const uint8_t* data, size_t size, long long maxPixels = kMaxPixels,
                  Metadata* meta = nullptr);
// The same from a regular file (OpenRegularFile), read in chunks as the decoder needs
// them: the header is judged before the rest is read, and skipped segments are not read.
TNkDIB LoadJpegFile(const std::string& path, long long maxPixels = kMaxPixels);

// A warning libjpeg decoded past (corrupt data, an early end): its message number and
// its own words.
struct JpegWarning {
    int number = 0;
    std::string text;
};
struct JpegReadOptions {
    long long maxPixels = kMaxPixels;
    // When set: receives each warning of a picture that was decoded, each number once.
    std::vector<JpegWarning>* warnings = nullptr;
    // When set: receives the profile, EXIF and XMP (see DecodeJpeg).
    Metadata* metadata = nullptr;
};
TNkDIB LoadJpegFile(const std::string& path, const JpegReadOptions& options);
// From any stream, read as the decoder needs it; errors of the stream propagate unchanged.
TNkDIB ReadJpeg(ByteStream& source, const JpegReadOptions& options = {});

// The orientation (1..8) in the payload of an APP1 segment (starting "Exif\0\0", after
// the marker's length field); 1 when the payload is not EXIF, has no valid orientation
// tag in IFD0, or is malformed. Safe on any bytes.
int ExifOrientation(const uint8_t* payload, size_t size);

// jpeg_set_defaults, jpeg_set_quality(quality, TRUE), rows top to bottom as RGB.
// Quality outside 1..100 is clamped. With `meta`, its EXIF ("Exif\0\0") and XMP go into
// APP1 segments and its profile into APP2 "ICC_PROFILE" chunks; a block too large for
// that is left out with a warning added to `meta`. Errors of the sink propagate
// unchanged; libjpeg's as "JPEG エラー #%d".
void EncodeJpeg(const TNkDIB& image, int quality, ByteSink& sink, Metadata* meta = nullptr);
void SaveJpegFile(const TNkDIB& image, int quality, const std::string& path);

}  // namespace lumora
