// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "image/dibblock.h"
#include "support/test_support.h"

namespace lumora {
namespace {

using test::BmpFields;
using test::Fields;
using test::MessageOf;
using test::Rgb;

// Checks both directions of an in-memory DIB block, which is a BMP without its file header. The
// writer's output is compared byte for byte with a hand-written block, and a round trip must give
// back the same pixels and header info. The reader then gets two tables of blocks built from field
// sets: well-formed ones are converted to 24 bits and compared with a picture listed pixel by
// pixel, malformed ones must fail with an exact message.
constexpr TColor W = Rgb(255, 255, 255), R = Rgb(255, 0, 0), B = Rgb(0, 0, 255);

TNkDIB ReadBlock(const std::vector<uint8_t>& block) {
    return ReadDibBlock(block.data(), block.size());
}

// `pixels` must hold width * height entries, top row first, as the index is not checked: in a
// picture 2 wide, (1, 1) takes entry 3.
TNkDIB Picture(int width, int height, const std::vector<TColor>& pixels) {
    TNkDIB image = TNkDIB::Make24(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) image.SetPixels(x, y, pixels[size_t(y) * width + x]);
    }
    return image;
}

TEST(DibBlockWriter, WritesTheInfoHeaderAndRowsWithoutFileHeader) {
    TNkDIB image = test::MakeImage(3, 2, {Rgb(1, 2, 3), Rgb(4, 5, 6), Rgb(7, 8, 9),
                                          Rgb(10, 11, 12), Rgb(13, 14, 15), Rgb(16, 17, 18)});
    // Three 24-bit pixels fill 9 bytes of a 12-byte row. The expected rows end in zeros, so the
    // writer has to clear the padding instead of copying it from the image.
    for (int y = 0; y < 2; ++y) std::memset(image.MutRow(y) + 9, 0xEE, 3);  // junk padding
    // The bottom row comes first and pixels are stored blue, green, red, so Rgb(10, 11, 12) opens
    // the pixel data as 12, 11, 10. The bytes 0xC4, 0x0E are 0x0EC4, or 3780 pixels per metre.
    const std::vector<uint8_t> expected = {
        40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0xC4, 0x0E, 0, 0, 0xC4, 0x0E, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0,
        12, 11, 10, 15, 14, 13, 18, 17, 16, 0, 0, 0,
        3, 2, 1, 6, 5, 4, 9, 8, 7, 0, 0, 0};
    EXPECT_EQ(WriteDibBlock(image), expected);
    VectorSink sink;
    WriteDibBlock(image, sink);
    EXPECT_EQ(sink.bytes, expected);
}

TEST(DibBlockRoundTrip, CopyThenPasteGivesTheSamePixels) {
    uint32_t seed = 11;
    // Widths 1, 4 and 7 give rows of 3, 12 and 21 bytes, which need 1, 0 and 3 bytes of padding.
    for (const auto& [w, h, topDown] : {std::tuple{1, 1, false}, {4, 3, true}, {7, 5, false}}) {
        TNkDIB image = test::RandomImage(w, h, seed++);
        image.MutInfo().topDown = topDown;
        const TNkDIB back = ReadBlock(WriteDibBlock(image));
        EXPECT_TRUE(test::SamePixels(image, back));
        EXPECT_EQ(back.Info(), image.Info());
    }
}

TEST(DibBlockReader, FindsThePixelsAfterHeaderMasksAndTable) {
    const std::vector<uint8_t> table4 =
        test::Table({{0, 128, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 255}});
    std::vector<uint8_t> table256 = table4;
    // At 8 bits a used-colour count of 0 stands for 256 entries, so the pixels start 1024 bytes
    // after the header.
    table256.resize(256 * 4, 0);
    std::vector<uint8_t> slack = {255, 0, 0, 0, 0, 255, 0, 0};
    slack.resize(slack.size() + 64, 0xAA);  // a system block may be larger than asked for
    // This header goes with 3-byte table entries. 0x40 is 01000000 in binary, so the first pixel
    // takes entry 0 (red) and the second entry 1 (blue).
    BmpFields core = Fields(2, 1, 1, {0x40, 0, 0, 0}, test::Table({{255, 0, 0}, {0, 0, 255}}, 3));
    core.headerSize = 12;
    BmpFields resolution = Fields(1, 1, 24, {0, 0, 255, 0});
    resolution.xPelsPerMeter = 0;
    resolution.yPelsPerMeter = 5000;

    struct Case {
        const char* name;
        BmpFields fields;
        int width, height;
        std::vector<TColor> pixels;  // top row first
    };
    // In 5-6-5, 0x0020 is the lowest of six green bits and widens to 4. The RLE8 bytes mean one
    // pixel of index 1, two of index 3, then end of bitmap. The RLE4 pair 3, 0x23 alternates
    // indices 2, 3, 2 and has no end marker, so data that simply stops must be accepted.
    const Case cases[] = {
        {"32 bits, masks after the header",
         Fields(2, 1, 32, {255, 0, 0, 0, 0, 0, 255, 0}, {}, 0, 3, {0xFF0000, 0xFF00, 0xFF}), 2, 1, {B, R}},
        {"32 bits, no masks", Fields(2, 1, 32, {255, 0, 0, 0, 0, 0, 255, 0}), 2, 1, {B, R}},
        {"16 bits 5-6-5", Fields(2, 1, 16, {0x1F, 0, 0x20, 0}, {}, 0, 3, {0xF800, 0x07E0, 0x001F}), 2, 1, {B, Rgb(0, 4, 0)}},
        {"8 bits, colours used 0: full table", Fields(2, 1, 8, {2, 3, 0, 0}, table256), 2, 1, {R, B}},
        {"8 bits, two entries", Fields(2, 1, 8, {1, 0, 0, 0}, test::Table({{1, 1, 1}, {0, 0, 255}}), 2), 2, 1, {B, Rgb(1, 1, 1)}},
        {"core header, 1 bit", core, 2, 1, {R, B}},
        {"24 bits with slack after the rows", Fields(2, 1, 24, slack), 2, 1, {B, R}},
        {"24 bits, top-down", Fields(1, -2, 24, {0, 0, 255, 0, 255, 0, 0, 0}), 1, 2, {R, B}},
        {"RLE8 fills the rest of the block", Fields(3, 1, 8, {1, 1, 2, 3, 0, 1}, table4, 4, 1), 3, 1, {W, B, B}},
        {"RLE4 fills the rest of the block", Fields(3, 1, 4, {3, 0x23}, table4, 4, 2), 3, 1, {R, B, R}},
        {"resolution 0 reads as 3780", resolution, 1, 1, {R}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TNkDIB image;
        ASSERT_NO_THROW(image = ReadBlock(test::Block(c.fields)));
        ASSERT_NO_THROW(image.ConvertTo24());
        EXPECT_TRUE(test::SamePixels(Picture(c.width, c.height, c.pixels), image));
        EXPECT_EQ(image.Info().topDown, c.fields.height < 0);
    }
    TNkDIB image = ReadBlock(test::Block(resolution));
    EXPECT_EQ(image.Info().xPelsPerMeter, 3780);
    EXPECT_EQ(image.Info().yPelsPerMeter, 5000);
}

TEST(DibBlockReader, RefusesBadBlocksWithTheirMessages) {
    auto block = [](auto&& change) {
        BmpFields s = Fields(2, 2, 24, std::vector<uint8_t>(16, 0x40));
        change(s);
        return test::Block(s);
    };
    std::vector<uint8_t> rowsCut = block([](BmpFields&) {});
    // A row is 6 bytes of pixels and 2 of padding, so the lost byte is only padding; the reader
    // still insists on whole rows.
    rowsCut.pop_back();
    std::vector<uint8_t> masksCut = block([](BmpFields& s) {
        s.bitCount = 32, s.compression = 3, s.data.clear();
    });
    // A 40-byte header and three 4-byte masks need 52 bytes, so the third mask is missing.
    masksCut.resize(48);

    const std::string readError = "ストリームからの読み込みエラー";
    const std::string badData = "TNkDIB.LoadFromClipboardFormat: Invalid Clipboard Data";
    const std::string badBits = "TNkInternalDIB.LoadFromClipboardFormat: Invalid biBitCount";
    const std::string badSize = "TNkInternalDIB.LoadFromStream: Invalid Width or Height";
    const std::string badMasks = "TNkInternalDIB.LoadFromStream: Invalid Masks";
    struct Case {
        const char* name;
        std::vector<uint8_t> block;
        std::string message;
    };
    // Apart from the first and the cut blocks, a row spoils one property of the valid 2 x 2 block.
    // 0x40000000 table entries of 4 bytes make 2^32, which would wrap to 0 in 32-bit arithmetic
    // and pass as an empty table. The 30000 x 30000 block has only 16 bytes of rows, so its
    // message also shows that the size limit is checked before the rows are read.
    const Case cases[] = {
        {"empty", {}, "TNkDIB.LoadFromClipboardFormat: Invalid Clipboard Format or No Data"},
        {"header size 124", block([](BmpFields& s) { s.headerSize = 124; }), badData},
        {"header size 108", block([](BmpFields& s) { s.headerSize = 108; }), badData},
        {"header size 0x7FFFFFFF", block([](BmpFields& s) { s.headerSize = 0x7FFFFFFF; }), badData},
        {"header cut", {40, 0, 0, 0, 2, 0}, readError},
        {"width 0", block([](BmpFields& s) { s.width = 0; }), badSize},
        {"width negative", block([](BmpFields& s) { s.width = -2; }), badSize},
        {"height 0", block([](BmpFields& s) { s.height = 0; }), badSize},
        {"bit count 2", block([](BmpFields& s) { s.bitCount = 2; }), badBits},
        {"bit count 64", block([](BmpFields& s) { s.bitCount = 64; }), badBits},
        {"core header, 32 bits", block([](BmpFields& s) { s.headerSize = 12, s.bitCount = 32; }), badBits},
        {"32 bits, zero masks", block([](BmpFields& s) { s.bitCount = 32, s.compression = 3, s.masks = {0, 0, 0}; }), badMasks},
        {"32 bits, masks cut", masksCut, readError},
        {"rows cut", rowsCut, readError},
        {"header only", block([](BmpFields& s) { s.data.clear(); }), readError},
        {"table larger than the block", block([](BmpFields& s) { s.bitCount = 8, s.colorsUsed = 0x40000000; }), readError},
        {"30000 x 30000", block([](BmpFields& s) { s.width = s.height = 30000; }), kTooLargeMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MessageOf([&] { ReadBlock(c.block); }), c.message);
    }
}

}  // namespace
}  // namespace lumora
