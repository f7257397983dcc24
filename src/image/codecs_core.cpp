// SPDX-License-Identifier: MIT
// The core's own codec entries, BMP and JPEG: the window links only these.
#include "image/bmp.h"
#include "image/codecs.h"
#include "image/jpeg.h"

namespace lumora {
namespace {

// Pairs two-byte signature tests with thin adapters that turn the table's common arguments into
// calls on the BMP and JPEG readers and writers. LoadWith and DecodeWith then drive whichever
// entry they are handed, from a path or from memory, and ReadWhole drains a stream for readers
// that cannot work in steps. The content tests check the size first, so empty or one-byte input
// simply fails to match.
bool IsBmp(const uint8_t* data, size_t size) { return size >= 2 && data[0] == 'B' && data[1] == 'M'; }
bool IsJpeg(const uint8_t* data, size_t size) { return size >= 2 && data[0] == 0xFF && data[1] == 0xD8; }

// BMP carries no metadata, and its reader has its own limit (the same cap).
TNkDIB ReadBmpEntry(ByteStream& in, const ReadOptions&) { return ReadBmp(in); }
TNkDIB LoadBmp(const std::string& path, const ReadOptions&) { return LoadBmpFile(path); }
void EncodeBmp(const TNkDIB& image, const EncodeSettings&, Metadata*, ByteSink& sink) {
    WriteBmp(image, sink);
}

JpegReadOptions JpegOptions(const ReadOptions& options) {
    JpegReadOptions jpeg;
    jpeg.maxPixels = options.maxPixels;
    jpeg.warnings = options.jpegWarnings;
    jpeg.metadata = options.meta;
    return jpeg;
}
TNkDIB ReadJpegEntry(ByteStream& in, const ReadOptions& options) { return ReadJpeg(in, JpegOptions(options)); }
TNkDIB LoadJpegEntry(const std::string& path, const ReadOptions& options) {
    return LoadJpegFile(path, JpegOptions(options));
}
void EncodeJpegEntry(const TNkDIB& image, const EncodeSettings& settings, Metadata* meta,
                     ByteSink& sink) {
    EncodeJpeg(image, settings.quality, sink, meta);
}

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold the reference or
// its address. The initialisers must follow Codec's field order.
const Codec& BmpCodec() {
    static const Codec codec{ImageFormat::Bmp, "BMP", {"bmp", nullptr, nullptr},
                             IsBmp, ReadBmpEntry, LoadBmp, EncodeBmp};
    return codec;
}

const Codec& JpegCodec() {
    static const Codec codec{ImageFormat::Jpeg, "JPEG", {"jpg", "jpeg", nullptr},
                             IsJpeg, ReadJpegEntry, LoadJpegEntry, EncodeJpegEntry};
    return codec;
}

TNkDIB LoadWith(const Codec& codec, const std::string& path, const ReadOptions& options) {
    if (codec.load) return codec.load(path, options);
    // The descriptor is owned here and the stream gets only its number, so it must be declared
    // first to outlive the stream.
    const UniqueFd file = OpenRegularFile(path);
    FdStream stream(file.get());
    return codec.read(stream, options);
}

TNkDIB DecodeWith(const Codec& codec, const uint8_t* data, size_t size, const ReadOptions& options) {
    MemoryStream stream(data, size);
    return codec.read(stream, options);
}

std::vector<uint8_t> ReadWhole(ByteStream& in) {
    std::vector<uint8_t> bytes;
    constexpr size_t kChunk = 1 << 20;
    for (;;) {
        const size_t at = bytes.size();
        bytes.resize(at + kChunk);
        const size_t got = in.Read(bytes.data() + at, kChunk);
        // Cut back to what arrived: a short read just leads to another round, and only a read of
        // zero bytes ends the loop.
        bytes.resize(at + got);
        if (got == 0) return bytes;
    }
}

}  // namespace lumora
