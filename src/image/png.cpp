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
// reading any image data. Chunks the decoder keeps in memory are bounded too, so a small
// file cannot ask for gigabytes of text or profile data.
constexpr png_uint_32 kMaxSide = 1u << 20;
constexpr png_alloc_size_t kMaxChunkBytes = 64u << 20;
constexpr png_uint_32 kMaxAncillaryChunks = 1000;

// Everything the libpng callbacks touch. It lives in the C++ caller's frame; the
// functions that call setjmp hold only plain values, so a longjmp skips no destructor.
struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    ByteSink* sink = nullptr;
    std::exception_ptr sinkError;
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

void ReadBytes(png_structp png, png_bytep out, size_t count) {
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    if (state->size - state->pos < count) png_error(png, kEndsEarly);
    std::memcpy(out, state->data + state->pos, count);
    state->pos += count;
}

struct Layout {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    bool wide = false;        // 16-bit samples (native byte order after the transforms)
    bool interlaced = false;
    size_t rowBytes = 0;      // RGBA, 4 or 8 bytes per pixel
};

// Reads the header and sets the transforms that turn every PNG into RGBA rows.
bool ReadLayout(PngState* state, Layout* layout) {
    png_structp png = state->png;
    png_infop info = state->info;
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, state, ReadBytes);
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_set_chunk_cache_max(png, kMaxAncillaryChunks);
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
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
    layout->interlaced = png_set_interlace_handling(png) > 1;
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

// RGBA over white into blue, green, red; 16-bit results rounded to 8 bits. The row's
// padding is zeroed, as files and clipboard blocks carry it.
void FlattenRow(const uint8_t* rgba, bool wide, png_uint_32 width, uint8_t* bgr, size_t stride) {
    std::memset(bgr + 3 * size_t(width), 0, stride - 3 * size_t(width));
    for (png_uint_32 x = 0; x < width; ++x, bgr += 3) {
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

// rows: `height` pointers into a whole-picture buffer for interlaced files, else one
// pointer to a single row buffer.
bool ReadPixels(PngState* state, const Layout* layout, uint8_t** rows, uint8_t* bits,
                size_t stride) {
    if (setjmp(png_jmpbuf(state->png))) return false;
    if (layout->interlaced) {
        png_read_image(state->png, rows);
        for (png_uint_32 y = 0; y < layout->height; ++y) {
            FlattenRow(rows[y], layout->wide, layout->width, bits + stride * y, stride);
        }
    } else {
        for (png_uint_32 y = 0; y < layout->height; ++y) {
            png_read_row(state->png, rows[0], nullptr);
            FlattenRow(rows[0], layout->wide, layout->width, bits + stride * y, stride);
        }
    }
    return true;
}

[[noreturn]] void ThrowPngError(const PngState& state) {
    if (state.sinkError) std::rethrow_exception(state.sinkError);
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
        state->sinkError = std::current_exception();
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

bool WritePicture(PngState* state, const TNkDIB* image, uint8_t* row) {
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

TNkDIB DecodePng(const uint8_t* data, size_t size, long long maxPixels) {
    PngState state;
    state.data = data;
    state.size = size;
    if (!LooksLikePng(data, size)) {
        std::snprintf(state.message, sizeof state.message, "%s",
                      size < 8 ? kEndsEarly : "not a PNG file");
        ThrowPngError(state);
    }
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
    if (!state.png) throw std::bad_alloc();
    ReadGuard guard(state);
    state.info = png_create_info_struct(state.png);
    if (!state.info) throw std::bad_alloc();

    Layout layout;
    if (!ReadLayout(&state, &layout)) ThrowPngError(state);
    if (static_cast<long long>(layout.width) * layout.height > maxPixels) {
        throw TooLargeError();
    }
    TNkDIB image = TNkDIB::Make24(int(layout.width), int(layout.height), false);
    std::vector<uint8_t> pixels(layout.rowBytes * (layout.interlaced ? layout.height : 1));
    std::vector<uint8_t*> rows(layout.interlaced ? layout.height : 1);
    for (size_t y = 0; y < rows.size(); ++y) rows[y] = pixels.data() + layout.rowBytes * y;
    if (!ReadPixels(&state, &layout, rows.data(), image.MutBits(), image.Stride())) {
        ThrowPngError(state);
    }
    return image;
}

TNkDIB LoadPngFile(const std::string& path) {
    const FileBytes file = ReadWholeFile(path);
    return DecodePng(file.data(), file.size);
}

void EncodePng(const TNkDIB& source, ByteSink& sink) {
    TNkDIB converted;
    const TNkDIB* image = &source;
    if (source.BitCount() != 24) {
        converted = source;
        converted.ConvertTo24();
        image = &converted;
    }
    PngState state;
    state.sink = &sink;
    state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
    if (!state.png) throw std::bad_alloc();
    WriteGuard guard(state);
    state.info = png_create_info_struct(state.png);
    if (!state.info) throw std::bad_alloc();
    std::vector<uint8_t> row(3 * size_t(image->Width()));
    if (!WritePicture(&state, image, row.data())) ThrowPngError(state);
}

void SavePngFile(const TNkDIB& image, const std::string& path) {
    AtomicFileSink sink(path);
    EncodePng(image, sink);
    sink.Commit();
}

}  // namespace lumora
