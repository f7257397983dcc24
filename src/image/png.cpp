// SPDX-License-Identifier: MIT
#include "image/png.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "image/error.h"

namespace lumora {
namespace {

constexpr const char* kPngErrorPrefix = "PNG エラー: ";
constexpr const char* kEndsEarly = "ファイルが途中で終わっています";
// No side may exceed the pixel cap's square root by much; libpng checks this before
// reading any image data.
// Text chunks kept at most while metadata is wanted (the XMP packet is one of them).
constexpr png_uint_32 kMaxMetadataChunks = 16;
constexpr png_uint_32 kMaxSide = 1u << 20;
// Compressed image data is asked for in pieces of this size.
constexpr size_t kReadPiece = 64 * 1024;

// Everything the libpng callbacks touch. It lives in the C++ caller's frame; the
// functions that call setjmp hold only plain values, so a longjmp skips no destructor.
struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ByteStream* source = nullptr;
    ByteSink* sink = nullptr;
    std::exception_ptr ioError;  // the source's or sink's own error
    char message[256] = {};
};

void OnError(png_structp png, png_const_charp text) {
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", text);
    png_longjmp(png, 1);
}

// Damage libpng can work around (a bad CRC in an ancillary chunk, an unknown sRGB
// profile) does not stop the picture.
void OnWarning(png_structp, png_const_charp) {}

// Up to `count` bytes; false when the source failed (its exception is kept).
bool SourceRead(PngState* state, png_bytep out, size_t count, size_t* got) {
    try {
        *got = state->source->Read(out, count);
        return true;
    } catch (...) {
        state->ioError = std::current_exception();
        return false;
    }
}

// libpng asks for exactly the bytes it parses next, so nothing past the image data is
// ever read (a file's tail, the rest of a pipe).
void ReadBytes(png_structp png, png_bytep out, size_t count) {
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    while (count > 0) {
        size_t got = 0;
        // An exception must not unwind through libpng's C frames: it travels as ioError.
        if (!SourceRead(state, out, count, &got)) png_error(png, "read failed");
        if (got == 0) png_error(png, kEndsEarly);
        out += got;
        count -= got;
    }
}

struct Layout {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    bool wide = false;        // 16-bit samples (native byte order after the transforms)
    bool interlaced = false;  // rows come pass by pass, each pass's own pixels
    size_t rowBytes = 0;      // a full-width row in RGBA, 4 or 8 bytes per pixel
};

// Reads the header and sets the transforms that turn every PNG into RGBA rows.
// Ancillary chunks other than tRNS are read past without inflating or keeping them;
// an ICC profile is kept when `iccProfile` asks for it, up to kMaxIccProfileBytes.
// Nothing here may throw: a function that calls setjmp holds no C++ unwinding (the
// WebAssembly build cannot mix the two).
bool ReadLayout(PngState* state, Layout* layout, bool keepIcc, bool metadata) {
    png_structp png = state->png;
    png_infop info = state->info;
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, state, ReadBytes);
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_chunk_cache_max(png, 1);
    png_set_chunk_malloc_max(png, kMaxIccProfileBytes);
    if (keepIcc || metadata) {
        static const png_byte kIccp[] = "iCCP";
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, kIccp, 1);
    }
    if (metadata) {
        // The EXIF block and XMP packet too; a few text chunks may come before the XMP.
        static const png_byte kMetadataChunks[] = "eXIf\0iTXt";
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, kMetadataChunks, 2);
        png_set_chunk_cache_max(png, kMaxMetadataChunks);
    }
    png_set_compression_buffer_size(png, kReadPiece);
    png_read_info(png, info);

    const int colourType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    const bool transparentColour = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (transparentColour) png_set_tRNS_to_alpha(png);
    if ((colourType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
    if ((colourType & PNG_COLOR_MASK_ALPHA) == 0 && !transparentColour) {
        png_set_filler(png, depth == 16 ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
    }
    if (depth == 16) png_set_swap(png);
    // Without libpng's interlace handling each pass arrives as rows of its own pixels,
    // and every pixel goes straight to its place in the picture.
    layout->interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    png_read_update_info(png, info);

    layout->width = png_get_image_width(png, info);
    layout->height = png_get_image_height(png, info);
    layout->wide = depth == 16;
    layout->rowBytes = png_get_rowbytes(png, info);
    if (layout->rowBytes != size_t(layout->width) * (layout->wide ? 8 : 4)) {
        png_error(png, "unexpected row layout");
    }
    return true;
}

// `count` RGBA pixels laid over white into blue, green, red at every `step`-th pixel of
// `bgr`; 16-bit results rounded to 8 bits.
void FlattenPixels(const uint8_t* rgba, bool wide, png_uint_32 count, uint8_t* bgr, size_t step) {
    for (png_uint_32 x = 0; x < count; ++x, bgr += 3 * step) {
        if (wide) {
            uint16_t s[4];
            std::memcpy(s, rgba + 8 * size_t(x), sizeof s);
            const uint64_t a = s[3];
            for (int c = 0; c < 3; ++c) {
                const uint64_t v = (s[c] * a + 65535u * (65535u - a) + 32767u) / 65535u;
                bgr[2 - c] = uint8_t((v * 255u + 32767u) / 65535u);
            }
        } else {
            const uint8_t* p = rgba + 4 * size_t(x);
            const unsigned a = p[3];
            for (int c = 0; c < 3; ++c) {
                bgr[2 - c] = uint8_t((p[c] * a + 255u * (255u - a) + 127u) / 255u);
            }
        }
    }
}

// Rows through one row buffer: a plain file's rows in order, an interlaced file's seven
// passes each placed pixel by pixel.
bool ReadPixels(PngState* state, const Layout* layout, uint8_t* row, uint8_t* bits, size_t stride) {
    if (setjmp(png_jmpbuf(state->png))) return false;
    const png_uint_32 width = layout->width, height = layout->height;
    if (!layout->interlaced) {
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(state->png, row, nullptr);
            FlattenPixels(row, layout->wide, width, bits + stride * y, 1);
        }
        return true;
    }
    for (int pass = 0; pass < 7; ++pass) {
        const png_uint_32 columns = PNG_PASS_COLS(width, pass);
        const png_uint_32 rows = PNG_PASS_ROWS(height, pass);
        if (columns == 0 || rows == 0) continue;  // libpng skips empty passes too
        const png_uint_32 x0 = PNG_PASS_START_COL(pass);
        const size_t step = size_t(1) << PNG_PASS_COL_SHIFT(pass);
        for (png_uint_32 r = 0; r < rows; ++r) {
            png_read_row(state->png, row, nullptr);
            const png_uint_32 y = PNG_ROW_FROM_PASS_ROW(r, pass);
            FlattenPixels(row, layout->wide, columns, bits + stride * y + 3 * size_t(x0), step);
        }
    }
    return true;
}

constexpr const char* kXmpKey = "XML:com.adobe.xmp";

// The profile, EXIF and XMP that libpng has read so far. libpng bounds what it keeps
// (the chunk size limits above); a profile it rejected is simply absent.
void CollectMetadata(png_structp png, png_infop info, Metadata& meta) {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileSize = 0;
    if (meta.icc.empty() &&
        png_get_iCCP(png, info, &name, &compression, &profile, &profileSize) == PNG_INFO_iCCP &&
        profileSize > 0) {
        meta.icc.assign(profile, profile + profileSize);
    }
    png_uint_32 exifSize = 0;
    png_bytep exif = nullptr;
    if (meta.exif.empty() && png_get_eXIf_1(png, info, &exifSize, &exif) == PNG_INFO_eXIf) {
        meta.exif = ExifBlock(exif, exifSize);
        if (meta.exif.empty()) meta.warnings.push_back("EXIF data is malformed; not kept");
    }
    png_textp text = nullptr;
    int count = 0;
    png_get_text(png, info, &text, &count);
    for (int i = 0; i < count && meta.xmp.empty(); ++i) {
        if (std::strcmp(text[i].key, kXmpKey) == 0 && text[i].text != nullptr) {
            const size_t size = text[i].compression >= PNG_ITXT_COMPRESSION_NONE ? text[i].itxt_length
                                                                                : text[i].text_length;
            meta.xmp.assign(text[i].text, text[i].text + size);
        }
    }
}

// The chunks after the image data, where XMP may also be.
bool ReadEnd(PngState* state) {
    if (setjmp(png_jmpbuf(state->png))) return false;
    png_read_end(state->png, state->info);
    return true;
}

[[noreturn]] void ThrowPngError(const PngState& state) {
    if (state.ioError) std::rethrow_exception(state.ioError);
    if (std::strcmp(state.message, kEndsEarly) == 0) {
        throw LumoraError(ErrorKind::EndsEarly, std::string(kPngErrorPrefix) + kEndsEarly,
                          {.subject = "PNG"});
    }
    throw LumoraError(ErrorKind::Codec, std::string(kPngErrorPrefix) + state.message,
                      {.subject = "PNG", .text = state.message});
}

class ReadGuard {
public:
    explicit ReadGuard(PngState& state) : state_(state) {}
    ~ReadGuard() { png_destroy_read_struct(&state_.png, &state_.info, nullptr); }
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;

private:
    PngState& state_;
};

class WriteGuard {
public:
    explicit WriteGuard(PngState& state) : state_(state) {}
    ~WriteGuard() { png_destroy_write_struct(&state_.png, &state_.info); }
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;

private:
    PngState& state_;
};

bool SinkWrite(PngState* state, const void* data, size_t count) {
    try {
        state->sink->Write(data, count);
        return true;
    } catch (...) {
        state->ioError = std::current_exception();
        return false;
    }
}

void WriteBytes(png_structp png, png_bytep data, size_t count) {
    // The sink's own error (disk full, ...) travels past libpng as an exception_ptr;
    // an exception must not unwind through its C frames.
    if (!SinkWrite(static_cast<PngState*>(png_get_io_ptr(png)), data, count)) {
        png_error(png, "write failed");
    }
}

void FlushBytes(png_structp) {}

// Adds the metadata chunks, after the header (libpng judges the profile against the
// colour type and may refuse it): iCCP, eXIf and an iTXt XMP packet.
void SetMetadata(png_structp png, png_infop info, const Metadata* meta, png_text* xmp,
                 bool* profileRefused) {
    png_set_benign_errors(png, 1);
    if (!meta->icc.empty()) {
        png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, meta->icc.data(),
                     png_uint_32(meta->icc.size()));
        *profileRefused = png_get_valid(png, info, PNG_INFO_iCCP) == 0;
    }
    if (!meta->exif.empty()) {
        // libpng copies the block; its prototype only lacks the const.
        png_set_eXIf_1(png, info, png_uint_32(meta->exif.size()),
                       const_cast<png_bytep>(meta->exif.data()));
    }
    if (xmp != nullptr) png_set_text(png, info, xmp, 1);
}

bool WritePicture(PngState* state, const TNkDIB* image, uint8_t* row, const Metadata* meta,
                  png_text* xmp, bool* profileRefused) {
    png_structp png = state->png;
    png_infop info = state->info;
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, state, WriteBytes, FlushBytes);
    const int width = image->Width(), height = image->Height();
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    const DibHeaderInfo& dib = image->Info();
    if (dib.xPelsPerMeter > 0 && dib.yPelsPerMeter > 0) {
        png_set_pHYs(png, info, png_uint_32(dib.xPelsPerMeter), png_uint_32(dib.yPelsPerMeter),
                     PNG_RESOLUTION_METER);
    }
    if (meta) SetMetadata(png, info, meta, xmp, profileRefused);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        const uint8_t* bgr = image->Row(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = bgr[3 * x + 2];
            row[3 * x + 1] = bgr[3 * x + 1];
            row[3 * x + 2] = bgr[3 * x];
        }
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

bool LooksLikePng(const uint8_t* data, size_t size) {
    return size >= 8 && png_sig_cmp(data, 0, 8) == 0;
}

TNkDIB ReadPng(ByteStream& source, const PngReadOptions& options) {
    Metadata* meta = options.metadata;
    PngState state;
    state.source = &source;
    uint8_t signature[8];
    size_t have = 0;
    while (have < sizeof signature) {
        const size_t got = source.Read(signature + have, sizeof signature - have);
        if (got == 0) break;
        have += got;
    }
    if (!LooksLikePng(signature, have)) {
        std::snprintf(state.message, sizeof state.message, "%s",
                      have < 8 ? kEndsEarly : "not a PNG file");
        ThrowPngError(state);
    }
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
    if (!state.png) throw std::bad_alloc();
    ReadGuard guard(state);
    state.info = png_create_info_struct(state.png);
    if (!state.info) throw std::bad_alloc();
    png_set_sig_bytes(state.png, 8);

    Layout layout;
    if (!ReadLayout(&state, &layout, options.iccProfile != nullptr, meta != nullptr)) ThrowPngError(state);
    if (options.iccProfile) {
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 length = 0;
        if (png_get_iCCP(state.png, state.info, &name, &compression, &profile, &length) != 0) {
            options.iccProfile->assign(profile, profile + length);
        }
    }
    if (static_cast<long long>(layout.width) * layout.height > options.maxPixels) {
        throw TooLargeError();
    }
    TNkDIB image = TNkDIB::Make24(int(layout.width), int(layout.height), false);
    std::vector<uint8_t> row(layout.rowBytes);
    uint8_t* bits = image.MutBits();
    const size_t stride = image.Stride();
    if (!ReadPixels(&state, &layout, row.data(), bits, stride)) ThrowPngError(state);
    // Row padding, as files and clipboard blocks carry it.
    const size_t used = 3 * size_t(layout.width);
    for (png_uint_32 y = 0; y < layout.height && stride > used; ++y) {
        std::memset(bits + stride * y + used, 0, stride - used);
    }
    if (meta) {
        // Damage after the picture only loses what would have come after it.
        if (!ReadEnd(&state)) meta->warnings.push_back("file ends badly after the picture");
        CollectMetadata(state.png, state.info, *meta);
    }
    return image;
}

TNkDIB DecodePng(const uint8_t* data, size_t size, long long maxPixels) {
    MemoryStream source(data, size);
    return ReadPng(source, {maxPixels});
}

TNkDIB LoadPngFile(const std::string& path) {
    const UniqueFd file = OpenRegularFile(path);
    FdStream source(file.get());
    return ReadPng(source);
}

void EncodePng(const TNkDIB& source, ByteSink& sink, Metadata* meta) {
    TNkDIB converted;
    const TNkDIB* image = &As24Bit(source, converted);
    PngState state;
    state.sink = &sink;
    state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
    if (!state.png) throw std::bad_alloc();
    WriteGuard guard(state);
    state.info = png_create_info_struct(state.png);
    if (!state.info) throw std::bad_alloc();
    std::vector<uint8_t> row(3 * size_t(image->Width()));
    // The XMP packet as libpng's text entry; it copies the text.
    std::string packet = meta ? std::string(meta->xmp.begin(), meta->xmp.end()) : std::string();
    std::string key = kXmpKey;
    png_text xmp{};
    xmp.compression = PNG_ITXT_COMPRESSION_NONE;
    xmp.key = key.data();
    xmp.text = packet.data();
    xmp.itxt_length = packet.size();
    bool profileRefused = false;
    if (!WritePicture(&state, image, row.data(), meta, packet.empty() ? nullptr : &xmp,
                      &profileRefused)) {
        ThrowPngError(state);
    }
    // libpng judges the profile against the colour type and may refuse it.
    if (profileRefused) meta->warnings.push_back("colour profile does not suit a PNG file; not kept");
}

void SavePngFile(const TNkDIB& image, const std::string& path) {
    AtomicFileSink sink(path);
    EncodePng(image, sink);
    sink.Commit();
}

}  // namespace lumora
