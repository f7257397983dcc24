// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "image/bmp.h"
#include "image/imagefile.h"
#include "reader_messages.h"
#include "support/test_support.h"

namespace lumora {
namespace {

using namespace test::messages;

using test::BmpFields;
using test::Fields;
using test::MessageOf;
using test::Rgb;

// G is the 128 green of table entry 0, not full green. Pixels that a stream never writes come out
// as G, which keeps them apart from K, the colour expected for an index outside the table.
constexpr TColor K = Rgb(0, 0, 0), W = Rgb(255, 255, 255), R = Rgb(255, 0, 0),
                 B = Rgb(0, 0, 255), G = Rgb(0, 128, 0);


TNkDIB Read(const std::vector<uint8_t>& file) { return ReadBmp(file.data(), file.size()); }

// Builds the expected image from a list in reading order, top row first, whatever order the file
// stores its rows in. The list must hold at least width * height colours, since the index is not
// checked.
TNkDIB Picture(int width, int height, const std::vector<TColor>& pixels) {
    TNkDIB image = TNkDIB::Make24(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) image.SetPixels(x, y, pixels[size_t(y) * width + x]);
    }
    return image;
}

// A file that cannot be opened reads as an empty vector, so a comparison with expected bytes fails
// instead of throwing.
std::vector<uint8_t> Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The stream is a temporary, so it is flushed and closed at the end of the statement, and the
// caller can load the file straight away.
void Spit(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                std::streamsize(bytes.size()));
}

// Put writes the low byte first, so 0x7C00 becomes 00 7C. Pixel values can then be written as
// numbers, in the byte order a BMP file stores them.
std::vector<uint8_t> Bytes16(std::initializer_list<uint16_t> values) {
    std::vector<uint8_t> out;
    for (uint16_t v : values) test::Put(out, v, 2);
    return out;
}
std::vector<uint8_t> Bytes32(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> out;
    for (uint32_t v : values) test::Put(out, v, 4);
    return out;
}

// --- Writer -------------------------------------------------------------------------

TEST(BmpWriter, WritesTheHeaderTableAndRowsBottomFirstWithZeroPadding) {
    // Three pixels take 9 bytes and a row is padded to 12. The bytes at 9 to 11 are filled with
    // junk next, because the writer must put out zeros there and not copy the row as it lies in
    // memory.
    TNkDIB image = test::MakeImage(3, 2, {Rgb(1, 2, 3), Rgb(4, 5, 6), Rgb(7, 8, 9),
                                          Rgb(10, 11, 12), Rgb(13, 14, 15), Rgb(16, 17, 18)});
    for (int y = 0; y < 2; ++y) std::memset(image.MutRow(y) + 9, 0xEE, 3);  // junk padding
    VectorSink sink;
    WriteBmp(image, sink);
    // The size field is 14 + 40 + 2 * 12 = 78, and 3780 is 0x0EC4, stored as C4 0E. Pixels are
    // stored blue, green, red, so Rgb(10, 11, 12) appears as 12, 11, 10.
    const std::vector<uint8_t> expected = {
        'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,            // file header
        40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0,           // size, W, H, planes, bits
        0, 0, 0, 0, 0, 0, 0, 0, 0xC4, 0x0E, 0, 0, 0xC4, 0x0E, 0, 0,  // compression, image size, 3780
        0, 0, 0, 0, 0, 0, 0, 0,                                     // colours used, important
        12, 11, 10, 15, 14, 13, 18, 17, 16, 0, 0, 0,                // bottom row
        3, 2, 1, 6, 5, 4, 9, 8, 7, 0, 0, 0};                        // top row
    EXPECT_EQ(sink.bytes, expected);
}

TEST(BmpWriter, CarriesHeaderValuesAndWritesTopDownImagesTopFirst) {
    TNkDIB image = test::MakeImage(1, 2, {Rgb(1, 2, 3), Rgb(4, 5, 6)});
    // Every field gets a value of its own, so two swapped fields would show in the bytes. The
    // top-down flag has no field in the file: it becomes a negative height, here -2, stored as FE
    // FF FF FF.
    image.MutInfo() = {.xPelsPerMeter = 1000, .yPelsPerMeter = 2000, .topDown = true,
                       .sizeImage = 8, .clrImportant = 7};
    VectorSink sink;
    WriteBmp(image, sink);
    const std::vector<uint8_t> expected = {
        'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,
        40, 0, 0, 0, 1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 24, 0,
        0, 0, 0, 0, 8, 0, 0, 0, 0xE8, 0x03, 0, 0, 0xD0, 0x07, 0, 0,
        0, 0, 0, 0, 7, 0, 0, 0,
        3, 2, 1, 0,   // top row first
        6, 5, 4, 0};
    EXPECT_EQ(sink.bytes, expected);
}

TEST(BmpWriter, WritesThePaletteStartUpImageAsOneBlackPixelWithoutTable) {
    const TNkDIB image;  // 1 x 1, 8 bits
    VectorSink sink;
    WriteBmp(image, sink);
    // The 54 header bytes plus one row: a 24-bit pixel takes 3 bytes, padded to 4.
    ASSERT_EQ(sink.bytes.size(), 58u);
    EXPECT_EQ(sink.bytes[10], 54);  // no colour table before the pixels
    EXPECT_EQ(sink.bytes[28], 24);
    EXPECT_EQ(sink.bytes[46], 0);  // colours used
    EXPECT_EQ(std::vector<uint8_t>(sink.bytes.begin() + 54, sink.bytes.end()),
              std::vector<uint8_t>(4, 0));
}

TEST(BmpRoundTrip, PixelsAndHeaderValuesSurviveMemoryAndFile) {
    struct Case {
        int width, height;
        bool topDown;
    };
    // The last two are over a megabyte, so rows travel in several chunks.
    const Case cases[] = {{1, 1, false}, {2, 3, true},     {3, 2, false},   {5, 4, true},
                          {7, 1, false}, {1000, 400, false}, {999, 401, true}};
    // All cases share this path, so each save also has to replace a file of a different size.
    // Leftover bytes of a longer file would break the comparison with the memory sink.
    const std::string path = test::ScratchDir() + "/round.bmp";
    uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        TNkDIB image = test::RandomImage(c.width, c.height, seed++);
        image.MutInfo().topDown = c.topDown;
        image.MutInfo().xPelsPerMeter = 1234;
        VectorSink sink;
        WriteBmp(image, sink);
        // RowBytes includes the padding: 999 pixels take 2997 bytes, padded to 3000, so 401 rows
        // give 1203000 bytes after the header.
        EXPECT_EQ(sink.bytes.size(), 54 + TNkDIB::RowBytes(24, c.width) * c.height);
        const TNkDIB fromMemory = Read(sink.bytes);
        EXPECT_TRUE(test::SamePixels(image, fromMemory));
        // Compares the whole header, so the row order and the resolution must survive as well as
        // the pixels.
        EXPECT_EQ(fromMemory.Info(), image.Info());

        SaveBmpFile(image, path);
        // Saving to a file and writing to memory must give the same bytes, so the exact layouts
        // checked above hold for files too.
        EXPECT_EQ(Slurp(path), sink.bytes);
        const TNkDIB fromFile = LoadBmpFile(path);
        EXPECT_TRUE(test::SamePixels(image, fromFile));
        EXPECT_EQ(fromFile.Info(), image.Info());
    }
}

// --- Accepted forms -----------------------------------------------------------------

// Table for the palette cases: 0 green, 1 white, 2 red, 3 blue.
const std::vector<uint8_t> kTable4 = test::Table({{0, 128, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 255}});
// The same colours with three bytes per entry, the form that goes with the 12-byte core header.
const std::vector<uint8_t> kTable4Core = test::Table({{0, 128, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 255}}, 3);

// The height is the picture's own and stays positive. The stored height, negative for top-down
// files, is in the fields, and the reader test takes the expected row order from its sign.
struct FormCase {
    const char* name;
    BmpFields fields;
    int width, height;
    std::vector<TColor> pixels;  // top row first
};


// The first vector is taken by value and extended, so the caller's data stays as it was.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<FormCase> FormCases() {
    // The 3 x 2 picture most cases store: top R W G, bottom B R W.
    const std::vector<TColor> picture = {R, W, G, B, R, W};
    // Each digit is an index into kTable4: 3, 2, 1 is B R W and 2, 1, 0 is R W G. The last byte of
    // each row is padding up to four bytes.
    const std::vector<uint8_t> rows8 = {3, 2, 1, 0, 2, 1, 0, 0};  // bottom row first
    const std::vector<uint8_t> rows8Top = {2, 1, 0, 0, 3, 2, 1, 0};
    // The left pixel sits in the high half of the byte: 0x32 0x10 holds 3, 2, 1 and an unused 0.
    // Two bytes of padding follow.
    const std::vector<uint8_t> rows4 = {0x32, 0x10, 0, 0, 0x21, 0x00, 0, 0};
    const std::vector<uint8_t> rows4Top = {0x21, 0x00, 0, 0, 0x32, 0x10, 0, 0};
    // 1 bit, table red then blue: top R B R, bottom B B R.
    const std::vector<uint8_t> table1 = test::Table({{255, 0, 0}, {0, 0, 255}});
    // The leftmost pixel is the highest bit: 0xC0 starts with 110, giving B B R, and 0x40 starts
    // with 010, giving R B R. The remaining bits of the byte are unused.
    const std::vector<uint8_t> rows1 = {0xC0, 0, 0, 0, 0x40, 0, 0, 0};
    const std::vector<uint8_t> rows1Top = {0x40, 0, 0, 0, 0xC0, 0, 0, 0};
    const std::vector<TColor> picture1 = {R, B, R, B, B, R};
    const std::vector<uint8_t> rows24 = {255, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0,
                                         0, 0, 255, 255, 255, 255, 0, 128, 0, 0, 0, 0};
    const std::vector<uint8_t> rows24Top = {0, 0, 255, 255, 255, 255, 0, 128, 0, 0, 0, 0,
                                            255, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0};
    // A core header has no field for the number of colours, so the table must be full length for
    // its depth: 16 or 256 entries. The four used colours are padded with black. A shorter table
    // is refused, as the refusal test shows.
    std::vector<uint8_t> table4Core16 = kTable4Core;
    table4Core16.resize(16 * 3, 0);
    std::vector<uint8_t> table4Core256 = kTable4Core;
    table4Core256.resize(256 * 3, 0);

    // 16 bits, 5-5-5: full red, red 1, red 16; full green, full blue, top bit and blue 1.
    const std::vector<uint8_t> rows555 =
        Concat(Bytes16({0x03E0, 0x001F, 0x8001, 0}), Bytes16({0x7C00, 0x0400, 0x4000, 0}));
    const std::vector<uint8_t> rows555Top =
        Concat(Bytes16({0x7C00, 0x0400, 0x4000, 0}), Bytes16({0x03E0, 0x001F, 0x8001, 0}));
    // Five-bit values are scaled by 255 / 31 and truncated: 1 gives 8 and 16 gives 131 (131.6).
    // Filling the low bits by repeating the high ones would give 132 instead. In 0x8001 the top
    // bit belongs to no channel, so only blue 1 is left.
    const std::vector<TColor> picture555 = {Rgb(255, 0, 0), Rgb(8, 0, 0), Rgb(131, 0, 0),
                                            Rgb(0, 255, 0), Rgb(0, 0, 255), Rgb(0, 0, 8)};
    const std::vector<uint8_t> rows565 =
        Concat(Bytes16({0x001F, 0x0800, 0x0001, 0}), Bytes16({0xF800, 0x0020, 0x07E0, 0}));
    // Green has six bits here, so its smallest step is 255 / 63, truncated to 4, while red and
    // blue still step by 8. The fourth value in each stored row is padding, as three pixels take 6
    // bytes and a row needs 8.
    const std::vector<TColor> picture565 = {Rgb(255, 0, 0), Rgb(0, 4, 0),  Rgb(0, 255, 0),
                                            Rgb(0, 0, 255), Rgb(8, 0, 0), Rgb(0, 0, 8)};
    // 32 bits stored B, G, R, X; the fourth byte is ignored.
    const std::vector<uint8_t> rows32 = {255, 0, 0, 0xAA, 0, 0, 255, 0xAA, 255, 255, 255, 0xAA,
                                         0, 0, 255, 0xAA, 255, 255, 255, 0xAA, 0, 128, 0, 0xAA};
    const std::vector<uint8_t> rows32Top = {0, 0, 255, 1, 255, 255, 255, 1, 0, 128, 0, 1,
                                            255, 0, 0, 1, 0, 0, 255, 1, 255, 255, 255, 1};

    // Run-length, 5 x 3: bottom row W W R B W (a run and an odd absolute run with its pad),
    // middle row skips one pixel by a delta, top row ends early at end of bitmap.
    const std::vector<uint8_t> rle8 = {2, 1, 0, 3, 2, 3, 1, 0, 0, 0, 0, 2, 1, 0, 2, 3,
                                       0, 0, 0, 4, 1, 2, 3, 1, 0, 1};
    // Pixels the stream never reaches take entry 0: the one stepped over by the delta, the two
    // after the middle run, and the last one of the top row all come out as G.
    const std::vector<TColor> pictureRle8 = {W, R, B, W, G, G, B, B, G, G, W, W, R, B, W};
    // Same stream, but its first row is now the top one. Only the order of the rows changes, not
    // the order inside a row.
    const std::vector<TColor> pictureRle8Top = {W, W, R, B, W, G, B, B, G, G, W, R, B, W, G};
    // Run-length 4 bits, 7 x 2: bottom 1 2 1 | 2 3 1 0; top skips two, then an absolute
    // run of five pixels (three bytes and a pad), then end of bitmap.
    const std::vector<uint8_t> rle4 = {3, 0x12, 0, 4, 0x23, 0x10, 0, 0,
                                       0, 2, 2, 0, 0, 5, 0x12, 0x31, 0x20, 0, 0, 1};
    // The run of 3 with 0x12 alternates its two halves and gives 1, 2, 1. The run of five ends on
    // the high half of 0x20, and the low half is dropped.
    const std::vector<TColor> pictureRle4 = {G, G, W, R, B, W, R, W, R, W, R, B, W, G};
    // A delta that moves down: (0, bottom) W, then two rows up at x = 1 a blue pixel.
    const std::vector<uint8_t> rleDown = {1, 1, 0, 2, 0, 2, 1, 3, 0, 1};

    // Only entry 200 has a colour, stored blue first, so the pixel with index 200 must read as
    // Rgb(10, 20, 30). If the missing count were taken as an empty table, it would come out black.
    std::vector<uint8_t> table256(256 * 4, 0);
    table256[200 * 4 + 0] = 30, table256[200 * 4 + 1] = 20, table256[200 * 4 + 2] = 10;
    // Entry 255 is the last one that an 8-bit index can reach. The 44 entries after it still take
    // up 176 bytes, and pixels read from there would have index 9, not 255.
    std::vector<uint8_t> table300(300 * 4, 9);
    table300[255 * 4 + 0] = 3, table300[255 * 4 + 1] = 2, table300[255 * 4 + 2] = 1;

    // Starting at byte 54 would read the 0xAA filler as the pixel, so only a reader that follows
    // the offset field gets 1, 2, 3.
    BmpFields gap = Fields(1, 1, 24, {1, 2, 3, 0}, std::vector<uint8_t>(10, 0xAA));
    gap.offBits = 54 + 10;  // unused bytes between the headers and the pixels

    // The trailing arguments of Fields are table, colours used, compression, masks and header
    // size. With the odd masks, each channel is scaled so that its full mask gives 255: 0x80000102
    // has red 0x100, shifted to 0x80, the channel's maximum, so 255; green 0x80, so 128; and blue
    // 0x2, also its maximum. In 0x00000001 the lone red bit is shifted out, leaving black. These
    // rows are stored bottom first as well, so the first two values are the lower row.
    return {
        {"8 bits", Fields(3, 2, 8, rows8, kTable4, 4), 3, 2, picture},
        {"8 bits, top-down", Fields(3, -2, 8, rows8Top, kTable4, 4), 3, 2, picture},
        {"4 bits", Fields(3, 2, 4, rows4, kTable4, 4), 3, 2, picture},
        {"4 bits, top-down", Fields(3, -2, 4, rows4Top, kTable4, 4), 3, 2, picture},
        {"1 bit", Fields(3, 2, 1, rows1, table1, 2), 3, 2, picture1},
        {"1 bit, top-down", Fields(3, -2, 1, rows1Top, table1, 2), 3, 2, picture1},
        {"24 bits", Fields(3, 2, 24, rows24), 3, 2, picture},
        {"24 bits, top-down", Fields(3, -2, 24, rows24Top), 3, 2, picture},
        {"core header, 1 bit", Fields(3, 2, 1, rows1, test::Table({{255, 0, 0}, {0, 0, 255}}, 3), 0, 0, {}, 12), 3, 2, picture1},
        {"core header, 4 bits", Fields(3, 2, 4, rows4, table4Core16, 0, 0, {}, 12), 3, 2, picture},
        {"core header, 8 bits", Fields(3, 2, 8, rows8, table4Core256, 0, 0, {}, 12), 3, 2, picture},
        {"core header, 24 bits", Fields(3, 2, 24, rows24, {}, 0, 0, {}, 12), 3, 2, picture},
        {"16 bits 5-5-5", Fields(3, 2, 16, rows555), 3, 2, picture555},
        {"16 bits 5-5-5, top-down", Fields(3, -2, 16, rows555Top), 3, 2, picture555},
        {"16 bits, bit fields 5-6-5", Fields(3, 2, 16, rows565, {}, 0, 3, {0xF800, 0x07E0, 0x001F}), 3, 2, picture565},
        {"32 bits", Fields(3, 2, 32, rows32), 3, 2, picture},
        {"32 bits, bit fields, top-down", Fields(3, -2, 32, rows32Top, {}, 0, 3, {0xFF0000, 0xFF00, 0xFF}), 3, 2, picture},
        // Red 0x101 (a hole: shifted right by 1 to 0x80), green 0xFFF00000 (shifted by 24),
        // blue 0x2 (shifted left by 6 to 0x80).
        {"32 bits, odd masks",
         Fields(2, 2, 32, Bytes32({0xFFFFFFFF, 0x7FF00000, 0x80000102, 0x00000001}), {}, 0, 3,
              {0x101, 0xFFF00000, 0x2}),
         2, 2, {Rgb(255, 128, 255), K, W, Rgb(0, 127, 0)}},
        {"32 bits, full-width red mask",
         Fields(1, 1, 32, Bytes32({0x12345678}), {}, 0, 3, {0xFFFFFFFF, 0xFF00, 0xFF}), 1, 1,
         {Rgb(0x12, 0x56, 0x78)}},
        {"RLE8", Fields(5, 3, 8, rle8, kTable4, 4, 1), 5, 3, pictureRle8},
        {"RLE8, top-down", Fields(5, -3, 8, rle8, kTable4, 4, 1), 5, 3, pictureRle8Top},
        {"RLE8, delta down", Fields(2, 3, 8, rleDown, kTable4, 4, 1), 2, 3, {G, B, G, G, W, G}},
        {"RLE4", Fields(7, 2, 4, rle4, kTable4, 4, 2), 7, 2, pictureRle4},
        {"colours used 0 means 256 entries", Fields(1, 1, 8, {200, 0, 0, 0}, table256), 1, 1, {Rgb(10, 20, 30)}},
        {"300 entries: 256 read, rest skipped", Fields(1, 1, 8, {255, 0, 0, 0}, table300, 300), 1, 1, {Rgb(1, 2, 3)}},
        {"index past the table is black", Fields(2, 1, 4, {0x05, 0, 0, 0}, test::Table({{255, 0, 0}, {0, 0, 255}}), 2), 2, 1, {R, K}},
        {"24 bits skip their table", Fields(1, 1, 24, {1, 2, 3, 0}, test::Table({{9, 9, 9}, {8, 8, 8}}), 2), 1, 1, {Rgb(3, 2, 1)}},
        {"data offset honoured", gap, 1, 1, {Rgb(3, 2, 1)}},
    };
}

TEST(BmpReader, EveryAcceptedFormGivesItsPixels) {
    for (const FormCase& c : FormCases()) {
        SCOPED_TRACE(c.name);
        TNkDIB image;
        // Reading and converting are checked apart, so a failure shows which step refused the
        // file. The image is declared outside because the macro puts its statement in a block of
        // its own.
        ASSERT_NO_THROW(image = Read(test::Bmp(c.fields)));
        ASSERT_NO_THROW(image.ConvertTo24());
        EXPECT_EQ(image.PixelFormat(), TNkPixelFormat::pf24Bit);
        EXPECT_TRUE(test::SamePixels(Picture(c.width, c.height, c.pixels), image));
        // A negative stored height must set the flag, and the conversion to 24 bits must keep it.
        EXPECT_EQ(image.Info().topDown, c.fields.height < 0);
    }
}

TEST(BmpReader, HandsOnResolutionAndTwentyFourBitHeaderValues) {
    struct Case {
        const char* name;
        uint16_t bits;
        uint32_t headerSize;
        int32_t xPels, yPels;
        DibHeaderInfo expected;
    };
    // The core header case expects a default DibHeaderInfo, because that header has no resolution,
    // image size or important colours to hand on. The two resolutions are replaced separately: 500
    // with 0 gives 500 and 3780.
    const Case cases[] = {
        {"24 bits keep image size and important colours", 24, 40, 1000, 2000,
         {.xPelsPerMeter = 1000, .yPelsPerMeter = 2000, .sizeImage = 12, .clrImportant = 5}},
        {"resolution 0 reads as 3780", 24, 40, 0, 0,
         {.xPelsPerMeter = 3780, .yPelsPerMeter = 3780, .sizeImage = 12, .clrImportant = 5}},
        {"palette sources drop image size and important colours", 8, 40, 500, 0,
         {.xPelsPerMeter = 500, .yPelsPerMeter = 3780}},
        {"16 bits drop them too", 16, 40, 0, 700, {.xPelsPerMeter = 3780, .yPelsPerMeter = 700}},
        {"core header", 24, 12, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Eight bytes suit every depth used here: a row of one pixel takes 3, 1 or 2 bytes at 24,
        // 8 or 16 bits and is padded to 4, and there are two rows.
        BmpFields s = Fields(1, 2, c.bits, std::vector<uint8_t>(8, 0));
        if (c.bits == 8) s.table = kTable4, s.colorsUsed = 4;
        s.headerSize = c.headerSize;
        s.xPelsPerMeter = c.xPels;
        s.yPelsPerMeter = c.yPels;
        // The pixel data is really 8 bytes, so a 12 in the result can only come from the header
        // field and not from a recalculation.
        s.sizeImage = 12;
        s.colorsImportant = 5;
        TNkDIB image = Read(test::Bmp(s));
        image.ConvertTo24();
        EXPECT_EQ(image.Info(), c.expected);
    }
}

// --- Refusals -----------------------------------------------------------------------

TEST(BmpReader, RefusesBadHeadersWithTheirMessages) {
    // A valid 2 x 2 file: 6 bytes of pixels per row, padded to 8, for two rows. Each case changes
    // as little as it needs, so that the expected message comes from that change.
    auto base = [] { return Fields(2, 2, 24, std::vector<uint8_t>(16, 0x40)); };
    // The change is applied to the fields before the bytes are built, so the data offset and file
    // size follow from the changed header unless the case sets them itself.
    auto file = [&](auto&& change) {
        BmpFields s = base();
        change(s);
        return test::Bmp(s);
    };
    std::vector<uint8_t> wrongSignature = test::Bmp(base());
    wrongSignature[0] = 'X';
    const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0,
                                       1,    1,    0,    0,    1, 0,    1,   0,   0,   0xFF, 0xD9};
    std::vector<uint8_t> headerCut = test::Bmp(base());
    // Leaves the 14-byte file header and 16 of the 40 bytes of the info header.
    headerCut.resize(30);
    std::vector<uint8_t> rowsCut = test::Bmp(base());
    // The byte removed is only padding of the last row, yet the file must be refused: a row counts
    // with its full padded length.
    rowsCut.pop_back();
    std::vector<uint8_t> masksCut = file([](BmpFields& s) {
        s.bitCount = 32, s.compression = 3, s.data.clear();
    });
    // 54 bytes of headers plus two of the three masks. Both are zero, so the test also fixes that
    // the missing third mask is reported as a read error and not as bad masks.
    masksCut.resize(54 + 8);
    BmpFields pal = Fields(3, 2, 8, std::vector<uint8_t>(8, 1), std::vector<uint8_t>(252 * 4, 7), 252);
    std::vector<uint8_t> paletteCut = test::Bmp(pal);
    // The table runs from byte 54 to 1062, so the cut at 300 falls in the middle of it.
    paletteCut.resize(300);
    BmpFields rle = Fields(2, 1, 8, {2, 1, 0, 1}, kTable4, 4, 1);
    // 14 + 40 + 16 + 4 = 74 bytes. The case that declares one more promises stream data which the
    // file does not hold.
    const uint32_t rleSize = uint32_t(test::Bmp(rle).size());

    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        std::string message;
    };
    // Several cases fix which check comes first. A 0x40000000-entry table takes 2^32 bytes, which
    // would wrap to 0 and make offset 62 look valid. A short core table ends at 26 + 252 * 3 =
    // 782, while 256 entries need 794. INT_MIN has no positive counterpart in 32 bits, so it must
    // not be negated as an int. Core headers with 16 or 32 bits expect kBitCount, the other bad
    // depths kBitCout; these are two separate constants.
    const Case cases[] = {
        {"signature", wrongSignature, kNotBmp},
        {"a JPEG file", jpeg, kNotBmp},
        {"empty", {}, kReadError},
        {"signature only", {'B', 'M'}, kReadError},
        {"header cut", headerCut, kReadError},
        {"header size 108", file([](BmpFields& s) { s.headerSize = 108; }), kHeaderSize},
        {"header size 8", file([](BmpFields& s) { s.headerSize = 8; }), kHeaderSize},
        {"header size 0x7FFFFFFF", file([](BmpFields& s) { s.headerSize = 0x7FFFFFFF; }), kHeaderSize},
        {"bit count 2", file([](BmpFields& s) { s.bitCount = 2; }), kBitCout},
        {"bit count 0", file([](BmpFields& s) { s.bitCount = 0; }), kBitCout},
        {"bit count 64", file([](BmpFields& s) { s.bitCount = 64; }), kBitCout},
        {"core header, 16 bits", file([](BmpFields& s) { s.headerSize = 12, s.bitCount = 16; }), kBitCount},
        {"core header, 32 bits", file([](BmpFields& s) { s.headerSize = 12, s.bitCount = 32; }), kBitCount},
        {"width 0", file([](BmpFields& s) { s.width = 0; }), kSize},
        {"width -2", file([](BmpFields& s) { s.width = -2; }), kSize},
        {"height 0", file([](BmpFields& s) { s.height = 0; }), kSize},
        {"core header, height 0", file([](BmpFields& s) { s.headerSize = 12, s.height = 0; }), kSize},
        {"16 bits, a zero mask", file([](BmpFields& s) { s.bitCount = 16, s.compression = 3, s.masks = {0x7C00, 0, 0x1F}; }), kMasks},
        {"32 bits, all masks zero", file([](BmpFields& s) { s.bitCount = 32, s.compression = 3, s.masks = {0, 0, 0}; }), kMasks},
        {"32 bits, masks cut", masksCut, kReadError},
        {"16 bits, compression 1", file([](BmpFields& s) { s.bitCount = 16, s.compression = 1; }), kCompression},
        {"32 bits, compression 6", file([](BmpFields& s) { s.bitCount = 32, s.compression = 6; }), kCompression},
        {"offset inside the header", file([](BmpFields& s) { s.offBits = 50; }), kOffBits},
        {"offset inside the table", file([](BmpFields& s) { s.bitCount = 8, s.colorsUsed = 4, s.table = kTable4, s.offBits = 54 + 8; }), kOffBits},
        {"offset inside the masks", file([](BmpFields& s) { s.bitCount = 16, s.compression = 3, s.masks = {0x7C00, 0x3E0, 0x1F}, s.offBits = 54; }), kOffBits},
        {"colours used x 4 wraps 32 bits", file([](BmpFields& s) { s.bitCount = 1, s.colorsUsed = 0x40000000, s.offBits = 62; }), kOffBits},
        {"core header, short table", file([](BmpFields& s) { s.headerSize = 12, s.bitCount = 8, s.table.assign(252 * 3, 1); }), kOffBits},
        {"rows cut by one byte", rowsCut, kReadError},
        {"palette cut", paletteCut, kReadError},
        {"offset past the end", file([](BmpFields& s) { s.offBits = 0x7FFFFFF0; }), kReadError},
        {"offset wrapping 32 bits", file([](BmpFields& s) { s.offBits = 0xFFFFFFF0; }), kReadError},
        {"height INT_MIN", file([](BmpFields& s) { s.height = INT32_MIN; }), kTooLargeMessage},
        {"width INT_MAX", file([](BmpFields& s) { s.width = INT32_MAX, s.height = 1; }), kTooLargeMessage},
        {"20000 x 20000 in a small file", file([](BmpFields& s) { s.width = s.height = 20000; }), kTooLargeMessage},
        {"core header 65535 x 65535", file([](BmpFields& s) { s.headerSize = 12, s.width = s.height = 65535; }), kTooLargeMessage},
        // At the cap exactly: refused by the size check before 768 MiB are allocated.
        {"16384 x 16384 in a small file", file([](BmpFields& s) { s.width = s.height = 16384; }), kReadError},
        {"RLE stream past the end", file([&](BmpFields& s) { s = rle, s.fileSize = rleSize + 1; }), kReadError},
        {"RLE file size below the data offset", file([&](BmpFields& s) { s = rle, s.fileSize = 100; }), kReadError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MessageOf([&] { Read(c.file); }), c.message);
    }
}

TEST(BmpReader, CompressionThatDoesNotFitTheBitCountFailsAtConversion) {
    struct Case {
        uint16_t bits;
        uint32_t compression;
        std::string message;
    };
    // Reading accepts these pairs and the error appears only when the pixels are needed. The
    // message names the depth but not the compression, which is why the trace below adds the
    // compression value.
    const Case cases[] = {
        {1, 1, "TNkInternalDIB.GetPixelFormat: Invalid DIB(1Bit)"},
        {4, 1, "TNkInternalDIB.GetPixelFormat: Invalid DIB(4Bit)"},
        {8, 2, "TNkInternalDIB.GetPixelFormat: Invalid DIB(8Bit)"},
        {8, 0x12345678, "TNkInternalDIB.GetPixelFormat: Invalid DIB(8Bit)"},
        {24, 3, "TNkInternalDIB.GetPixelFormat: Invalid DIB(24Bit)"},
        {24, 1, "TNkInternalDIB.GetPixelFormat: Invalid DIB(24Bit)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message + " " + std::to_string(c.compression));
        // Four bytes are fewer than uncompressed 2 x 2 rows take at any of these depths (8 or 16),
        // yet Read must not throw: the length check for plain rows does not apply to these files.
        // The table is added only up to 8 bits.
        const BmpFields s = Fields(2, 2, c.bits, {2, 1, 0, 1},
                               c.bits <= 8 ? kTable4 : std::vector<uint8_t>{}, c.bits <= 8 ? 4 : 0,
                               c.compression);
        TNkDIB image;
        ASSERT_NO_THROW(image = Read(test::Bmp(s)));
        EXPECT_EQ(MessageOf([&] { image.ConvertTo24(); }), c.message);
    }
}

TEST(BmpReader, RunLengthDataLeavingTheImageFailsAtConversion) {
    struct Case {
        const char* name;
        std::vector<uint8_t> rle8, rle4;  // the same fault in each depth (image 4 x 2)
        int number;                       // 8 bits; 4 bits add 4
    };
    // The number tells the kind of fault: 1 for a run, 2 for an absolute run, 3 for a move, 4 for
    // pixels below the image. The second case fits by each run's own length, but 3 + 2 passes the
    // width of 4. Two ends of line put the position just after the last row, which is allowed; a
    // third gives 3, and pixels written there give 4.
    const Case cases[] = {
        {"run past the row end", {5, 1}, {5, 0x11}, 1},
        {"second run past the row end", {3, 1, 2, 1}, {3, 0x11, 2, 0x11}, 1},
        {"absolute run past the row end", {0, 5, 1, 2, 3, 4, 5, 0}, {0, 5, 0x12, 0x34, 0x50, 0}, 2},
        {"delta past the right edge", {0, 2, 5, 0}, {0, 2, 5, 0}, 3},
        {"delta below the last row", {0, 2, 0, 3}, {0, 2, 0, 3}, 3},
        {"end of line below the last row", {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, 3},
        {"run after the last row", {0, 0, 0, 0, 1, 1}, {0, 0, 0, 0, 1, 0x11}, 4},
        {"absolute run after the last row", {0, 0, 0, 0, 0, 3, 1, 2, 3, 0}, {0, 0, 0, 0, 0, 3, 0x12, 0x30}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reading must succeed here, as the stream is decoded only by ConvertTo24. An exception on
        // this line would end the test.
        TNkDIB rle8 = Read(test::Bmp(Fields(4, 2, 8, c.rle8, kTable4, 4, 1)));
        EXPECT_EQ(MessageOf([&] { rle8.ConvertTo24(); }),
                  "Convert8BitRLETo8BitRGB: Bad RLE Data " + std::to_string(c.number));
        // Compression 2 is the 4-bit form. Its numbers run from 5 to 8, so the message tells the
        // two decoders apart.
        TNkDIB rle4 = Read(test::Bmp(Fields(4, 2, 4, c.rle4, kTable4, 4, 2)));
        EXPECT_EQ(MessageOf([&] { rle4.ConvertTo24(); }),
                  "Convert4BitRLETo4BitRGB: Bad RLE Data " + std::to_string(c.number + 4));
    }
}

TEST(BmpReader, RunLengthDataEndingEarlyLeaveTheRestAtEntryZero) {
    struct Case {
        const char* name;
        std::vector<uint8_t> stream;
        std::vector<TColor> pixels;  // 4 x 2, top row first; entry 0 is green
    };
    // The stream fills the bottom row first, so its colours are in the second half of each list.
    // The absolute run announces 4 pixels but has 2, and these are kept as W R. The cut delta
    // lacks its second byte and has no effect after the run of two.
    const Case cases[] = {
        {"no end of bitmap", {4, 1}, {G, G, G, G, W, W, W, W}},
        {"absolute run cut by the end of the data", {0, 4, 1, 2}, {G, G, G, G, W, R, G, G}},
        {"delta cut by the end of the data", {2, 1, 0, 2, 1}, {G, G, G, G, W, W, G, G}},
        {"a lone byte", {2}, {G, G, G, G, G, G, G, G}},
        {"no data at all", {}, {G, G, G, G, G, G, G, G}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TNkDIB image = Read(test::Bmp(Fields(4, 2, 8, c.stream, kTable4, 4, 1)));
        // A short stream is not an error, unlike one that leaves the image: the decoder stops and
        // keeps what it has.
        ASSERT_NO_THROW(image.ConvertTo24());
        EXPECT_TRUE(test::SamePixels(Picture(4, 2, c.pixels), image));
    }
}

// --- Through files ------------------------------------------------------------------

TEST(ImageFile, LoadsBmpAndJpegByExtensionInAnyCase) {
    const std::string dir = test::ScratchDir();
    const TNkDIB image = test::RandomImage(5, 3, 7);
    SaveImageFile(image, dir + "/a.BmP", 90);
    const TNkDIB bmp = LoadImageFile(dir + "/a.BmP");
    // The BMP route loses nothing, so the pixels must match exactly.
    EXPECT_TRUE(test::SamePixels(image, bmp));

    // A palette file comes back as 24 bits.
    Spit(dir + "/pal.bmp", test::Bmp(Fields(3, 2, 8, {3, 2, 1, 0, 2, 1, 0, 0}, kTable4, 4)));
    // No ConvertTo24 call is needed here, unlike after ReadBmp: LoadImageFile hands back the
    // converted picture.
    const TNkDIB pal = LoadImageFile(dir + "/pal.bmp");
    EXPECT_EQ(pal.PixelFormat(), TNkPixelFormat::pf24Bit);
    EXPECT_TRUE(test::SamePixels(Picture(3, 2, {R, W, G, B, R, W}), pal));

    // JPEG changes pixel values, so only the size is compared. The two names cover both spellings
    // of the extension and mixed case.
    for (const char* name : {"PHOTO.Jpeg", "b.jpg"}) {
        SCOPED_TRACE(name);
        SaveImageFile(image, dir + "/" + name, 90);
        const TNkDIB jpeg = LoadImageFile(dir + "/" + name);
        EXPECT_EQ(jpeg.Width(), 5);
        EXPECT_EQ(jpeg.Height(), 3);
    }
}

TEST(ImageFile, RefusesOtherExtensionsNamingTheUpperCasedExtension) {
    const std::string dir = test::ScratchDir();
    // A valid BMP, so the refusals below can only come from the file name.
    const std::vector<uint8_t> bmp = test::Bmp(Fields(1, 1, 24, {1, 2, 3, 0}));
    struct Case {
        const char* name;
        const char* shown;
    };
    for (const Case& c : {Case{"c.jpe", ".JPE"}, Case{"d.dib", ".DIB"}, Case{"e.png", ".PNG"}}) {
        Spit(dir + "/" + c.name, bmp);  // the contents do not matter
        EXPECT_EQ(MessageOf([&] { LoadImageFile(dir + "/" + c.name); }),
                  std::string("この形式のファイルは読み込めません[ ") + c.shown + " ]");
    }
    // A name without an extension leaves nothing between the two spaces of the message. The path
    // is a folder, yet the extension is what gets reported, so it is checked before opening.
    std::filesystem::create_directory(dir + "/album");
    EXPECT_EQ(MessageOf([&] { LoadImageFile(dir + "/album"); }),
              "この形式のファイルは読み込めません[  ]");
}

TEST(ImageFile, ReportsFilesThatCannotBeReadOrCreated) {
    const std::string dir = test::ScratchDir();
    // A JPEG file named .bmp is judged by its signature.
    const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0};
    // The extension picks the BMP reader, which then refuses the first bytes; nothing falls back
    // to the JPEG reader.
    Spit(dir + "/photo.bmp", jpeg);
    EXPECT_EQ(MessageOf([&] { LoadImageFile(dir + "/photo.bmp"); }), kNotBmp);

    const std::string missing = dir + "/missing.bmp";
    EXPECT_EQ(MessageOf([&] { LoadImageFile(missing); }), "ファイル " + missing + " は開けません");
    // The name passes the extension check, so the refusal has to come from opening it. It must
    // give the same message as a missing file, not a read error.
    std::filesystem::create_directory(dir + "/folder.bmp");
    EXPECT_EQ(MessageOf([&] { LoadImageFile(dir + "/folder.bmp"); }),
              "ファイル " + dir + "/folder.bmp は開けません");

    // Saving must not create the missing folder, which the last check of this test confirms.
    const std::string nowhere = dir + "/no-such-folder/out.bmp";
    EXPECT_EQ(MessageOf([&] { SaveImageFile(test::Flat(2, 2, W), nowhere, 90); }),
              "ファイル " + nowhere + " を作成できません");
    EXPECT_FALSE(std::filesystem::exists(dir + "/no-such-folder"));
}

TEST(ImageFile, AFailedWriteLeavesTheExistingFileIntact) {
    const std::string dir = test::ScratchDir();
    const std::string path = dir + "/keep.bmp";
    // A small valid file of 54 + 2 * 8 = 70 bytes, whose exact contents are compared after each
    // failed save.
    SaveBmpFile(test::Flat(2, 2, R), path);
    const std::vector<uint8_t> before = Slurp(path);

    // A write that fails half-way: the file size limit stops it after 4 KiB.
    const std::string message = MessageOf([&] {
        // The new picture needs 54 + 600 * 1800 bytes, far over the limit, so the save fails after
        // part of it is written. The limit object lives only inside the lambda, so the checks that
        // follow run without it.
        const test::FileSizeLimit limit(4096);
        SaveBmpFile(test::RandomImage(600, 600, 3), path);
    });

    EXPECT_EQ(message, "ストリームへの書き込みエラー");
    EXPECT_EQ(Slurp(path), before);
    // A conversion that fails before any byte is written leaves it too.
    TNkDIB bad = Read(test::Bmp(Fields(4, 2, 8, {5, 1}, kTable4, 4, 1)));
    // The run of 5 does not fit the row of 4. Read accepts it, so the decoding error first appears
    // inside SaveBmpFile.
    EXPECT_EQ(MessageOf([&] { SaveBmpFile(bad, path); }), "Convert8BitRLETo8BitRGB: Bad RLE Data 1");
    EXPECT_EQ(Slurp(path), before);

    // Counting the entries also proves that keep.bmp is still there, as an empty folder would pass
    // the name check in the loop. It relies on ScratchDir giving this test a folder with nothing
    // else in it.
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        ++entries;
        EXPECT_EQ(e.path().filename(), "keep.bmp");  // no stray temporary file
    }
    EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace lumora
