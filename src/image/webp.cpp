// SPDX-License-Identifier: MIT
#include "image/webp.h"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "image/codecs.h"
#include "image/error.h"
#include "image/flatten.h"
#include "image/orientation.h"

namespace lumora {
namespace {

// Turns WebP bytes into upright 24-bit images and such images into WebP files, and offers both
// directions as one codec entry. Reading collects the file up to its declared length, splits the
// container with the demuxer, checks the canvas against the pixel limit, takes out metadata,
// decodes one frame and turns it by the EXIF orientation. Writing encodes into memory first, so a
// failed encode leaves the sink untouched, and builds a container with the mux only when there is
// metadata to carry.
constexpr const char* kWebpErrorPrefix = "WebP エラー: ";

// Fail compares against this text to pick the error kind, so callers must pass this constant
// rather than wording of their own.
constexpr const char* kEndsEarly = "ファイルが途中で終わっています";

[[noreturn]] void Fail(const std::string& what) {
    if (what == kEndsEarly) {
        throw LumoraError(ErrorKind::EndsEarly, kWebpErrorPrefix + what, {.subject = "WebP"});
    }
    throw LumoraError(ErrorKind::Codec, kWebpErrorPrefix + what, {.subject = "WebP", .text = what});
}

// Each case throws, so none falls through to the next. Lack of memory becomes std::bad_alloc, so
// it is not reported as a damaged file.
[[noreturn]] void FailStatus(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY: throw std::bad_alloc();
        case VP8_STATUS_NOT_ENOUGH_DATA: Fail(kEndsEarly);
        case VP8_STATUS_UNSUPPORTED_FEATURE: Fail("unsupported feature");
        default: Fail("bitstream error");
    }
}

struct DemuxDeleter {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
using Demux = std::unique_ptr<WebPDemuxer, DemuxDeleter>;

// Copies the first chunk of that name, as the iterator only lends its bytes. A missing chunk gives
// an empty vector. Names are four characters, hence the blank in "XMP ".
std::vector<uint8_t> Chunk(WebPDemuxer* demux, const char* fourcc) {
    WebPChunkIterator it;
    std::vector<uint8_t> out;
    if (WebPDemuxGetChunk(demux, fourcc, 1, &it)) {
        out.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
        WebPDemuxReleaseChunkIterator(&it);
    }
    return out;
}

// Decodes one frame's bitstream (VP8/VP8L with its ALPH) into an upright-as-stored
// 24-bit image.
TNkDIB DecodeFrame(const uint8_t* data, size_t size, long long maxPixels) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) Fail("library version mismatch");
    const VP8StatusCode status = WebPGetFeatures(data, size, &config.input);
    if (status != VP8_STATUS_OK) FailStatus(status);
    const int width = config.input.width, height = config.input.height;
    if (width <= 0 || height <= 0) Fail("bitstream error");
    // Checked here as well as in DecodeWebp, because this size comes from the frame's own
    // bitstream and not from the container's canvas.
    if (static_cast<long long>(width) * height > maxPixels) throw TooLargeError();
    TNkDIB image = TNkDIB::Make24(width, height, false);
    const size_t stride = image.Stride();
    const size_t used = 3 * size_t(width);
    uint8_t* bits = image.MutBits();
    std::vector<uint8_t> bgra;
    // libwebp then writes into the buffers given below and WebPFreeDecBuffer does not free them;
    // they stay owned by `bgra` and `image`.
    config.output.is_external_memory = 1;
    if (config.input.has_alpha) {
        bgra.resize(4 * size_t(width) * size_t(height));
        config.output.colorspace = MODE_BGRA;
        config.output.u.RGBA.rgba = bgra.data();
        config.output.u.RGBA.stride = 4 * width;
        config.output.u.RGBA.size = bgra.size();
    } else {
        // Straight into the image's rows.
        config.output.colorspace = MODE_BGR;
        config.output.u.RGBA.rgba = bits;
        config.output.u.RGBA.stride = int(stride);
        config.output.u.RGBA.size = stride * size_t(height);
    }
    const VP8StatusCode decoded = WebPDecode(data, size, &config);
    WebPFreeDecBuffer(&config.output);
    if (decoded != VP8_STATUS_OK) FailStatus(decoded);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bits + stride * size_t(y);
        if (config.input.has_alpha) FlattenRow8(bgra.data() + 4 * size_t(width) * y, {2, 1, 0, 3}, width, row);
        // Clears the padding after the pixels: at width 5 they take 15 bytes, so a stride of 16
        // leaves one.
        std::memset(row + used, 0, stride - used);
    }
    return image;
}

}  // namespace

bool LooksLikeWebp(const uint8_t* data, size_t size) {
    return size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0;
}

TNkDIB DecodeWebp(const uint8_t* data, size_t size, long long maxPixels, Metadata* meta) {
    // Fewer than 12 bytes count as a file cut short whatever they contain, so an empty input gives
    // that error too.
    if (!LooksLikeWebp(data, size)) Fail(size < 12 ? kEndsEarly : "not a WebP file");
    WebPData whole{data, size};
    // The demuxer parses only the container; it refuses broken chunk layouts.
    Demux demux(WebPDemux(&whole));
    if (!demux) {
        // Tell a file cut short from a broken one.
        WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
        // WebPDemux wants the complete file; the partial parser accepts a valid beginning, so a
        // result without a parse error means that the end is lacking.
        Demux partial(WebPDemuxPartial(&whole, &state));
        Fail(partial && state != WEBP_DEMUX_PARSE_ERROR ? kEndsEarly : "bitstream error");
    }
    const uint32_t flags = WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS);
    const long long canvas = static_cast<long long>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH)) *
                             WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
    if (canvas > maxPixels) throw TooLargeError();
    std::vector<uint8_t> exif;
    // Read even without `meta`, because the orientation at the end needs it.
    if (flags & EXIF_FLAG) {
        // Some writers put "Exif\0\0" before the TIFF header, as in JPEG; ExifBlock takes both.
        const std::vector<uint8_t> chunk = Chunk(demux.get(), "EXIF");
        exif = ExifBlock(chunk.data(), chunk.size());
        if (exif.empty() && meta) meta->warnings.push_back("EXIF data is malformed; not kept");
    }
    if (meta) {
        if (flags & ICCP_FLAG) meta->icc = Chunk(demux.get(), "ICCP");
        if (flags & XMP_FLAG) meta->xmp = Chunk(demux.get(), "XMP ");
        meta->exif = exif;
    }
    TNkDIB image;
    WebPIterator frame;
    if (WebPDemuxGetFrame(demux.get(), 1, &frame)) {
        // An animation's first frame as it is stored (a frame may be smaller than the
        // canvas; it is shown alone).
        const WebPData bits = frame.fragment;
        // Releasing the iterator leaves `bits` usable: it points into the caller's `data`, which
        // the demuxer does not copy.
        WebPDemuxReleaseIterator(&frame);
        image = DecodeFrame(bits.bytes, bits.size, maxPixels);
    } else {
        image = DecodeFrame(data, size, maxPixels);
    }
    return Oriented(image, OrientationOf(exif));
}

namespace {

// Frees the picture on each way out of EncodeWebp, exceptions included. It is created with {} so
// that the fields are zero even if WebPPictureInit fails.
struct PictureGuard {
    WebPPicture picture;
    ~PictureGuard() { WebPPictureFree(&picture); }
};
struct MemoryGuard {
    WebPMemoryWriter writer;
    ~MemoryGuard() { WebPMemoryWriterClear(&writer); }
};
struct MuxDeleter {
    void operator()(WebPMux* m) const { WebPMuxDelete(m); }
};

}  // namespace

void EncodeWebp(const TNkDIB& source, int quality, bool lossless, ByteSink& sink, Metadata* meta) {
    TNkDIB converted;
    const TNkDIB* image = &As24Bit(source, converted);
    if (image->Width() > WEBP_MAX_DIMENSION || image->Height() > WEBP_MAX_DIMENSION) {
        Fail("a WebP picture is at most 16383 x 16383 pixels");
    }
    WebPConfig config;
    if (!WebPConfigInit(&config)) Fail("library version mismatch");
    config.quality = float(std::clamp(quality, 1, 100));
    config.lossless = lossless ? 1 : 0;
    // The picture keeps its exact colours where it is lossless.
    if (lossless) config.exact = 1;
    PictureGuard pic{};
    if (!WebPPictureInit(&pic.picture)) Fail("library version mismatch");
    // Must be set before the import, which stores ARGB or YUV according to it; lossless coding
    // works on ARGB.
    pic.picture.use_argb = lossless ? 1 : 0;
    pic.picture.width = image->Width();
    pic.picture.height = image->Height();
    if (!WebPPictureImportBGR(&pic.picture, image->Bits(), int(image->Stride()))) throw std::bad_alloc();
    MemoryGuard memory{};
    WebPMemoryWriterInit(&memory.writer);
    pic.picture.writer = WebPMemoryWrite;
    pic.picture.custom_ptr = &memory.writer;
    if (!WebPEncode(&config, &pic.picture)) {
        if (pic.picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY) throw std::bad_alloc();
        Fail("encoding failed (" + std::to_string(int(pic.picture.error_code)) + ")");
    }
    const bool withMetadata = meta && !meta->Empty();
    if (!withMetadata) {
        sink.Write(memory.writer.mem, memory.writer.size);
        return;
    }
    std::unique_ptr<WebPMux, MuxDeleter> mux(WebPMuxNew());
    if (!mux) throw std::bad_alloc();
    const WebPData bitstream{memory.writer.mem, memory.writer.size};
    // The 0 means no copy: the mux keeps pointers to the encoded bytes, and below to the blocks in
    // `meta`, until WebPMuxAssemble has run.
    if (WebPMuxSetImage(mux.get(), &bitstream, 0) != WEBP_MUX_OK) Fail("cannot add the picture");
    auto add = [&](const char* fourcc, const std::vector<uint8_t>& block) {
        if (block.empty()) return;
        const WebPData chunk{block.data(), block.size()};
        if (WebPMuxSetChunk(mux.get(), fourcc, &chunk, 0) != WEBP_MUX_OK) Fail("cannot add metadata");
    };
    add("ICCP", meta->icc);
    add("EXIF", meta->exif);
    add("XMP ", meta->xmp);
    WebPData assembled;
    WebPDataInit(&assembled);
    if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) Fail("cannot assemble the file");
    // `assembled` has no guard, so its memory is released by hand both when the sink throws and
    // after a normal write.
    try {
        sink.Write(assembled.bytes, assembled.size);
    } catch (...) {
        WebPDataClear(&assembled);
        throw;
    }
    WebPDataClear(&assembled);
}

namespace {

// The file as far as its RIFF header says it goes, at once: the library reads it from
// memory. Bytes after it are never read; memory grows with the bytes that arrive, not
// with the size the header claims. A file cut short is told apart by DecodeWebp.
TNkDIB ReadEntry(ByteStream& in, const ReadOptions& options) {
    std::vector<uint8_t> bytes(12);
    size_t got = 0;
    // A read may return fewer bytes than asked for, so it repeats until 12 are there or a read
    // gives 0.
    for (size_t n; got < bytes.size() && (n = in.Read(bytes.data() + got, bytes.size() - got)) > 0;) got += n;
    if (got < bytes.size() || !LooksLikeWebp(bytes.data(), got)) {
        return DecodeWebp(bytes.data(), got, options.maxPixels, options.meta);
    }
    // The RIFF size is little-endian and leaves out the first 8 bytes: 24 10 00 00 in hex is 4132,
    // giving 4140. 64 bits keep the largest size plus 8 from wrapping.
    const uint64_t declared = 8 + (uint64_t(bytes[4]) | uint64_t(bytes[5]) << 8 | uint64_t(bytes[6]) << 16 |
                                   uint64_t(bytes[7]) << 24);
    constexpr size_t kChunk = 1 << 20;
    while (got < declared) {
        // Grows at most 1 MiB beyond what has arrived: with 2500000 declared and 12 read, the
        // buffer becomes 1048588 bytes, not 2500000.
        bytes.resize(got + size_t(std::min<uint64_t>(kChunk, declared - got)));
        const size_t n = in.Read(bytes.data() + got, bytes.size() - got);
        if (n == 0) break;
        got += n;
    }
    // Drops the part of the last step that was never filled, so that DecodeWebp does not take
    // zeros for file data.
    bytes.resize(got);
    return DecodeWebp(bytes.data(), bytes.size(), options.maxPixels, options.meta);
}
void EncodeEntry(const TNkDIB& image, const EncodeSettings& settings, Metadata* meta, ByteSink& sink) {
    EncodeWebp(image, settings.quality, settings.lossless, sink, meta);
}

}  // namespace

const Codec& WebpCodec() {
    static const Codec codec{ImageFormat::Webp, "WebP", {"webp", nullptr, nullptr},
                             LooksLikeWebp, ReadEntry, nullptr, EncodeEntry};
    return codec;
}

}  // namespace lumora
