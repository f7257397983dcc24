// SPDX-License-Identifier: MIT
// The PNG codec of lumora-fx, against files made here with libpng itself.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "image/error.h"
#include "image/png.h"
#include "support/test_support.h"

namespace lumora {
namespace {

using test::Rgb;

// One test image, described by its raw samples instead of encoded bytes. The tests fill it by
// position, as in {2, 1, PNG_COLOR_TYPE_GRAY, 1, {0, 1}}, so moving a field or adding one in the
// middle changes what the cases mean. Nothing checks it: samples must hold width x height x
// channels values, each below 2^depth.
struct PngLayout {
    int width = 2;
    int height = 1;
    int colourType = PNG_COLOR_TYPE_RGB;
    int depth = 8;
    std::vector<unsigned> samples{};  // row by row, channel by channel
    std::vector<png_color> palette{};
    std::vector<png_byte> paletteAlpha{};   // tRNS for palettes
    std::vector<unsigned> transparent{};    // tRNS for grey (1 value) or RGB (3 values)
    bool interlaced = false;
};

// libpng calls this for each piece of output. The pointer given to png_set_write_fn comes back
// through png_get_io_ptr and must really be a vector of bytes. The bytes are copied, since libpng
// reuses its buffer.
void AppendBytes(png_structp png, png_bytep data, size_t size) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

// Samples per pixel. A palette pixel counts as one, because its sample is an index; whatever is
// not listed is taken as RGB with alpha.
int Channels(int colourType) {
    switch (colourType) {
        case PNG_COLOR_TYPE_GRAY: case PNG_COLOR_TYPE_PALETTE: return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB: return 3;
        default: return 4;
    }
}

// Packs the samples at the layout's depth (big-endian 16-bit, MSB-first sub-byte).
std::vector<uint8_t> PackedRows(const PngLayout& s) {
    const int perRow = s.width * Channels(s.colourType);
    // Rounded up, since each row starts on a whole byte: 11 grey samples of 1 bit take (11 + 7) /
    // 8 = 2 bytes.
    const size_t rowBytes = (size_t(perRow) * s.depth + 7) / 8;
    // The zero fill matters below 8 bits, where the samples are ORed into their byte.
    std::vector<uint8_t> rows(rowBytes * s.height, 0);
    for (int y = 0; y < s.height; ++y) {
        uint8_t* row = rows.data() + rowBytes * y;
        for (int i = 0; i < perRow; ++i) {
            const unsigned v = s.samples[size_t(y) * perRow + i];
            if (s.depth == 16) {
                row[2 * i] = uint8_t(v >> 8);
                row[2 * i + 1] = uint8_t(v);
            } else if (s.depth == 8) {
                row[i] = uint8_t(v);
            } else {
                const int bit = i * s.depth;
                // The first sample goes to the highest bits. At depth 2 the samples 1, 2 are
                // shifted by 6 and by 4, giving 0x40 | 0x20 = 0x60. A value too large for the
                // depth would spill into its left neighbour.
                row[bit / 8] |= uint8_t(v << (8 - s.depth - bit % 8));
            }
        }
    }
    return rows;
}

// Writes the layout with libpng into memory, using PackedRows for the pixel data. The height must
// not be zero. If libpng reports an error, the running test is marked as failed and the result is
// empty.
std::vector<uint8_t> MakePng(const PngLayout& s) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> rows = PackedRows(s);
    const size_t rowBytes = rows.size() / s.height;
    std::vector<png_bytep> pointers;
    // The pointers lead into rows, which therefore must keep its size and stay alive until
    // png_write_png has run.
    for (int y = 0; y < s.height; ++y) pointers.push_back(rows.data() + rowBytes * y);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng's default error handler jumps back to here. The vectors are built before this point
    // and only plain values are declared after it, so the jump skips no destructor.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        // ADD_FAILURE rather than FAIL, because FAIL returns without a value and this function has
        // to return one.
        ADD_FAILURE() << "libpng could not write the test file";
        return {};
    }
    png_set_write_fn(png, &out, AppendBytes, nullptr);
    png_set_IHDR(png, info, s.width, s.height, s.depth, s.colourType,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), int(s.palette.size()));
    if (!s.paletteAlpha.empty()) {
        // The table may be shorter than the palette; entries without an alpha value count as
        // opaque. The case "palette 1 with alpha" uses this: only entry 0 is transparent.
        png_set_tRNS(png, info, s.paletteAlpha.data(), int(s.paletteAlpha.size()), nullptr);
    }
    if (!s.transparent.empty()) {
        png_color_16 colour{};
        // One value means a grey key; otherwise three are read, so a list of two would be read
        // past its end.
        if (s.transparent.size() == 1) {
            colour.gray = png_uint_16(s.transparent[0]);
        } else {
            colour.red = png_uint_16(s.transparent[0]);
            colour.green = png_uint_16(s.transparent[1]);
            colour.blue = png_uint_16(s.transparent[2]);
        }
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    // png_write_png takes the rows from the info struct, so they have to be set first.
    png_set_rows(png, info, pointers.data());
    // No transformation is wanted, because PackedRows has already put the samples into the file's
    // own bit and byte order.
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Collects the pixels row by row from y = 0, left to right, the order in which the expected lists
// are written.
std::vector<TColor> PixelsOf(const TNkDIB& image) {
    std::vector<TColor> colours;
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) colours.push_back(image.GetPixels(x, y));
    }
    return colours;
}

TEST(Png, EveryColourTypeAndDepthBecomes24BitRgb) {
    const TColor white = Rgb(255, 255, 255);
    struct Case {
        const char* name;
        PngLayout layout;
        std::vector<TColor> expected;
    };
    // Low depths are stretched to the full range: 1 of 3 at depth 2 becomes 85, 3 of 15 at depth 4
    // becomes 51. Alpha is blended over white: black with alpha 128 gives 255 x 127 / 255 = 127.
    // In "grey 16 rounds", 0x10FF is 4351, and 4351 / 257 = 16.9 becomes 17, where the high byte
    // alone would give 16.
    const std::vector<Case> cases = {
        {"grey 1", {2, 1, PNG_COLOR_TYPE_GRAY, 1, {0, 1}}, {0, white}},
        {"grey 2", {2, 1, PNG_COLOR_TYPE_GRAY, 2, {1, 2}}, {Rgb(85, 85, 85), Rgb(170, 170, 170)}},
        {"grey 4", {2, 1, PNG_COLOR_TYPE_GRAY, 4, {3, 15}}, {Rgb(51, 51, 51), white}},
        {"grey 8", {2, 1, PNG_COLOR_TYPE_GRAY, 8, {7, 200}}, {Rgb(7, 7, 7), Rgb(200, 200, 200)}},
        // 128/257 rounds down, 129/257 up: truncating to the high byte would give 0 for both.
        {"grey 16 rounds", {3, 1, PNG_COLOR_TYPE_GRAY, 16, {128, 129, 0x10FF}},
         {0, Rgb(1, 1, 1), Rgb(17, 17, 17)}},
        {"grey alpha 8", {3, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {100, 255, 100, 0, 0, 128}},
         {Rgb(100, 100, 100), white, Rgb(127, 127, 127)}},
        {"grey alpha 16", {2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 16, {0, 65535, 0, 0}}, {0, white}},
        {"rgb 8", {2, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 250, 128, 0}},
         {Rgb(1, 2, 3), Rgb(250, 128, 0)}},
        {"rgb 16", {2, 1, PNG_COLOR_TYPE_RGB, 16, {129, 0, 65535, 0x8080, 0x7F7F, 0x4000}},
         {Rgb(1, 0, 255), Rgb(128, 127, 64)}},
        {"rgba 8 over white", {2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {255, 0, 0, 128, 0, 0, 255, 255}},
         {Rgb(255, 127, 127), Rgb(0, 0, 255)}},
        {"rgba 16 over white",
         {2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 16, {65535, 0, 0, 32768, 0, 65535, 0, 65535}},
         {Rgb(255, 127, 127), Rgb(0, 255, 0)}},
        {"palette 8", {2, 1, PNG_COLOR_TYPE_PALETTE, 8, {1, 0}, {{10, 20, 30}, {40, 50, 60}}},
         {Rgb(40, 50, 60), Rgb(10, 20, 30)}},
        {"palette 1 with alpha",
         {2, 1, PNG_COLOR_TYPE_PALETTE, 1, {0, 1}, {{0, 0, 0}, {255, 0, 0}}, {0}},
         {white, Rgb(255, 0, 0)}},
        {"grey transparent colour", {2, 1, PNG_COLOR_TYPE_GRAY, 8, {7, 8}, {}, {}, {7}},
         {white, Rgb(8, 8, 8)}},
        {"rgb transparent colour",
         {2, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 250, 128, 0}, {}, {}, {1, 2, 3}},
         {white, Rgb(250, 128, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file = MakePng(c.layout);
        // An ASSERT ends the whole test, so the later cases do not run after a failure here.
        ASSERT_TRUE(LooksLikePng(file.data(), file.size()));
        const TNkDIB image = DecodePng(file.data(), file.size());
        EXPECT_EQ(image.BitCount(), 24);
        EXPECT_EQ(image.Width(), c.layout.width);
        // This covers the height too: with the width already compared, a wrong number of rows
        // changes the length of the list.
        EXPECT_EQ(PixelsOf(image), c.expected);
    }
}

// Interlaced files are placed pass by pass, pixel by pixel: every layout, alpha and depth
// gives what the plain file gives, also where some passes are empty.
TEST(Png, InterlacedAndPlainGiveTheSamePicture) {
    struct Case {
        int colourType, depth, width, height;
    };
    // The small sizes leave passes without pixels. At 3 x 2 the second pass would start at column
    // 4, the third at row 4 and the fifth at row 2, so these three are empty; at 1 x 1 only the
    // first has a pixel.
    const std::vector<Case> cases = {
        {PNG_COLOR_TYPE_RGB, 8, 13, 11},       {PNG_COLOR_TYPE_RGB, 16, 13, 11},
        {PNG_COLOR_TYPE_RGB_ALPHA, 8, 9, 17},  {PNG_COLOR_TYPE_RGB_ALPHA, 16, 17, 9},
        {PNG_COLOR_TYPE_GRAY, 1, 11, 5},       {PNG_COLOR_TYPE_GRAY_ALPHA, 16, 3, 2},
        {PNG_COLOR_TYPE_RGB, 8, 1, 1},         {PNG_COLOR_TYPE_RGB_ALPHA, 16, 2, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.colourType) + "/" + std::to_string(c.depth) + " " +
                     std::to_string(c.width) + "x" + std::to_string(c.height));
        PngLayout layout{c.width, c.height, c.colourType, c.depth, {}};
        // The largest sample at this depth, so top + 1 is a power of two.
        const unsigned top = (1u << c.depth) - 1;
        for (int i = 0; i < c.width * c.height * Channels(c.colourType); ++i) {
            // The odd factor makes samples repeat only after top + 1 of them, so a misplaced pixel
            // is likely to show. At depth 8 the row begins 0, 55, 110, 165, 220, 19.
            layout.samples.push_back(unsigned(uint64_t(i) * 40503u % (top + 1)));
        }
        const std::vector<uint8_t> plain = MakePng(layout);
        // Only the flag changes between the two files; both hold the same samples.
        layout.interlaced = true;
        const std::vector<uint8_t> interlaced = MakePng(layout);
        EXPECT_TRUE(test::SamePixels(DecodePng(plain.data(), plain.size()),
                                     DecodePng(interlaced.data(), interlaced.size())));
    }
}

TEST(Png, WrittenFilesReadBackExactly) {
    // Rows of 3, 9 and 111 bytes at 24 bits: none is a multiple of four, so padding that slipped
    // into the file would shift the pixels.
    for (auto [w, h] : {std::pair{1, 1}, {3, 2}, {37, 23}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const TNkDIB original = test::RandomImage(w, h, uint32_t(w * h));
        VectorSink sink;
        EncodePng(original, sink);
        EXPECT_TRUE(test::SamePixels(original, DecodePng(sink.bytes.data(), sink.bytes.size())));
    }
}

// A chunk with its length and CRC.
void AppendChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    const uint32_t n = uint32_t(data.size());
    // Big-endian, and the length counts the data alone, not the type or the CRC.
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(n >> s));
    // The CRC covers type and data but not the length, so its range starts here.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uint32_t crc = uint32_t(crc32(0, out.data() + start, uInt(out.size() - start)));
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(crc >> s));
}

// Signature and an IHDR of the given size (8-bit RGB).
std::vector<uint8_t> Header(uint32_t width, uint32_t height) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {width, height}) {
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(uint8_t(v >> s));
    }
    // Depth 8, colour type 2 (RGB), then standard compression, standard filtering and no
    // interlacing. With the two sizes this makes the 13 bytes of an IHDR.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    AppendChunk(out, "IHDR", ihdr);
    return out;
}

TEST(Png, BrokenOrAbsurdFilesGiveAMessage) {
    const std::vector<uint8_t> good = MakePng({4, 4, PNG_COLOR_TYPE_RGB, 8, std::vector<unsigned>(48, 9)});
    std::vector<uint8_t> badCrc = good;
    // The IHDR's CRC begins at offset 29: 8 bytes of signature, 4 of length, 4 of type and 13 of
    // data come before it.
    badCrc[29] ^= 0xFF;  // last byte of the IHDR CRC
    std::vector<uint8_t> noImageData = Header(4, 4);
    AppendChunk(noImageData, "IEND", {});
    // 400 million pixels with an empty IDAT. Since the size message is expected and not one about
    // missing data, the size has to be judged before any pixels are decoded.
    std::vector<uint8_t> tooLarge = Header(20000, 20000);
    AppendChunk(tooLarge, "IDAT", {});
    // Cases that expect just this prefix leave the wording after it open.
    const std::string png = "PNG エラー: ";
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string message;  // expected start of the message
    };
    // The cut at 20 bytes falls inside the IHDR data, right after the width. Taking 20 bytes off
    // the end removes the 12 of IEND, the 4 of the IDAT's CRC and the last 4 of its compressed
    // data. The empty case passes a size of 0, possibly with a null pointer.
    const std::vector<Case> cases = {
        {"empty", {}, png},
        {"not a png", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0}, png},
        {"cut in the header", std::vector<uint8_t>(good.begin(), good.begin() + 20),
         png + "ファイルが途中で終わっています"},
        {"cut in the pixels", std::vector<uint8_t>(good.begin(), good.end() - 20), png},
        {"header checksum", badCrc, png},
        {"no image data", noImageData, png},
        {"side beyond the limit", Header(1u << 30, 1), png},
        {"above the pixel cap", tooLarge, kTooLargeMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = test::MessageOf([&] { DecodePng(c.bytes.data(), c.bytes.size()); });
        // rfind with position 0 looks only at the start, so this tests for a prefix.
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    }
}

// Counts what a reader takes, and fails if it reads past `limit`.
class CountingStream final : public ByteStream {
public:
    // Keeps a reference, so the vector must outlive the stream and must not be resized while it is
    // read.
    explicit CountingStream(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    size_t Read(void* out, size_t size) override {
        // Gives fewer bytes than asked near the end and 0 at the end. As taken never exceeds the
        // size, the subtraction cannot wrap.
        const size_t n = std::min(size, bytes_.size() - taken);
        std::memcpy(out, bytes_.data() + taken, n);
        taken += n;
        return n;
    }
    // Read position and total in one; the test compares it with the length of the file before the
    // tail.
    size_t taken = 0;

private:
    const std::vector<uint8_t>& bytes_;
};

// An ICC profile for RGB that libpng accepts: a header, no tags, and filler that does
// not deflate to almost nothing (libpng wants a chunk of some length).
std::vector<uint8_t> IccProfile(uint32_t size) {
    std::vector<uint8_t> p(size, 0);
    // Filler starts at 132 and leaves the four bytes from 128 at zero: that is the tag count. The
    // size must be at least 132.
    for (size_t i = 132; i < size; ++i) p[i] = uint8_t(i * 7919 % 251);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) p[at + i] = uint8_t(v >> (24 - 8 * i));
    };
    // A profile states its own length in its first field, which has to agree with the real one.
    put32(0, size);
    std::memcpy(&p[12], "mntrRGB XYZ ", 12);
    p[8] = 2;  // version 2.1
    p[9] = 0x10;
    std::memcpy(&p[36], "acsp", 4);
    put32(68, 0x0000F6D6);  // the PCS illuminant, D50
    put32(72, 0x00010000);
    put32(76, 0x0000D32D);
    return p;
}

std::vector<uint8_t> Deflated(const std::vector<uint8_t>& data) {
    // compressBound gives the worst case, so the output fits. compress2 then puts the real length
    // into size, and the vector is cut to it.
    uLongf size = compressBound(uLong(data.size()));
    std::vector<uint8_t> out(size);
    compress2(out.data(), &size, data.data(), uLong(data.size()), 9);
    out.resize(size);
    return out;
}

// A chunk's fields before its compressed data, then that data.
std::vector<uint8_t> Joined(const std::string& fields, const std::vector<uint8_t>& data) {
    // The fields contain zero bytes, so callers build the string with an explicit length; from a
    // bare literal it would end at the first zero.
    std::vector<uint8_t> out(fields.size() + data.size());
    std::memcpy(out.data(), fields.data(), fields.size());
    std::memcpy(out.data() + fields.size(), data.data(), data.size());
    return out;
}

// Text, profile, palette-suggestion and unknown chunks are read past, never inflated or
// kept; a profile is handed out only on request and only up to the cap; nothing after the
// image data is read.
TEST(Png, AncillaryChunksAreReadPastAndTheTailIsNeverRead) {
    const std::vector<uint8_t> plain = MakePng({3, 2, PNG_COLOR_TYPE_RGB, 8, std::vector<unsigned>(18, 77)});
    // The 8 bytes of signature and the whole IHDR chunk: 4 + 4 + 13 + 4 = 25.
    const size_t afterHeader = 8 + 25;
    const std::vector<uint8_t> bomb = Deflated(std::vector<uint8_t>(32u << 20, 0));  // 32 MiB inflated
    const std::vector<uint8_t> profile = IccProfile(400);
    // Puts the extra chunks between IHDR and the image data, with the profile first, since iCCP
    // has to come before IDAT.
    auto withChunks = [&](const std::vector<uint8_t>& iccp) {
        std::vector<uint8_t> file(plain.begin(), plain.begin() + afterHeader);
        if (!iccp.empty()) AppendChunk(file, "iCCP", iccp);
        // Forty copies of the 32 MiB text: a reader that inflated them all would go through 1280
        // MiB.
        for (int i = 0; i < 20; ++i) {
            AppendChunk(file, "zTXt", Joined(std::string("K\0\0", 3), bomb));
            AppendChunk(file, "iTXt", Joined(std::string("K\0\1\0\0\0", 6), bomb));
        }
        AppendChunk(file, "tEXt", {'K', 0, 'v'});
        AppendChunk(file, "sPLT", {'s', 0, 8, 1, 2, 3, 4, 0, 1});
        // The small first letter marks the chunk as ancillary, so a reader that does not know it
        // may skip it.
        AppendChunk(file, "abCd", std::vector<uint8_t>(1000, 5));
        file.insert(file.end(), plain.begin() + afterHeader, plain.end());
        return file;
    };
    const std::vector<uint8_t> iccp = Joined(std::string("P\0\0", 3), Deflated(profile));
    const std::vector<uint8_t> hugeIccp =
        Joined(std::string("P\0\0", 3), Deflated(IccProfile(uint32_t(kMaxIccProfileBytes) + 4)));

    const TNkDIB expected = DecodePng(plain.data(), plain.size());
    for (const auto& [name, chunk, kept] : {std::tuple{"profile", iccp, profile},
                                            std::tuple{"profile above the cap", hugeIccp, std::vector<uint8_t>{}}}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> file = withChunks(chunk);
        // Taken before the tail is added, so it marks the end of the real PNG.
        const size_t size = file.size();
        file.resize(size + (1 << 20), 0xEE);  // a tail that is not PNG
        for (bool ask : {false, true}) {
            CountingStream source(file);
            std::vector<uint8_t> got;
            PngReadOptions options;
            if (ask) options.iccProfile = &got;
            EXPECT_TRUE(test::SamePixels(expected, ReadPng(source, options)));
            // Not an exact match, because the reader may stop before IEND.
            EXPECT_LE(source.taken, size);
            // Without a request the vector stays empty; with one, the profile above the cap leaves
            // it empty too, while the picture still has to decode.
            EXPECT_EQ(got, ask ? kept : std::vector<uint8_t>{});
        }
    }
}

TEST(Png, SinkErrorsReachTheCaller) {
    struct FailingSink final : ByteSink {
        void Write(const void*, size_t) override { throw LumoraError("sink full"); }
    } sink;
    // The whole text is compared, so the sink's message must arrive without the PNG prefix or any
    // other change.
    EXPECT_EQ(test::MessageOf([&] { EncodePng(test::RandomImage(5, 5, 1), sink); }), "sink full");
}

}  // namespace
}  // namespace lumora
