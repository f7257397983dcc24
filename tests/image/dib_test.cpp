// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "image/dib.h"
#include "support/test_support.h"

namespace lumora {
namespace {

using test::Rgb;

TEST(TNkDIB, NewImageIsOneBlackPixelAtEightBits) {
    TNkDIB image;
    EXPECT_EQ(image.Width(), 1);
    EXPECT_EQ(image.Height(), 1);
    EXPECT_EQ(image.PixelFormat(), TNkPixelFormat::pf8Bit);
    EXPECT_EQ(image.GetPixels(0, 0), 0u);
    image.ConvertTo24();
    EXPECT_EQ(image.PixelFormat(), TNkPixelFormat::pf24Bit);
    EXPECT_EQ(image.GetPixels(0, 0), 0u);
    // One 24-bit pixel takes 3 bytes, and rows are padded to a multiple of 4.
    EXPECT_EQ(image.Stride(), 4u);
}

TEST(TNkDIB, ResizingGivesFreshBlackStorageAndRejectsBadSizes) {
    TNkDIB image = test::Flat(3, 2, Rgb(9, 8, 7));
    image.SetWidth(3);  // same value: nothing changes
    EXPECT_EQ(image.GetPixels(2, 1), Rgb(9, 8, 7));
    // A real change of width discards the old pixels, so the picture must be filled again
    // afterwards.
    image.SetWidth(5);
    EXPECT_EQ(image.Width(), 5);
    EXPECT_EQ(image.Stride(), 16u);  // ((3 x 5 + 3) div 4) x 4
    EXPECT_EQ(image.GetPixels(4, 1), 0u);
    EXPECT_EQ(image.PixelFormat(), TNkPixelFormat::pf24Bit);

    // Zero and negative widths are separate cases, so a check for zero alone would not pass.
    for (int bad : {0, -1}) {
        try {
            image.SetWidth(bad);
            FAIL() << "width " << bad << " accepted";
        } catch (const LumoraError& e) {
            EXPECT_STREQ(e.what(), "TNkDIB.SetWidth: Invalid Width");
        }
    }
    try {
        image.SetHeight(0);
        FAIL() << "height 0 accepted";
    } catch (const LumoraError& e) {
        EXPECT_STREQ(e.what(), "TNkDIB.SetWidth: Invalid Height");
    }
    // With 2 rows this asks for 2^31 pixels.
    EXPECT_THROW(image.SetWidth(1 << 30), LumoraError);  // above the pixel limit
    // The refused calls must leave the last good width in place.
    EXPECT_EQ(image.Width(), 5);
}

TEST(TNkDIB, PixelAccessChecksPositions) {
    TNkDIB image = test::Flat(2, 2, 0);
    image.SetPixels(1, 0, 0xFF123456);  // top byte ignored
    EXPECT_EQ(image.GetPixels(1, 0), 0x00123456u);
    // Pixels take 3 bytes each, so the one at x = 1 starts at byte 3. The value's low byte, 0x56,
    // is red and is stored last.
    const uint8_t* row = image.Row(0);
    EXPECT_EQ(row[3], 0x12);  // blue
    EXPECT_EQ(row[4], 0x34);  // green
    EXPECT_EQ(row[5], 0x56);  // red
    struct Case { int x, y; };
    // Each case lies one step outside a different edge of the 2 x 2 picture, where 0 and 1 are the
    // valid positions.
    for (Case c : {Case{-1, 0}, Case{0, -1}, Case{2, 0}, Case{0, 2}}) {
        try {
            image.GetPixels(c.x, c.y);
            FAIL();
        } catch (const LumoraError& e) {
            EXPECT_STREQ(e.what(), "TNkDIB.GetPixels: Pixel Position is Out of Range");
        }
        // Writing is tested apart from reading because its message names its own method.
        try {
            image.SetPixels(c.x, c.y, 0);
            FAIL();
        } catch (const LumoraError& e) {
            EXPECT_STREQ(e.what(), "TNkDIB.SetPixels: Pixel Position is Out of Range");
        }
    }
}

TEST(TNkDIB, CopiesShareStorageUntilWritten) {
    TNkDIB a = test::RandomImage(64, 64, 1);
    TNkDIB b = a;
    EXPECT_TRUE(a.SharesStorageWith(b));
    // The first write must give b its own storage before the pixel changes, or a would change too.
    b.SetPixels(0, 0, Rgb(1, 2, 3));
    EXPECT_FALSE(a.SharesStorageWith(b));
    EXPECT_NE(a.GetPixels(0, 0), b.GetPixels(0, 0));
    EXPECT_EQ(a.GetPixels(5, 5), b.GetPixels(5, 5));
    TNkDIB c = a;
    // Flipping all the bits of a byte changes it whatever its value, so the blue of pixel (0, 3)
    // is certain to differ from the copy's.
    a.MutRow(3)[0] ^= 0xFF;  // writing the original leaves the copy alone too
    EXPECT_NE(a.GetPixels(0, 3), c.GetPixels(0, 3));
}

TEST(TNkDIB, PaletteImagesConvertThroughTheirTable) {
    std::array<TColor, 256> palette{};
    palette[0] = Rgb(10, 20, 30);
    palette[1] = Rgb(200, 100, 50);
    // 1-bit, 3 x 2, rows top first: 101 / 010.
    PixelBuffer bits(8, true);
    // The highest bit is the leftmost pixel, so this row reads entries 1, 0, 1.
    bits.data()[0] = 0b10100000;
    bits.data()[4] = 0b01000000;
    TNkDIB image = TNkDIB::MakeRaw(3, 2, 1, 0, palette, 2, std::move(bits), 8);
    EXPECT_EQ(image.PixelFormat(), TNkPixelFormat::pf1Bit);
    image.ConvertTo24();
    EXPECT_TRUE(test::SamePixels(
        test::MakeImage(3, 2, {palette[1], palette[0], palette[1], palette[0], palette[1], palette[0]}),
        image));
}

TEST(TNkDIB, CompressionThatDoesNotFitTheBitCountFailsConversionAndKeepsTheImage) {
    struct Case { int bits; uint32_t compression; const char* message; };
    const Case cases[] = {
        {1, 1, "TNkInternalDIB.GetPixelFormat: Invalid DIB(1Bit)"},
        {4, 1, "TNkInternalDIB.GetPixelFormat: Invalid DIB(4Bit)"},
        {8, 2, "TNkInternalDIB.GetPixelFormat: Invalid DIB(8Bit)"},
        {24, 3, "TNkInternalDIB.GetPixelFormat: Invalid DIB(24Bit)"},
    };
    for (const Case& c : cases) {
        // Two padded rows: 2 x 4 = 8 bytes up to 8 bits per pixel, and 2 x 8 = 16 bytes at 24
        // bits.
        const size_t size = TNkDIB::RowBytes(c.bits, 2) * 2;
        TNkDIB image = TNkDIB::MakeRaw(2, 2, c.bits, c.compression, {}, 0, PixelBuffer(size, true), size);
        try {
            image.ConvertTo24();
            FAIL() << c.message;
        } catch (const LumoraError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // The conversion has to throw before it touches the image, so the old bit count must still
        // be there.
        EXPECT_EQ(image.BitCount(), c.bits);
    }
}

}  // namespace
}  // namespace lumora
