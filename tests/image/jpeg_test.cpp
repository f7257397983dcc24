// SPDX-License-Identifier: MIT
#include "image/jpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/imagefile.h"
#include "support/test_support.h"

// jpeglib.h needs FILE and size_t declared first.
#include <cstdio>
#include <jpeglib.h>

namespace lumora {
namespace {

using test::Rgb;
using Bytes = std::vector<uint8_t>;

std::string JpegData(const std::string& relative) {
    return test::TestDataDir() + "/jpeg/" + relative;
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Binary PPM (P6) or PGM (P5) with maxval 255, as a 24-bit image.
TNkDIB ReadPnm(const std::string& path) {
    const Bytes b = ReadBytes(path);
    size_t pos = 2;
    auto number = [&] {
        while (pos < b.size() && (std::isspace(b[pos]) || b[pos] == '#')) {
            if (b[pos] == '#') {
                while (pos < b.size() && b[pos] != '\n') ++pos;
            } else {
                ++pos;
            }
        }
        int v = 0;
        while (pos < b.size() && std::isdigit(b[pos])) v = v * 10 + (b[pos++] - '0');
        return v;
    };
    const bool grey = b.at(1) == '5';
    const int w = number(), h = number();
    number();  // maxval
    ++pos;     // the single blank before the samples
    const int channels = grey ? 1 : 3;
    EXPECT_EQ(b.size(), pos + size_t(w) * h * channels) << path;
    TNkDIB image = TNkDIB::Make24(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &b[pos + (size_t(y) * w + x) * channels];
            image.SetPixels(x, y, grey ? Rgb(p[0], p[0], p[0]) : Rgb(p[0], p[1], p[2]));
        }
    }
    return image;
}

int MaxChannelDifference(const TNkDIB& a, const TNkDIB& b) {
    int worst = 0;
    for (int y = 0; y < a.Height(); ++y) {
        for (int x = 0; x < 3 * a.Width(); ++x) {
            worst = std::max(worst, std::abs(a.Row(y)[x] - b.Row(y)[x]));
        }
    }
    return worst;
}

TNkDIB Decode(const Bytes& bytes) { return DecodeJpeg(bytes.data(), bytes.size()); }

Bytes Encode(const TNkDIB& image, int quality) {
    VectorSink sink;
    EncodeJpeg(image, quality, sink);
    return sink.bytes;
}

std::string DecodeError(const Bytes& bytes) {
    try {
        Decode(bytes);
    } catch (const LumoraError& e) {
        return e.what();
    }
    return "(no error)";
}

// ---- the corpus ----

struct CorpusCase {
    const char* file;
    const char* reference;
    int sourceTolerance;  // against testorig.ppm, the picture the file was made from; -1: none
};

TEST(JpegDecode, CorpusEqualsReferenceDecodes) {
    LUMORA_REQUIRE_TESTDATA();
    const CorpusCase cases[] = {
        {"libjpeg-turbo/testorig.jpg", "ref/testorig.decoded.ppm", 3},
        {"libjpeg-turbo/testimgint.jpg", "ref/testimgint.decoded.ppm", -1},
        {"libjpeg-turbo/testimgari.jpg", "ref/testimgint.decoded.ppm", -1},
        {"libjpeg-turbo/testimgp.jpg", "ref/testimgint.decoded.ppm", -1},
        {"libjpeg-turbo/testimggray.jpg", "ref/testimggray.decoded.pgm", -1},
        {"made/gray.jpg", "ref/gray.decoded.pgm", -1},
        {"made/progressive.jpg", "ref/progressive.decoded.ppm", -1},
        {"made/truncated-60pct.jpg", "ref/truncated-60pct.decoded.ppm", -1},
        {"made/truncated-60pct-progressive.jpg", "ref/truncated-60pct-progressive.decoded.ppm",
         -1},
        {"made/1x1.jpg", "ref/1x1.decoded.ppm", -1},
        // Inverted CMYK and YCCK come out as RGB, close to the picture they were made from.
        {"made/cmyk-pillow.jpg", "ref/cmyk-pillow.decoded.ppm", 12},
        {"made/cmyk-ycck-imagemagick.jpg", "ref/cmyk-ycck-imagemagick.decoded.ppm", 16},
    };
    const TNkDIB source = ReadPnm(JpegData("libjpeg-turbo/testorig.ppm"));
    for (const CorpusCase& c : cases) {
        SCOPED_TRACE(c.file);
        const TNkDIB image = LoadJpegFile(JpegData(c.file));
        EXPECT_EQ(image.BitCount(), 24);
        EXPECT_EQ(image.Info(), DibHeaderInfo{});  // 3780 ppm whatever the file says
        EXPECT_TRUE(test::SamePixels(ReadPnm(JpegData(c.reference)), image));
        if (c.sourceTolerance >= 0) {
            EXPECT_LE(MaxChannelDifference(source, image), c.sourceTolerance);
        }
    }
}

TEST(JpegDecode, OnePixelFile) {
    LUMORA_REQUIRE_TESTDATA();
    const TNkDIB image = LoadImageFile(JpegData("made/1x1.jpg"));
    ASSERT_EQ(image.Width(), 1);
    ASSERT_EQ(image.Height(), 1);
    EXPECT_EQ(image.GetPixels(0, 0), Rgb(51, 103, 153));
    // The row's padding byte is defined too: the BMP writer copies whole rows.
    EXPECT_EQ(image.Row(0)[3], 0);
}

TEST(JpegDecode, BadFilesFailWithLibraryMessageNumber) {
    LUMORA_REQUIRE_TESTDATA();
    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {"libjpeg-turbo/testorig12.jpg", "JPEG エラー #15"},  // 12-bit samples
        {"made/empty.jpg", "JPEG エラー #42"},
        {"made/bmp-renamed.jpg", "JPEG エラー #53"},  // not a JPEG at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        try {
            LoadImageFile(JpegData(c.file));
            ADD_FAILURE() << "loaded";
        } catch (const LumoraError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// Width and height in the first SOF segment replaced: header checks happen before any
// pixel memory is taken.
Bytes WithFrameSize(Bytes jpeg, int width, int height) {
    size_t pos = 2;
    while (pos + 9 < jpeg.size()) {
        EXPECT_EQ(jpeg[pos], 0xFF);
        const uint8_t marker = jpeg[pos + 1];
        if (marker >= 0xC0 && marker <= 0xC2) {
            jpeg[pos + 5] = uint8_t(height >> 8);
            jpeg[pos + 6] = uint8_t(height);
            jpeg[pos + 7] = uint8_t(width >> 8);
            jpeg[pos + 8] = uint8_t(width);
            return jpeg;
        }
        pos += 2 + (jpeg[pos + 2] << 8 | jpeg[pos + 3]);
    }
    ADD_FAILURE() << "no SOF segment";
    return jpeg;
}

TEST(JpegDecode, RefusesImagesAboveThePixelCap) {
    const Bytes jpeg = Encode(test::RandomImage(17, 9, 1), 90);
    EXPECT_EQ(DecodeError(WithFrameSize(jpeg, 65500, 65500)), kTooLargeMessage);
    // The cap is inclusive.
    EXPECT_EQ(DecodeJpeg(jpeg.data(), jpeg.size(), 17 * 9).Width(), 17);
    EXPECT_THROW(DecodeJpeg(jpeg.data(), jpeg.size(), 17 * 9 - 1), LumoraError);
}

// ---- bounds on hostile files ----

// A progressive (or multi-scan) file made by libjpeg from a scan script; `components`
// 1 is greyscale, 3 is YCbCr with the luma sampled `lumaSampling` times per chroma
// sample in each direction.
Bytes EncodeScans(int width, int height, int components, int lumaSampling,
                  const std::vector<jpeg_scan_info>& script) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = lumaSampling;
    if (script.empty()) {
        jpeg_simple_progression(&c);
    } else {
        c.scan_info = script.data();
        c.num_scans = int(script.size());
    }
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(width) * components);
    for (int y = 0; y < height; ++y) {
        for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i * 37 + y * 11);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    Bytes bytes(out, out + size);
    std::free(out);
    jpeg_destroy_compress(&c);
    return bytes;
}

// The file with its last scan repeated: libjpeg only warns about the repeats, so
// without a bound it decodes every one of them.
Bytes WithLastScanRepeated(const Bytes& file, int repeats) {
    size_t lastScan = 0;
    for (size_t i = 0; i + 1 < file.size(); ++i) {
        if (file[i] == 0xFF && file[i + 1] == 0xDA) lastScan = i;
    }
    EXPECT_GT(lastScan, 0u);
    EXPECT_EQ(file.back(), 0xD9);
    const Bytes scan(file.begin() + lastScan, file.end() - 2);
    Bytes out(file.begin(), file.end() - 2);
    for (int i = 0; i < repeats; ++i) out.insert(out.end(), scan.begin(), scan.end());
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

// Every coefficient of a greyscale picture in its own scans, refined bit by bit: 704
// valid scans, the most a file can have, each a pass over every block.
std::vector<jpeg_scan_info> BitByBitScript() {
    std::vector<jpeg_scan_info> script;
    for (int k = 0; k < 64; ++k) script.push_back({1, {0}, k, k, 0, 10});
    for (int al = 9; al >= 0; --al) {
        for (int k = 0; k < 64; ++k) script.push_back({1, {0}, k, k, al + 1, al});
    }
    return script;
}

// Luma at 4 x 4 per chroma sample ends with a one-coefficient chroma scan: the cheapest
// scan there is, which only the scan count stops.
std::vector<jpeg_scan_info> CheapLastScanScript() {
    return {{1, {0}, 0, 0, 0, 0},  {1, {1}, 0, 0, 0, 0},  {1, {2}, 0, 0, 0, 0},
            {1, {0}, 1, 63, 0, 0}, {1, {2}, 1, 63, 0, 0}, {1, {1}, 2, 63, 0, 0},
            {1, {1}, 1, 1, 0, 0}};
}

TEST(JpegDecode, BoundsTheScansWorkAndMemory) {
    const Bytes standard = EncodeScans(64, 48, 3, 2, {});
    const Bytes cheap = EncodeScans(64, 64, 3, 4, CheapLastScanScript());
    const struct {
        const char* what;
        Bytes file;
        const char* message;
    } cases[] = {
        {"standard progression", standard, "(no error)"},
        {"its full-range last scan 10 more times", WithLastScanRepeated(standard, 10), "(no error)"},
        {"... and 30 more times", WithLastScanRepeated(standard, 30), kTooMuchWorkMessage},
        {"704 valid scans", EncodeScans(40, 24, 1, 1, BitByBitScript()), kTooMuchWorkMessage},
        {"cheap scan 400 more times", WithLastScanRepeated(cheap, 400), "(no error)"},
        {"cheap scan 1000 more times", WithLastScanRepeated(cheap, 1000), kTooManyScansMessage},
        // The whole coefficient array of a huge progressive picture is refused before it
        // is allocated; a baseline one needs no such array.
        {"16384 x 16384 progressive", WithFrameSize(standard, 16384, 16384), kTooMuchMemoryMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DecodeError(c.file), c.message);
    }
}

// The file `photo` with `segments` empty 64 KiB segments of `marker` after its SOI and
// `tail` bytes after its end, written sparse: gigabytes cost no disk.
void WritePadded(const std::string& path, const Bytes& photo, uint8_t marker, int segments,
                 uint64_t tail) {
    std::filesystem::remove(path);
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
    constexpr uint64_t kSegment = 2 + 0xFFFF;
    out.write(reinterpret_cast<const char*>(photo.data()), 2);
    for (int i = 0; i < segments; ++i) {
        const char header[4] = {char(0xFF), char(marker), char(0xFF), char(0xFF)};
        out.seekp(std::streamoff(2 + kSegment * i));
        out.write(header, 4);
    }
    out.seekp(std::streamoff(2 + kSegment * segments));
    out.write(reinterpret_cast<const char*>(photo.data() + 2), std::streamsize(photo.size() - 2));
    out.close();
    std::filesystem::resize_file(path, std::filesystem::file_size(path) + tail);
}

unsigned long long BytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    unsigned long long value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return 0;
}

TEST(JpegDecode, FilesAreReadOnlyAsFarAsTheDecoderNeeds) {
    // Padding the decoder skips (comments, foreign APP1 segments, bytes after the end)
    // is never read: a padded file costs what the picture costs.
    const TNkDIB picture = test::RandomImage(64, 48, 5);
    const Bytes photo = Encode(picture, 90);
    const TNkDIB expected = Decode(photo);
    const struct {
        const char* what;
        uint8_t marker;
        int segments;
        uint64_t tail;
    } cases[] = {
        {"4 GiB after the end", 0xFE, 0, 4ull << 30},
        {"4096 comments of 64 KiB", 0xFE, 4096, 0},
        {"4096 empty APP1 segments", 0xE1, 4096, 0},
    };
    const std::string path = test::ScratchDir() + "/padded.jpg";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WritePadded(path, photo, c.marker, c.segments, c.tail);
        const unsigned long long before = BytesReadSoFar();
        const TNkDIB image = LoadJpegFile(path);
        EXPECT_LT(BytesReadSoFar() - before, 4u << 20);
        EXPECT_TRUE(test::SamePixels(expected, image));
    }
}

// ---- encoding ----

TEST(JpegEncode, MatchesGoldenBytes) {
    LUMORA_REQUIRE_TESTDATA();
    const TNkDIB picture = ReadPnm(JpegData("libjpeg-turbo/testorig.ppm"));
    const struct {
        int quality;
        const char* golden;
    } cases[] = {
        {1, "made/encode-baseline-q1.jpg"},    {75, "made/encode-baseline-q75.jpg"},
        {90, "made/encode-baseline-q90.jpg"},  {100, "made/encode-baseline-q100.jpg"},
        {0, "made/encode-baseline-q1.jpg"},    // the encoder's scale starts at 1
        {-5, "made/encode-baseline-q1.jpg"},   {255, "made/encode-baseline-q100.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quality);
        EXPECT_TRUE(Encode(picture, c.quality) == ReadBytes(JpegData(c.golden)));
    }
}

TEST(JpegEncode, SaveImageFileWritesTheEncodedBytesOnly) {
    LUMORA_REQUIRE_TESTDATA();
    const TNkDIB picture = ReadPnm(JpegData("libjpeg-turbo/testorig.ppm"));
    const std::string dir = test::ScratchDir();
    SaveImageFile(picture, dir + "/out.JPEG", 75);
    EXPECT_TRUE(ReadBytes(dir + "/out.JPEG") == ReadBytes(JpegData("made/encode-baseline-q75.jpg")));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

TEST(JpegEncode, StartUpImageSavesAsOneBlackPixel) {
    const TNkDIB image = Decode(Encode(TNkDIB(), 90));
    ASSERT_EQ(image.Width(), 1);
    ASSERT_EQ(image.Height(), 1);
    EXPECT_EQ(image.GetPixels(0, 0), Rgb(0, 0, 0));
}

TEST(JpegEncode, LibraryErrorsUseItsMessageNumber) {
    // Wider than the format allows: libjpeg's "image too big", number 41.
    VectorSink sink;
    try {
        EncodeJpeg(TNkDIB::Make24(65501, 1), 90, sink);
        ADD_FAILURE() << "encoded";
    } catch (const LumoraError& e) {
        EXPECT_STREQ(e.what(), "JPEG エラー #41");
    }
}

// Fails on the n-th write (1-based), as a full disk would.
class FailingSink final : public ByteSink {
public:
    explicit FailingSink(int failAt) : failAt_(failAt) {}
    void Write(const void*, size_t) override {
        if (++writes_ == failAt_) throw LumoraError("ストリームへの書き込みエラー");
    }

private:
    int failAt_;
    int writes_ = 0;
};

TEST(JpegEncode, SinkErrorsComeThroughUnchanged) {
    // Noise at quality 100 fills several output chunks: fail in the middle and at the
    // final flush.
    const TNkDIB noise = test::RandomImage(300, 300, 7);
    const size_t size = Encode(noise, 100).size();
    ASSERT_GT(size, 2 * 64 * 1024u);
    for (int failAt : {1, 2, int(size / (64 * 1024)) + 1}) {
        SCOPED_TRACE(failAt);
        FailingSink sink(failAt);
        try {
            EncodeJpeg(noise, 100, sink);
            ADD_FAILURE() << "no error";
        } catch (const LumoraError& e) {
            EXPECT_STREQ(e.what(), "ストリームへの書き込みエラー");
        }
    }
}

// ---- EXIF orientation ----

// An APP1 EXIF segment holding one IFD0 entry: orientation as a SHORT.
Bytes ExifSegment(int orientation, bool bigEndian) {
    Bytes tiff = bigEndian ? Bytes{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0,
                                   1, 0, uint8_t(orientation), 0, 0, 0, 0, 0, 0}
                           : Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0,
                                   0, 0, uint8_t(orientation), 0, 0, 0, 0, 0, 0, 0};
    Bytes segment = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    for (uint8_t b : tiff) segment.push_back(b);
    segment[2] = uint8_t((segment.size() - 2) >> 8);
    segment[3] = uint8_t(segment.size() - 2);
    return segment;
}

Bytes WithExif(Bytes jpeg, int orientation, bool bigEndian = false) {
    const Bytes segment = ExifSegment(orientation, bigEndian);
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());  // right after SOI
    return jpeg;
}

TEST(JpegExif, OrientationParser) {
    auto payloadOf = [](const Bytes& segment) { return Bytes(segment.begin() + 4, segment.end()); };
    auto parse = [](const Bytes& p) { return ExifOrientation(p.data(), p.size()); };
    for (int o = 1; o <= 8; ++o) {
        EXPECT_EQ(parse(payloadOf(ExifSegment(o, false))), o);
        EXPECT_EQ(parse(payloadOf(ExifSegment(o, true))), o);
    }
    const Bytes good = payloadOf(ExifSegment(6, false));
    // Each damaged copy must read as "no orientation" (1), never past its end.
    struct Damage {
        const char* what;
        size_t offset;
        uint8_t value;
    };
    const Damage damages[] = {
        {"not Exif", 0, 'X'},          {"byte order", 6, 'X'},
        {"TIFF magic", 8, 43},         {"IFD offset past end", 10, 200},
        {"IFD offset huge", 13, 0xFF}, {"no entries", 14, 0},
        {"other tag", 16, 0x13},
        {"type LONG", 18, 4},          {"count zero", 20, 0},
        {"value 0", 24, 0},            {"value 9", 24, 9},
    };
    for (const Damage& d : damages) {
        Bytes p = good;
        p[d.offset] = d.value;
        EXPECT_EQ(parse(p), 1) << d.what;
    }
    for (size_t cut = 0; cut < good.size(); ++cut) {
        // A copy of exactly `cut` bytes, so a sanitizer sees any read past it.
        std::vector<uint8_t> p(good.begin(), good.begin() + cut);
        const int o = ExifOrientation(p.data(), p.size());
        EXPECT_EQ(o, cut >= 28 ? 6 : 1) << cut;
    }
    EXPECT_EQ(ExifOrientation(nullptr, 0), 1);
}

// A 3 x 2 grid of 16 x 16 blocks (whole MCUs, so the colours survive compression):
//   R G B
//   C M Y
TNkDIB Grid() {
    const TColor colours[6] = {Rgb(230, 20, 20), Rgb(20, 230, 20), Rgb(20, 20, 230),
                               Rgb(20, 230, 230), Rgb(230, 20, 230), Rgb(230, 230, 20)};
    TNkDIB image = TNkDIB::Make24(48, 32);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 48; ++x) image.SetPixels(x, y, colours[(y / 16) * 3 + x / 16]);
    }
    return image;
}

TEST(JpegExif, LoadsUpright) {
    // The grid as it must appear, worked out per orientation (rows top first).
    const struct {
        int orientation;
        int columns;
        const char* layout;
    } cases[] = {
        {1, 3, "RGB" "CMY"},  {2, 3, "BGR" "YMC"},  {3, 3, "YMC" "BGR"},  {4, 3, "CMY" "RGB"},
        {5, 2, "RC" "GM" "BY"}, {6, 2, "CR" "MG" "YB"}, {7, 2, "YB" "MG" "CR"},
        {8, 2, "BY" "GM" "RC"},
    };
    const std::string names = "RGBCMY";
    const TNkDIB grid = Grid();
    const Bytes plain = Encode(grid, 100);
    for (const auto& c : cases) {
        for (bool bigEndian : {false, true}) {
            SCOPED_TRACE(testing::Message() << "orientation " << c.orientation
                                            << (bigEndian ? " MM" : " II"));
            const TNkDIB image = Decode(WithExif(plain, c.orientation, bigEndian));
            ASSERT_EQ(image.Width(), 16 * c.columns);
            ASSERT_EQ(image.Height(), 16 * (6 / c.columns));
            for (int i = 0; i < 6; ++i) {
                const int at = int(names.find(c.layout[i]));
                const TColor want = grid.GetPixels(16 * (at % 3) + 8, 16 * (at / 3) + 8);
                const TColor got = image.GetPixels(16 * (i % c.columns) + 8, 16 * (i / c.columns) + 8);
                for (int shift : {0, 8, 16}) {
                    EXPECT_NEAR(int(got >> shift & 0xFF), int(want >> shift & 0xFF), 6)
                        << "block " << i << " should be " << c.layout[i];
                }
            }
        }
    }
}

// Where the upright pixel (x, y) comes from in the stored sw x sh picture.
TColor StoredPixelFor(const TNkDIB& s, int orientation, int x, int y) {
    const int sw = s.Width(), sh = s.Height();
    switch (orientation) {
        case 2: return s.GetPixels(sw - 1 - x, y);
        case 3: return s.GetPixels(sw - 1 - x, sh - 1 - y);
        case 4: return s.GetPixels(x, sh - 1 - y);
        case 5: return s.GetPixels(y, x);
        case 6: return s.GetPixels(y, sh - 1 - x);
        case 7: return s.GetPixels(sw - 1 - y, sh - 1 - x);
        case 8: return s.GetPixels(sw - 1 - y, x);
        default: return s.GetPixels(x, y);
    }
}

TEST(JpegExif, EveryOrientationMovesEveryPixelExactly) {
    // Odd sizes taller than one decoding strip, colour and CMYK files alike.
    std::vector<Bytes> files = {Encode(test::RandomImage(71, 45, 3), 90)};
    if (!test::TestDataDir().empty()) files.push_back(ReadBytes(JpegData("made/cmyk-pillow.jpg")));
    for (const Bytes& file : files) {
        const TNkDIB stored = Decode(file);
        for (int o = 1; o <= 8; ++o) {
            SCOPED_TRACE(testing::Message() << "orientation " << o << ", " << stored.Width() << "x"
                                            << stored.Height());
            const TNkDIB image = Decode(WithExif(file, o));
            const bool swapped = o >= 5;
            TNkDIB expected = TNkDIB::Make24(swapped ? stored.Height() : stored.Width(),
                                             swapped ? stored.Width() : stored.Height());
            for (int y = 0; y < expected.Height(); ++y) {
                for (int x = 0; x < expected.Width(); ++x) {
                    expected.SetPixels(x, y, StoredPixelFor(stored, o, x, y));
                }
            }
            EXPECT_TRUE(test::SamePixels(expected, image));
            for (int y = 0; y < image.Height(); ++y) {
                const size_t used = 3 * size_t(image.Width());
                for (size_t i = used; i < image.Stride(); ++i) ASSERT_EQ(image.Row(y)[i], 0);
            }
        }
    }
}

TEST(JpegExif, SavingWritesNoExif) {
    const TNkDIB upright = Decode(WithExif(Encode(Grid(), 90), 6));
    const Bytes saved = Encode(upright, 90);
    // SOI then JFIF's APP0, and no APP1 anywhere in the headers.
    ASSERT_GE(saved.size(), 4u);
    EXPECT_EQ(saved[3], 0xE0);
    size_t pos = 2;
    while (pos + 4 < saved.size() && saved[pos + 1] != 0xDA) {
        EXPECT_NE(saved[pos + 1], 0xE1);
        pos += 2 + (saved[pos + 2] << 8 | saved[pos + 3]);
    }
    EXPECT_EQ(Decode(saved).Width(), upright.Width());
}

}  // namespace
}  // namespace lumora
