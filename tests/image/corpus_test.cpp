// SPDX-License-Identifier: MIT
// The external BMP and clipboard-block corpus: every file gives the picture or the message
// its README lists. Reference pictures are PNG files, decoded here with libpng.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/bmp.h"
#include "image/dibblock.h"
#include "image/fileio.h"
#include "reader_messages.h"
#include "support/test_support.h"

#ifdef LUMORA_HAVE_PNG
#include <png.h>
#include <csetjmp>
#endif

namespace lumora {
namespace {

using namespace test::messages;


// What a corpus file must give: a picture equal to `ref` within `tolerance` per channel,
// a picture without a reference (only its size is checked), or exactly `error`.
struct Expect {
    // Path below the test data folder; it also labels failures through the trace in Check.
    const char* file;
    const char* ref = nullptr;  // in bmpsuite/ref
    // Greatest difference accepted on any one channel; 0 asks for an exact match.
    int tolerance = 0;
    // When set, Check compares only the message and returns, so the other expectations play no
    // part.
    const char* error = nullptr;
};

// A tolerance of 1 covers references that round where the reader truncates: a 5-bit channel value
// of 3 scales to 24.68, which is 25 when rounded and 24 when cut.
Expect Loads(const char* file, const char* ref, int tolerance = 0) {
    return {file, ref, tolerance, nullptr};
}
// Leaving both the reference and the message null is what sends Check down its width-only branch,
// while a load error still fails the case.
Expect LoadsUnchecked(const char* file) { return {file, nullptr, 0, nullptr}; }
// The message must match in full, not in part. Only the pointer is kept, so the text has to
// outlive the table; string literals do.
Expect Fails(const char* file, const char* error) { return {file, nullptr, 0, error}; }

#ifdef LUMORA_HAVE_PNG
// Carries the jump target through libpng's error pointer. It lives on ReadPng's stack, so the png
// struct that points to it must not be used after ReadPng returns.
struct PngFailure {
    jmp_buf jump;
};

// libpng requires that an error handler does not return, so this one jumps back into ReadPng. The
// message is dropped, and the caller learns of the failure only through the false result.
void OnPngError(png_structp png, png_const_charp) {
    longjmp(static_cast<PngFailure*>(png_get_error_ptr(png))->jump, 1);
}

// Reads a PNG as 8-bit RGB rows; false when it cannot be read. Kept free of objects with
// destructors between setjmp and the last libpng call.
bool ReadPng(const std::string& path, int* width, int* height, std::vector<uint8_t>* rgb) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    PngFailure failure;
    // Declared ahead of setjmp so that a jump back never skips its construction, and its memory is
    // released on both ways out.
    std::vector<png_bytep> rows;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, OnPngError, nullptr);
    png_infop info = png_create_info_struct(png);
    // setjmp gives 0 on the direct pass and 1 when OnPngError jumps here. This branch then does
    // the cleanup that the interrupted code below did not reach. The output arguments may already
    // be partly filled, so a caller must not use them after false.
    if (setjmp(failure.jump)) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    // These four settings bring the PNG kinds down to one layout: palettes and low-bit gray are
    // expanded, 16-bit samples are scaled to 8, gray becomes RGB and alpha is dropped. Check
    // depends on the result being exactly 3 bytes per pixel.
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_strip_alpha(png);
    // Has to come after the settings above and before the row size is asked for, since it makes
    // the info describe the converted rows. A palette picture 127 pixels wide then reports 381
    // bytes per row rather than 127.
    png_read_update_info(png, info);
    *width = int(png_get_image_width(png, info));
    *height = int(png_get_image_height(png, info));
    const size_t rowBytes = png_get_rowbytes(png, info);
    rgb->assign(rowBytes * size_t(*height), 0);
    rows.resize(static_cast<size_t>(*height));
    // The row pointers lead into the one block owned by rgb, top row first, so rgb must not be
    // resized from here until the read is done.
    for (int y = 0; y < *height; ++y) rows[size_t(y)] = rgb->data() + rowBytes * size_t(y);
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}
#endif

// Loads a corpus file the way the program does: read, then convert to 24 bits.
TNkDIB Load(const std::string& path) {
    TNkDIB image;
    // Blocks are told from BMP files by the lower-case suffix alone. The length is tested first
    // because size() - 4 would wrap for a shorter path and compare would throw.
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".dib") == 0) {
        const FileBytes bytes = ReadWholeFile(path);
        image = ReadDibBlock(bytes.data(), bytes.size);
    } else {
        image = LoadBmpFile(path);
    }
    // Conversion can throw as well, for instance when the compression does not fit the bit count.
    // Check therefore sees reading and conversion errors in the same way, and some expected
    // messages in the tables come from this step.
    image.ConvertTo24();
    return image;
}

// Takes one expectation through up to three stages: the message, the size, then the pixels. A
// failing ASSERT leaves only this function, so the loops in the tests still go on to their next
// file.
void Check(const Expect& e) {
    SCOPED_TRACE(e.file);
    const std::string dir = test::TestDataDir();
    TNkDIB image;
    std::string error;
    // Only LumoraError counts as a refusal that can be expected. Any other exception leaves Check
    // and ends the whole test as a failure.
    try {
        image = Load(dir + "/" + e.file);
    } catch (const LumoraError& x) {
        error = x.what();
    }
    // A file that loads although it should be refused leaves the text empty, so the comparison
    // fails here too.
    if (e.error) {
        EXPECT_EQ(error, e.error);
        return;
    }
    // Stops before the comparison below, because after an error the image is still the default one
    // and would only add misleading size failures.
    ASSERT_EQ(error, "");
    if (!e.ref) {
        // 127 is the width of the picture in the one file listed without a reference.
        EXPECT_EQ(image.Width(), 127);
        return;
    }
#ifdef LUMORA_HAVE_PNG
    // Without libpng the comparison is left out, and a file with a reference has only to load
    // without an error.
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(ReadPng(dir + "/bmpsuite/ref/" + e.ref, &width, &height, &rgb)) << e.ref;
    ASSERT_EQ(image.Width(), width);
    ASSERT_EQ(image.Height(), height);
    // Keeps the largest difference and its position, so a wrong picture gives one failure line
    // instead of one for each pixel.
    int worst = 0, wx = 0, wy = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const TColor c = image.GetPixels(x, y);
            // The reference rows are packed without padding. In a picture 127 wide, pixel (2, 1)
            // starts at (127 + 2) x 3 = byte 387.
            const uint8_t* p = rgb.data() + (size_t(y) * width + x) * 3;
            // TColor holds red in its lowest byte, which lines up with the R, G, B order of the
            // PNG: 0x123456 gives 0x56, 0x34, 0x12. Both sides become int before the subtraction
            // so that a negative difference stays negative for abs.
            for (int ch = 0; ch < 3; ++ch) {
                const int d = std::abs(int((c >> (8 * ch)) & 0xFF) - int(p[ch]));
                // The strict comparison keeps the first pixel that reaches the maximum.
                if (d > worst) worst = d, wx = x, wy = y;
            }
        }
    }
    EXPECT_LE(worst, e.tolerance) << "at (" << wx << ", " << wy << ") against " << e.ref;
#endif
}

// Valid files may still be refused here: the V4 and V5 headers must give the header size message.
// Several variants share one reference, so the bit depth, row order or compression of the file
// must not show in the picture.
TEST(BmpCorpus, GoodFilesMatchTheirReferencesOrAreRefusedForTheirHeader) {
    LUMORA_REQUIRE_TESTDATA();
    const Expect cases[] = {
        Loads("bmpsuite/g/pal1.bmp", "pal1.png"),
        Loads("bmpsuite/g/pal1wb.bmp", "pal1.png"),
        Loads("bmpsuite/g/pal1bg.bmp", "pal1bg.png"),
        Loads("bmpsuite/g/pal4.bmp", "pal4.png"),
        Loads("bmpsuite/g/pal4gs.bmp", "pal4gs.png"),
        Loads("bmpsuite/g/pal4rle.bmp", "pal4.png"),
        Loads("bmpsuite/g/pal8.bmp", "pal8.png"),
        Loads("bmpsuite/g/pal8-0.bmp", "pal8.png"),
        Loads("bmpsuite/g/pal8gs.bmp", "pal8gs.png"),
        Loads("bmpsuite/g/pal8rle.bmp", "pal8.png"),
        Loads("bmpsuite/g/pal8w124.bmp", "pal8w124.png"),
        Loads("bmpsuite/g/pal8w125.bmp", "pal8w125.png"),
        Loads("bmpsuite/g/pal8w126.bmp", "pal8w126.png"),
        Loads("bmpsuite/g/pal8topdown.bmp", "pal8.png"),
        Loads("bmpsuite/g/pal8nonsquare.bmp", "pal8nonsquare-e.png"),
        Loads("bmpsuite/g/pal8os2.bmp", "pal8.png"),
        Fails("bmpsuite/g/pal8v4.bmp", kHeaderSize),
        Fails("bmpsuite/g/pal8v5.bmp", kHeaderSize),
        // The references round 16-bit channels; the reading rule truncates.
        Loads("bmpsuite/g/rgb16.bmp", "rgb16.png", 1),
        Loads("bmpsuite/g/rgb16bfdef.bmp", "rgb16.png", 1),
        Loads("bmpsuite/g/rgb16-565.bmp", "rgb16-565.png", 1),
        Loads("bmpsuite/g/rgb16-565pal.bmp", "rgb16-565.png", 1),
        Loads("bmpsuite/g/rgb24.bmp", "rgb24.png"),
        Loads("bmpsuite/g/rgb24pal.bmp", "rgb24.png"),
        Loads("bmpsuite/g/rgb32.bmp", "rgb24.png"),
        Loads("bmpsuite/g/rgb32bfdef.bmp", "rgb24.png"),
        Loads("bmpsuite/g/rgb32bf.bmp", "rgb24.png"),
        Loads("bmp-extra/g/rgb24-os2v1.bmp", "rgb24.png"),
        Loads("bmp-extra/g/rgb24-topdown.bmp", "rgb24.png"),
        Loads("bmp-extra/g/rgb16-555-topdown.bmp", "rgb16.png", 1),
        Loads("bmp-extra/g/rgb32-bitfields-topdown.bmp", "rgb24.png"),
        Loads("bmp-extra/g/pal1-os2v1.bmp", "pal1.png"),
        Loads("bmp-extra/g/pal4-os2v1.bmp", "pal4.png"),
        Loads("bmp-extra/g/pal1-topdown.bmp", "pal1.png"),
        Loads("bmp-extra/g/pal4-topdown.bmp", "pal4.png"),
    };
    for (const Expect& e : cases) Check(e);

    // Compared with a picture built in memory, so this check holds without libpng as well.
    const TNkDIB one = Load(test::TestDataDir() + "/bmp-extra/g/rgb24-1x1.bmp");
    EXPECT_TRUE(test::SamePixels(test::Flat(1, 1, test::Rgb(255, 0, 0)), one));
    // Load has already converted the image to 24 bits, so the two density values must survive the
    // conversion and not just the reading.
    const TNkDIB nonsquare = Load(test::TestDataDir() + "/bmpsuite/g/pal8nonsquare.bmp");
    EXPECT_EQ(nonsquare.Info().xPelsPerMeter, 2835);  // the file's own values, carried over
    EXPECT_EQ(nonsquare.Info().yPelsPerMeter, 1417);
}

// Settles one outcome for each file whose form is unusual. A change that makes the reader accept
// another header or bit count shows up here as a missing message, and its entry then needs a
// reference.
TEST(BmpCorpus, QuestionableFilesGiveAPictureOrTheirMessage) {
    LUMORA_REQUIRE_TESTDATA();
    const Expect cases[] = {
        Loads("bmpsuite/q/pal1p1.bmp", "pal1p1.png"),
        Fails("bmpsuite/q/pal1huffmsb.bmp", kHeaderSize),
        Fails("bmpsuite/q/pal2.bmp", kBitCout),
        Fails("bmpsuite/q/pal2color.bmp", kBitCout),
        // Skipped pixels take palette entry 0: the "-0" references.
        Loads("bmpsuite/q/pal4rletrns.bmp", "pal4rletrns-0.png"),
        Loads("bmpsuite/q/pal4rlecut.bmp", "pal4rlecut-0.png"),
        Loads("bmpsuite/q/pal8rletrns.bmp", "pal8rletrns-0.png"),
        Loads("bmpsuite/q/pal8rlecut.bmp", "pal8rlecut-0.png"),
        Loads("bmpsuite/q/pal8offs.bmp", "pal8.png"),
        Loads("bmpsuite/q/pal8oversizepal.bmp", "pal8.png"),
        Loads("bmpsuite/q/pal8os2-sz.bmp", "pal8.png"),
        Loads("bmpsuite/q/pal8os2-hs.bmp", "pal8.png"),
        Fails("bmpsuite/q/pal8os2sp.bmp", kOffBits),
        Fails("bmpsuite/q/pal8os2v2.bmp", kHeaderSize),
        Fails("bmpsuite/q/pal8os2v2-sz.bmp", kHeaderSize),
        Fails("bmpsuite/q/pal8os2v2-16.bmp", kHeaderSize),
        Loads("bmpsuite/q/pal8os2v2-40sz.bmp", "pal8.png"),
        Loads("bmpsuite/q/rgb16faketrns.bmp", "rgb16.png", 1),
        // Odd channel widths: the references round where the reading rule truncates.
        Loads("bmpsuite/q/rgb16-231.bmp", "rgb16-231.png", 1),
        Loads("bmpsuite/q/rgb16-3103.bmp", "rgb16-3103.png", 1),
        Fails("bmpsuite/q/rgba16-4444.bmp", kHeaderSize),
        Fails("bmpsuite/q/rgba16-5551.bmp", kHeaderSize),
        Fails("bmpsuite/q/rgba16-1924.bmp", kHeaderSize),
        Loads("bmpsuite/q/rgb24largepal.bmp", "rgb24.png"),
        Fails("bmpsuite/q/rgb24prof.bmp", kHeaderSize),
        Fails("bmpsuite/q/rgb24prof2.bmp", kHeaderSize),
        Fails("bmpsuite/q/rgb24lprof.bmp", kHeaderSize),
        Fails("bmpsuite/q/rgb24jpeg.bmp", kHeaderSize),
        Fails("bmpsuite/q/rgb24png.bmp", kHeaderSize),
        Fails("bmpsuite/q/rgb24rle24.bmp", kHeaderSize),
        Loads("bmpsuite/q/rgb32fakealpha.bmp", "rgb24.png"),
        Loads("bmpsuite/q/rgb32-111110.bmp", "rgb24.png", 1),
        Loads("bmpsuite/q/rgb32-7187.bmp", "rgb32-7187.png", 1),
        Fails("bmpsuite/q/rgb32h52.bmp", kHeaderSize),
        Fails("bmpsuite/q/rgb32-xbgr.bmp", kHeaderSize),
        Fails("bmpsuite/q/rgba32-1.bmp", kHeaderSize),
        Fails("bmpsuite/q/rgba32-2.bmp", kHeaderSize),
        Fails("bmpsuite/q/rgba32-1010102.bmp", kHeaderSize),
        Fails("bmpsuite/q/rgba32-81284.bmp", kHeaderSize),
        Fails("bmpsuite/q/rgba32-61754.bmp", kHeaderSize),
        Fails("bmpsuite/q/rgba32h56.bmp", kHeaderSize),
        Fails("bmpsuite/q/rgba32abf.bmp", kCompression),
        Fails("bmpsuite/q/rgba64.bmp", kBitCout),
        Loads("bmp-extra/q/rgb24-sizeimage-1.bmp", "rgb24.png"),
        Loads("bmp-extra/q/rgb24-trailing-bytes.bmp", "rgb24.png"),
        Loads("bmp-extra/q/rgb32-bitfields-fullwidth-red-mask.bmp", "rgb24.png"),
        Fails("bmpsuite/x/ba-bm.bmp", kNotBmp),
    };
    for (const Expect& e : cases) Check(e);
}

// Damage alone does not mean refusal: files with a wrong density or plane count must still give
// the picture, while the refused ones must name the particular check that stopped them.
TEST(BmpCorpus, BadFilesGiveAPictureOrAClearMessage) {
    LUMORA_REQUIRE_TESTDATA();
    // The index is one less than the number in the text, so rle8[2] is "Bad RLE Data 3".
    const char* rle8[] = {"Convert8BitRLETo8BitRGB: Bad RLE Data 1",
                          "Convert8BitRLETo8BitRGB: Bad RLE Data 2",
                          "Convert8BitRLETo8BitRGB: Bad RLE Data 3"};
    // The 4-bit numbers start at 5, so rle4[0] is "Bad RLE Data 5" and rle4[2] is "Bad RLE Data
    // 7".
    const char* rle4[] = {"Convert4BitRLETo4BitRGB: Bad RLE Data 5",
                          "Convert4BitRLETo4BitRGB: Bad RLE Data 6",
                          "Convert4BitRLETo4BitRGB: Bad RLE Data 7"};
    const Expect cases[] = {
        Fails("bmpsuite/b/badbitcount.bmp", kBitCout),
        Loads("bmpsuite/b/badbitssize.bmp", "pal1.png"),
        Loads("bmpsuite/b/baddens1.bmp", "pal1.png"),
        Loads("bmpsuite/b/baddens2.bmp", "pal1.png"),
        Loads("bmpsuite/b/badfilesize.bmp", "pal1.png"),
        Fails("bmpsuite/b/badheadersize.bmp", kHeaderSize),
        Fails("bmpsuite/b/badpalettesize.bmp", kOffBits),
        Loads("bmpsuite/b/badplanes.bmp", "pal1.png"),
        Fails("bmpsuite/b/badrle.bmp", rle8[0]),
        Fails("bmpsuite/b/badrlebis.bmp", rle8[2]),
        Fails("bmpsuite/b/badrleter.bmp", rle8[2]),
        Fails("bmpsuite/b/badrle4.bmp", rle4[0]),
        Fails("bmpsuite/b/badrle4bis.bmp", rle4[2]),
        Fails("bmpsuite/b/badrle4ter.bmp", rle4[2]),
        Fails("bmpsuite/b/badwidth.bmp", kSize),
        LoadsUnchecked("bmpsuite/b/pal8badindex.bmp"),
        Fails("bmpsuite/b/reallybig.bmp", kTooLargeMessage),
        Fails("bmpsuite/b/rgb16-880.bmp", kMasks),
        Loads("bmpsuite/b/rletopdown.bmp", "pal8.png"),
        Fails("bmpsuite/b/shortfile.bmp", kReadError),
        Fails("bmp-extra/b/offbits-past-eof.bmp", kReadError),
        Fails("bmp-extra/b/offbits-wraps-32bit.bmp", kReadError),
        Fails("bmp-extra/b/offbits-inside-palette.bmp", kOffBits),
        Fails("bmp-extra/b/height-intmin.bmp", kTooLargeMessage),
        Fails("bmp-extra/b/width-zero.bmp", kSize),
        Fails("bmp-extra/b/height-zero.bmp", kSize),
        Fails("bmp-extra/b/width-intmax-24bpp.bmp", kTooLargeMessage),
        Fails("bmp-extra/b/rowsize-wraps-32bpp.bmp", kTooLargeMessage),
        Fails("bmp-extra/b/pixelcount-wraps-24bpp.bmp", kTooLargeMessage),
        // Above the pixel cap, which is checked before the file length.
        Fails("bmp-extra/b/huge-dims-short-data.bmp", kTooLargeMessage),
        Fails("bmp-extra/b/os2v1-huge-dims.bmp", kTooLargeMessage),
        Fails("bmp-extra/b/os2v1-bpp16.bmp", kBitCount),
        Fails("bmp-extra/b/bitfields-zero-masks-32bpp.bmp", kMasks),
        Fails("bmp-extra/b/bitfields-with-bpp24.bmp", "TNkInternalDIB.GetPixelFormat: Invalid DIB(24Bit)"),
        Fails("bmp-extra/b/rle4-with-bpp8.bmp", "TNkInternalDIB.GetPixelFormat: Invalid DIB(8Bit)"),
        Fails("bmp-extra/b/rle8-with-bpp4.bmp", "TNkInternalDIB.GetPixelFormat: Invalid DIB(4Bit)"),
        Fails("bmp-extra/b/rle8-with-bpp1.bmp", "TNkInternalDIB.GetPixelFormat: Invalid DIB(1Bit)"),
        Fails("bmp-extra/b/compression-unknown-bpp8.bmp", "TNkInternalDIB.GetPixelFormat: Invalid DIB(8Bit)"),
        Fails("bmp-extra/b/headersize-huge.bmp", kHeaderSize),
        Fails("bmp-extra/b/headersize-8.bmp", kHeaderSize),
        Fails("bmp-extra/b/bitcount-zero.bmp", kBitCout),
        Fails("bmp-extra/b/clrused-wraps-1bpp.bmp", kOffBits),
        Fails("bmp-extra/b/palette-truncated.bmp", kReadError),
        Fails("bmp-extra/b/header-truncated.bmp", kReadError),
        Fails("bmp-extra/b/signature-only.bmp", kReadError),
        Fails("bmp-extra/b/empty.bmp", kReadError),
        Fails("bmp-extra/b/rle8-absolute-overrun-lastrow.bmp", rle8[1]),
        Fails("bmp-extra/b/rle8-extra-eol-then-run.bmp", rle8[2]),
        Fails("bmp-extra/b/rle8-delta-far.bmp", rle8[2]),
        Fails("bmp-extra/b/rle8-bfsize-past-eof.bmp", kReadError),
        Fails("bmp-extra/b/rle8-bfsize-below-offbits.bmp", kReadError),
        Fails("bmp-extra/b/rle4-absolute-overrun-lastrow.bmp", rle4[1]),
    };
    for (const Expect& e : cases) Check(e);

    // Indices past a short table read black, never memory beyond it.
    const TNkDIB outOfRange = Load(test::TestDataDir() + "/bmp-extra/b/pal4-index-out-of-range.bmp");
    // Each comparison adds 1 for a black pixel and 0 for any other.
    int black = 0;
    for (int y = 0; y < outOfRange.Height(); ++y) {
        for (int x = 0; x < outOfRange.Width(); ++x) black += outOfRange.GetPixels(x, y) == 0;
    }
    // One black pixel is enough; the positions of the bad indices are not pinned down here.
    EXPECT_GT(black, 0);
    // A stream without end-of-bitmap: the rows it holds are decoded, the rest is entry 0.
    const TNkDIB cut = Load(test::TestDataDir() + "/bmp-extra/b/rle8-no-eob-truncated.bmp");
    // The complete file serves as the reference for the rows that the cut one still holds.
    const TNkDIB whole = Load(test::TestDataDir() + "/bmpsuite/g/pal8rle.bmp");
    // RLE rows are stored from the bottom up, so the part that survives the cut is the lower half,
    // y 32 to 63, and the upper half is never reached by the decoder.
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 127; ++x) {
            // At y = 32 the pixel must equal the complete picture; at y = 31 it must be palette
            // entry 0. The table is read after Load has converted the image, so conversion has to
            // leave it in place.
            const TColor expected = y >= 32 ? whole.GetPixels(x, y) : cut.Palette()[0];
            // ASSERT stops at the first wrong pixel; otherwise a broken decoder could report up to
            // 127 x 64 = 8128 failures.
            ASSERT_EQ(cut.GetPixels(x, y), expected) << "at (" << x << ", " << y << ")";
        }
    }
}

// The .dib suffix sends these files through ReadDibBlock, yet the pictures are held to the same
// references as the BMP files. Header and bit count refusals have messages of their own: an
// oversized header is kBadBlock here and kHeaderSize for a file. Size, mask and read errors are
// expected under the same constants in both.
TEST(DibCorpus, BlocksGiveTheirPictureOrMessage) {
    LUMORA_REQUIRE_TESTDATA();
    const Expect cases[] = {
        Loads("dib/g/rgb24.dib", "rgb24.png"),
        Loads("dib/g/rgb24-topdown.dib", "rgb24.png"),
        Loads("dib/g/rgb24-slack.dib", "rgb24.png"),
        Loads("dib/g/rgb32-bitfields.dib", "rgb24.png"),
        Loads("dib/g/rgb32-bi_rgb.dib", "rgb24.png"),
        Loads("dib/g/rgb16-565-bitfields.dib", "rgb16-565.png", 1),
        Loads("dib/g/pal8.dib", "pal8.png"),
        Loads("dib/g/pal8-clrused0.dib", "pal8.png"),
        Loads("dib/g/pal8-rle8.dib", "pal8.png"),
        Loads("dib/g/pal4-rle4.dib", "pal4.png"),
        Loads("dib/g/pal1-os2core.dib", "pal1.png"),
        Fails("dib/q/rgb32-v5-bitfields.dib", kBadBlock),
        Fails("dib/q/rgb32-v5-bitfields-repeated-masks.dib", kBadBlock),
        Fails("dib/b/truncated-pixels.dib", kReadError),
        Fails("dib/b/header-only.dib", kReadError),
        Fails("dib/b/bitfields-masks-missing.dib", kReadError),
        Fails("dib/b/bitfields-zero-masks.dib", kMasks),
        Fails("dib/b/height-zero.dib", kSize),
        Fails("dib/b/bitcount-2.dib", kBadBlockBits),
        Fails("dib/b/huge-dims.dib", kTooLargeMessage),
        Fails("dib/b/headersize-huge.dib", kBadBlock),
    };
    for (const Expect& e : cases) Check(e);
}

}  // namespace
}  // namespace lumora
