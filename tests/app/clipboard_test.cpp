// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <QBuffer>
#include <QMimeData>

#include <cstring>

#include "app/clipboard.h"
#include "support/test_support.h"

namespace lumora::app {
namespace {

using test::MakeImage;
using test::Rgb;

uint32_t Le32(const QByteArray& b, int at) {
    const auto* p = reinterpret_cast<const uint8_t*>(b.constData()) + at;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

TEST(ClipboardBmp, FileHeaderInFrontOfTheBlock) {
    // 3 x 2: rows of 12 bytes, 54 + 24 = 78 bytes; bottom row first.
    const TNkDIB image = MakeImage(3, 2, {Rgb(1, 2, 3), Rgb(4, 5, 6), Rgb(7, 8, 9),  //
                                          Rgb(10, 11, 12), Rgb(13, 14, 15), Rgb(16, 17, 18)});
    const QByteArray bmp = BmpClipboardBytes(image);
    ASSERT_EQ(bmp.size(), 78);
    EXPECT_TRUE(bmp.startsWith("BM"));
    EXPECT_EQ(Le32(bmp, 2), 78u);
    EXPECT_EQ(Le32(bmp, 6), 0u);
    EXPECT_EQ(Le32(bmp, 10), 54u);
    EXPECT_EQ(Le32(bmp, 14), 40u);
    const uint8_t bottomRow[12] = {12, 11, 10, 15, 14, 13, 18, 17, 16, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bmp.constData() + 54, bottomRow, 12), 0);
}

TEST(ClipboardBmp, OffsetCountsTheColourTable) {
    // A 24-bit image converted from a palette file keeps its colours-used count.
    std::array<TColor, 256> palette{};
    palette[1] = Rgb(255, 0, 0);
    PixelBuffer bits(4, true);
    bits.data()[0] = 1;
    TNkDIB image = TNkDIB::MakeRaw(1, 1, 8, 0, palette, 2, std::move(bits), 4);
    image.ConvertTo24();
    const QByteArray bmp = BmpClipboardBytes(image);
    EXPECT_EQ(Le32(bmp, 10), 14u + 40u + 4u * uint32_t(image.ColorsUsed()));
    EXPECT_EQ(Le32(bmp, 2), uint32_t(bmp.size()));
}

TEST(ClipboardImage, ForeignPicturesBecome24BitPixels) {
    struct Case {
        const char* name;
        QImage picture;
    };
    QImage rgb32(2, 1, QImage::Format_RGB32);
    rgb32.setPixel(0, 0, 0xFF102030);
    rgb32.setPixel(1, 0, 0xFFA0B0C0);
    QImage indexed(2, 1, QImage::Format_Indexed8);
    indexed.setColorTable({0xFF102030, 0xFFA0B0C0});
    indexed.setPixel(0, 0, 0);
    indexed.setPixel(1, 0, 1);
    const Case cases[] = {
        {"rgb32", rgb32},
        {"rgb888", rgb32.convertToFormat(QImage::Format_RGB888)},
        {"indexed", indexed},
        {"argb opaque", rgb32.convertToFormat(QImage::Format_ARGB32)},
    };
    const TNkDIB expected = MakeImage(2, 1, {Rgb(0x10, 0x20, 0x30), Rgb(0xA0, 0xB0, 0xC0)});
    for (const Case& c : cases) {
        QMimeData data;
        data.setImageData(c.picture);
        const std::optional<TNkDIB> image = ImageFromClipboardData(data);
        ASSERT_TRUE(image) << c.name;
        EXPECT_EQ(image->BitCount(), 24) << c.name;
        EXPECT_TRUE(test::SamePixels(expected, *image)) << c.name;
    }
}

TEST(ClipboardImage, OurBlockComesFirstAndRoundTrips) {
    const TNkDIB image = test::RandomImage(5, 3, 7);
    QMimeData data;
    data.setData(kBmpMime, BmpClipboardBytes(image));
    data.setImageData(QImage(1, 1, QImage::Format_RGB32));  // a different picture, ignored
    const std::optional<TNkDIB> pasted = ImageFromClipboardData(data);
    ASSERT_TRUE(pasted);
    EXPECT_TRUE(test::SamePixels(image, *pasted));
}

TEST(ClipboardImage, TextOrNothingIsNoPicture) {
    QMimeData text;
    text.setText(QStringLiteral("猫"));
    EXPECT_FALSE(ImageFromClipboardData(text));
    EXPECT_FALSE(ImageFromClipboardData(QMimeData()));
}

TEST(ClipboardImage, BitmapsOfOtherProgramsAndBadBlocks) {
    // A BMP with a 124-byte header, as some programs offer: read through Qt's reader.
    QImage picture(2, 2, QImage::Format_RGB32);
    picture.fill(0xFF336699);
    QByteArray v5(14 + 124 + 16, '\0');
    v5[0] = 'B';
    v5[1] = 'M';
    v5[14] = 124;
    QMimeData foreign;
    foreign.setData(kBmpMime, v5);
    foreign.setImageData(picture);
    const std::optional<TNkDIB> image = ImageFromClipboardData(foreign);
    ASSERT_TRUE(image);
    EXPECT_TRUE(test::SamePixels(test::Flat(2, 2, Rgb(0x33, 0x66, 0x99)), *image));

    // The same block with nothing else to read: the block reader's message.
    QMimeData bad;
    bad.setData(kBmpMime, v5);
    try {
        ImageFromClipboardData(bad);
        FAIL() << "no error";
    } catch (const LumoraError& e) {
        EXPECT_STREQ(e.what(), "TNkDIB.LoadFromClipboardFormat: Invalid Clipboard Data");
    }
}

TEST(ClipboardImage, ViewSharesPixelsButNotLaterChanges) {
    TNkDIB image = MakeImage(2, 1, {Rgb(1, 2, 3), Rgb(4, 5, 6)});
    const QImage view = ImageView(image);
    EXPECT_EQ(view.constBits(), image.Bits());  // no copy
    image.SetPixels(0, 0, Rgb(9, 9, 9));         // the image gets its own pixels first
    EXPECT_EQ(view.pixel(0, 0), 0xFF010203u);
    EXPECT_EQ(view.pixel(1, 0), 0xFF040506u);
}

}  // namespace
}  // namespace lumora::app
