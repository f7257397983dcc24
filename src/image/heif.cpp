// SPDX-License-Identifier: MIT
#include "image/heif.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "image/codecs.h"
#include "image/error.h"

namespace lumora {
namespace {

// Decodes HEIF and AVIF pictures through libheif into a 24-bit image laid over white, gathering
// the colour profile, EXIF and XMP when asked. A stream is read whole and decoded from memory,
// while a named file goes to the library by path; both meet in Decode, which takes the loading
// step as a callable. The pixel limit is tested on the announced size before decoding and again on
// the decoded picture. Library objects sit in owning pointers, so the exceptions raised through
// Check and Fail release them.
constexpr const char* kHeifErrorPrefix = "HEIF エラー: ";
// A side longer than this is refused by libheif while it reads the boxes, for the
// picture and for each tile of a grid.
constexpr int kMaxSide = 1 << 16;

// The brands of an "ftyp" box at the start, as far as the bytes go.
std::vector<std::string> Brands(const uint8_t* data, size_t size) {
    std::vector<std::string> brands;
    // Twelve bytes are the least that hold the box length, its type and the main brand.
    if (size < 12 || std::memcmp(data + 4, "ftyp", 4) != 0) return brands;
    const size_t box = size_t(data[0]) << 24 | size_t(data[1]) << 16 | size_t(data[2]) << 8 | data[3];
    // The box may run past the bytes at hand, or end before them; the smaller bound wins.
    const size_t end = std::min(size, box);
    brands.emplace_back(reinterpret_cast<const char*>(data + 8), 4);
    // Bytes 12 to 15 hold the minor version, so the list resumes at 16: a 24-byte box yields the
    // main brand and those at 16 and 20. A length below 20 leaves the main brand alone.
    for (size_t at = 16; at + 4 <= end; at += 4) brands.emplace_back(reinterpret_cast<const char*>(data + at), 4);
    return brands;
}

bool HasAny(const std::vector<std::string>& brands, std::initializer_list<const char*> wanted) {
    for (const std::string& b : brands) {
        for (const char* w : wanted) {
            if (b == w) return true;
        }
    }
    return false;
}

[[noreturn]] void Fail(const heif_error& error) {
    // libheif files its own size limits under memory errors: a picture too large.
    if (error.subcode == heif_suberror_Security_limit_exceeded) throw TooLargeError();
    if (error.code == heif_error_Memory_allocation_error) throw std::bad_alloc();
    // The message pointer may be null. The library's words go into the full message after the
    // prefix, and alone into the detail for front ends with their own wording.
    const std::string text = error.message ? error.message : "error";
    throw LumoraError(ErrorKind::Codec, kHeifErrorPrefix + text, {.subject = "HEIF", .text = text});
}

// For calls whose failure ends the decode. The metadata calls compare the code themselves, so a
// failure there costs one block and not the picture.
void Check(const heif_error& error) {
    if (error.code != heif_error_Ok) Fail(error);
}

struct ContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsDeleter {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

void Initialise() {
    // A static local is initialised once even with several threads, so heif_init runs a single
    // time however many pictures are decoded.
    static const bool done = [] {
        heif_init(nullptr);
        return true;
    }();
    (void)done;
}

// Oversized parts are left out with a warning, and parts the library cannot deliver are skipped
// silently.
void CollectMetadata(heif_image_handle* handle, Metadata& meta) {
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    // Only these two types carry ICC bytes; an nclx profile describes the colours by code numbers
    // instead.
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        const size_t size = heif_image_handle_get_raw_color_profile_size(handle);
        if (size > kMaxIccBytes) {
            meta.warnings.push_back("colour profile is too large; not kept");
        } else if (size > 0) {
            meta.icc.resize(size);
            // The vector is already sized and zero-filled, so a failed read must empty it again or
            // the zeros would pass for a profile.
            if (heif_image_handle_get_raw_color_profile(handle, meta.icc.data()).code != heif_error_Ok) {
                meta.icc.clear();
            }
        }
    }
    const int count = heif_image_handle_get_number_of_metadata_blocks(handle, nullptr);
    // A negative count would turn into a huge size_t, hence the floor at 0.
    std::vector<heif_item_id> ids(size_t(std::max(count, 0)));
    heif_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(), count);
    for (heif_item_id id : ids) {
        const std::string type = heif_image_handle_get_metadata_type(handle, id);
        const std::string content = heif_image_handle_get_metadata_content_type(handle, id);
        // A block is taken only while its slot is empty, so the first usable one wins and an EXIF
        // block that yielded nothing does not stop a later one.
        const bool exif = type == "Exif" && meta.exif.empty();
        const bool xmp = type == "mime" && content == "application/rdf+xml" && meta.xmp.empty();
        if (!exif && !xmp) continue;
        const size_t size = heif_image_handle_get_metadata_size(handle, id);
        // Tested before the vector is made, so the size announced in the file cannot force a large
        // allocation.
        if (size > (exif ? kMaxExifBytes : kMaxXmpBytes)) {
            meta.warnings.push_back(std::string(exif ? "EXIF" : "XMP") + " data is too large; not kept");
            continue;
        }
        std::vector<uint8_t> block(size);
        if (heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok) continue;
        if (xmp) {
            meta.xmp = std::move(block);
            continue;
        }
        // A 4-byte offset from its end to the TIFF header comes first.
        const size_t skip = size >= 4 ? (size_t(block[0]) << 24 | size_t(block[1]) << 16 |
                                         size_t(block[2]) << 8 | block[3]) : size;
        if (skip <= size - 4) meta.exif = ExifBlock(block.data() + 4 + skip, size - 4 - skip);
        if (meta.exif.empty()) meta.warnings.push_back("EXIF data is malformed; not kept");
    }
}

}  // namespace

bool LooksLikeAvif(const uint8_t* data, size_t size) {
    return HasAny(Brands(data, size), {"avif", "avis"});
}

// Data listing both avif and mif1 passes this test and the AVIF one, so a caller trying them in
// turn gets whichever comes first.
bool LooksLikeHeif(const uint8_t* data, size_t size) {
    return HasAny(Brands(data, size), {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"});
}

namespace {

// `read` fills the context from memory or from a file.
template <typename Read>
TNkDIB Decode(Read read, long long maxPixels, Metadata* meta) {
    Initialise();
    std::unique_ptr<heif_context, ContextDeleter> context(heif_context_alloc());
    if (!context) throw std::bad_alloc();
    // Must precede the read, because the limit is applied while the boxes are parsed.
    heif_context_set_maximum_image_size_limit(context.get(), kMaxSide);
    Check(read(context.get()));
    heif_image_handle* rawHandle = nullptr;
    Check(heif_context_get_primary_image_handle(context.get(), &rawHandle));
    std::unique_ptr<heif_image_handle, HandleDeleter> handle(rawHandle);
    // Widened before multiplying: two sides of 65536 give 4294967296, which an int cannot hold.
    const long long pixels = static_cast<long long>(heif_image_handle_get_width(handle.get())) *
                             heif_image_handle_get_height(handle.get());
    if (pixels > maxPixels) throw TooLargeError();
    if (meta) CollectMetadata(handle.get(), *meta);

    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    const bool premultiplied = alpha && heif_image_handle_is_premultiplied_alpha(handle.get());
    // Deeper pictures are requested as two little-endian bytes per sample, so their extra bits
    // survive until the final rounding.
    const bool wide = heif_image_handle_get_luma_bits_per_pixel(handle.get()) > 8;
    const heif_chroma chroma = alpha ? (wide ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RGBA)
                                     : (wide ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB);
    std::unique_ptr<heif_decoding_options, OptionsDeleter> options(heif_decoding_options_alloc());
    if (!options) throw std::bad_alloc();
    // Rotation, mirroring and cropping stored in the file are applied by the library, so the size
    // used below comes from the decoded picture and not from the handle.
    options->ignore_transformations = 0;
    options->convert_hdr_to_8bit = 0;
    heif_image* rawImage = nullptr;
    Check(heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, chroma, options.get()));
    std::unique_ptr<heif_image, ImageDeleter> picture(rawImage);

    const int width = heif_image_get_width(picture.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(picture.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(picture.get(), heif_channel_interleaved, &stride);
    // The library reports -1 for a channel the picture lacks; this has to stop before the sizes
    // are cast to size_t.
    if (!plane || width <= 0 || height <= 0) {
        throw LumoraError(ErrorKind::Codec, std::string(kHeifErrorPrefix) + "no picture",
                          {.subject = "HEIF", .text = "no picture"});
    }
    if (static_cast<long long>(width) * height > maxPixels) throw TooLargeError();
    const int bits = wide ? heif_image_get_bits_per_pixel_range(picture.get(), heif_channel_interleaved) : 8;
    // The largest sample value, 1023 for 10 bits. The clamp keeps the shift valid if the library
    // returns a negative depth.
    const uint32_t max = (1u << std::clamp(bits, 8, 16)) - 1;
    const int channels = alpha ? 4 : 3;

    TNkDIB image = TNkDIB::Make24(width, height, false);
    const size_t used = 3 * size_t(width);
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = plane + size_t(stride) * size_t(y);
        uint8_t* out = image.MutRow(y);
        // A row can be longer than its pixels, and the loop below never writes the bytes after
        // them.
        std::memset(out + used, 0, image.Stride() - used);
        for (int x = 0; x < width; ++x, out += 3) {
            uint32_t s[4];
            for (int c = 0; c < channels; ++c) {
                const size_t at = size_t(x) * channels + c;
                // Joined byte by byte, so the result does not depend on the host's byte order or
                // on alignment.
                s[c] = wide ? uint32_t(in[2 * at] | in[2 * at + 1] << 8) : in[at];
            }
            // Capped so that max - a cannot wrap. Without alpha s[3] is never filled, and a = max
            // makes both formulas below return the colour unchanged.
            const uint64_t a = alpha ? std::min(s[3], max) : max;
            for (int c = 0; c < 3; ++c) {
                // Over white at full precision (premultiplied: the colour plus what alpha
                // leaves), then rounded to 8 bits.
                uint64_t v = std::min<uint64_t>(s[c], max);
                // With max 1023, black at alpha 512 becomes 511 by either formula, and 127 after
                // the rounding below. The cap in the premultiplied case catches colours larger
                // than their alpha allows.
                v = premultiplied ? std::min<uint64_t>(max, v + (max - a)) : (v * a + max * (max - a) + max / 2) / max;
                // Samples arrive as red, green, blue and are stored in reverse.
                out[2 - c] = uint8_t((v * 255 + max / 2) / max);
            }
        }
    }
    return image;
}

}  // namespace

TNkDIB DecodeHeif(const uint8_t* data, size_t size, long long maxPixels, Metadata* meta) {
    // The context points into data instead of copying it, so the bytes must stay unchanged until
    // Decode returns, when the context is gone.
    return Decode([&](heif_context* c) { return heif_context_read_from_memory_without_copy(c, data, size, nullptr); },
                  maxPixels, meta);
}

namespace {

// A stream (standard input, which cannot seek) whole at once, bounded by the stream's
// own limit; the library reads it from memory.
TNkDIB ReadEntry(ByteStream& in, const ReadOptions& options) {
    const std::vector<uint8_t> bytes = ReadWhole(in);
    return DecodeHeif(bytes.data(), bytes.size(), options.maxPixels, options.meta);
}
// A named file is read by the library as it needs it: the boxes and the coded picture.
TNkDIB LoadEntry(const std::string& path, const ReadOptions& options) {
    // Opened here first for the program's own message on a missing or non-regular file.
    (void)OpenRegularFile(path);
    // A file that opens but cannot be parsed fails through Check as a codec error, not as one
    // naming the path.
    return Decode([&](heif_context* c) { return heif_context_read_from_file(c, path.c_str(), nullptr); },
                  options.maxPixels, options.meta);
}

}  // namespace

const Codec& HeifCodec() {
    static const Codec codec{ImageFormat::Heif, "HEIF", {"heic", "heif", nullptr},
                             LooksLikeHeif, ReadEntry, LoadEntry, nullptr};
    return codec;
}

// Shares both entries with the HEIF codec, since the library finds the coding itself; decode
// errors of an AVIF file therefore carry the HEIF prefix and subject.
const Codec& AvifCodec() {
    static const Codec codec{ImageFormat::Avif, "AVIF", {"avif", nullptr, nullptr},
                             LooksLikeAvif, ReadEntry, LoadEntry, nullptr};
    return codec;
}

}  // namespace lumora
