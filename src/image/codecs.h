// SPDX-License-Identifier: MIT
// The one table of file formats: each with its content test, reader, writer and
// metadata hooks. lumora-fx reads the whole table (AllCodecs); the window takes the BMP
// and JPEG entries by its own extension rule (image/imagefile.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/dib.h"
#include "image/fileio.h"
#include "image/jpeg.h"
#include "image/metadata.h"

namespace lumora {

enum class ImageFormat { Bmp, Jpeg, Png, Webp, Tiff, Heif, Avif };

// Bytes of a file's start that every content test is satisfied with.
inline constexpr size_t kSniffBytes = 64;

struct EncodeSettings {
    int quality = 90;       // JPEG and lossy WebP, 1..100
    bool lossless = false;  // WebP: lossless instead of lossy
};

// What a read should gather besides the picture.
struct ReadOptions {
    long long maxPixels = kMaxPixels;
    // When set: the file's profile, EXIF and XMP; a broken block is left out with a
    // warning there and never stops the picture.
    Metadata* meta = nullptr;
    // When set: libjpeg's warnings of a JPEG picture.
    std::vector<JpegWarning>* jpegWarnings = nullptr;
};

struct Codec {
    ImageFormat format;
    const char* name;  // as users know it: "JPEG"
    // The names of the format in lower case: the --format words and, with a dot, the
    // file name extensions that choose it for output. Unused places are null.
    std::array<const char*, 3> words;
    // The content test, on the first bytes (at most kSniffBytes are needed).
    bool (*matches)(const uint8_t* data, size_t size);
    // Reads a picture from its first byte on into an upright image (24-bit, or as stored
    // for BMP: the caller converts), refusing more than `maxPixels` before pixel memory
    // is taken, and taking no more of the stream than the reader needs.
    TNkDIB (*read)(ByteStream& in, const ReadOptions& options);
    // The same from a regular file, when the reader can do better than a plain stream
    // of it (seeking past what it skips); null otherwise.
    TNkDIB (*load)(const std::string& path, const ReadOptions& options);
    // Writes the image with the metadata given (null or empty: none); null for formats
    // that are read only. Metadata the format cannot carry is left out, with a warning
    // added to `meta` where the format could carry it but not this much of it.
    void (*encode)(const TNkDIB& image, const EncodeSettings& settings, Metadata* meta,
                   ByteSink& sink);
};

// The core's own entries, always present.
const Codec& BmpCodec();
const Codec& JpegCodec();
// lumora-fx's further entries, each defined only in a build with its library
// (LUMORA_HAVE_PNG, LUMORA_HAVE_WEBP, LUMORA_HAVE_TIFF, LUMORA_HAVE_HEIF).
const Codec& PngCodec();
const Codec& WebpCodec();
const Codec& TiffCodec();
const Codec& HeifCodec();
const Codec& AvifCodec();

// Every format this build knows, in content-test order. Optional libraries that were
// not found at build time leave their formats out.
const std::vector<const Codec*>& AllCodecs();

// The codec whose content test the bytes pass; null when none does.
const Codec* CodecOfContent(const uint8_t* data, size_t size);
// By the file name's extension (any case), for output; null when none has it.
const Codec* CodecOfName(const std::string& path);
// By a --format word; null when none has it.
const Codec* CodecOfWord(std::string_view word);
// "bmp, jpg, jpeg, png, ..." for messages and help: every word of the writable formats
// (of all formats when `writableOnly` is false).
std::string CodecWords(bool writableOnly = true);

// Reads a file with the codec: its own file reader where it has one, else the file as a
// stream.
TNkDIB LoadWith(const Codec& codec, const std::string& path, const ReadOptions& options = {});
// Reads bytes in memory with the codec.
TNkDIB DecodeWith(const Codec& codec, const uint8_t* data, size_t size, const ReadOptions& options = {});
// The rest of a stream, for readers that need the whole file at once.
std::vector<uint8_t> ReadWhole(ByteStream& in);

}  // namespace lumora
