// SPDX-License-Identifier: MIT
// lumora-fx's further readers (WebP, TIFF, HEIF, AVIF) against each format's own Debian
// tools on the same files, and against hostile files. Each part runs where the build has
// the format and the tools are installed.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "cli/formats.h"
#include "image/codecs.h"
#include "image/error.h"
#include "image/png.h"
#include "support/test_support.h"

#ifdef LUMORA_HAVE_TIFF
#include <tiffio.h>

#include "image/tiff.h"
#endif
#ifdef LUMORA_HAVE_WEBP
#include "image/webp.h"
#endif
#ifdef LUMORA_HAVE_HEIF
#include "image/heif.h"
#endif

namespace lumora {
namespace {

using test::CliResult;
using test::FileBytesOf;
using test::RunShell;
using test::SamePixels;
using test::ShellQuote;

bool HaveTools(std::initializer_list<const char*> tools) {
    for (const char* tool : tools) {
        if (RunShell(std::string("command -v ") + tool + " >/dev/null 2>&1").status != 0) return false;
    }
    return true;
}

// The process's address space now, for a limit a little above it.
[[maybe_unused]] size_t AddressSpaceInUse() {  // unused where ASan owns the address space
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        size_t kib = 0;
        if (key == "VmSize:" && status >> kib) return kib * 1024;
    }
    return 0;
}

std::vector<uint8_t> BytesOf(const std::string& path) {
    const std::string b = FileBytesOf(path);
    return std::vector<uint8_t>(b.begin(), b.end());
}

TNkDIB Decode(const std::string& path, Metadata* meta = nullptr) {
    return DecodeByContent(BytesOf(path), {nullptr, nullptr, meta});
}

// A binary PPM (P6) or PAM (P7, RGB_ALPHA) at 8 bits; alpha laid over white as every
// reader does it.
TNkDIB ReadNetpbm(const std::string& path) {
    const std::string bytes = FileBytesOf(path);
    size_t at = 0;
    auto token = [&]() {
        while (at < bytes.size() && (isspace(static_cast<unsigned char>(bytes[at])) || bytes[at] == '#')) {
            if (bytes[at] == '#') at = bytes.find('\n', at);
            ++at;
        }
        const size_t start = at;
        while (at < bytes.size() && !isspace(static_cast<unsigned char>(bytes[at]))) ++at;
        return bytes.substr(start, at - start);
    };
    const std::string magic = token();
    int width = 0, height = 0, channels = 3;
    if (magic == "P6") {
        width = std::stoi(token());
        height = std::stoi(token());
        token();  // maxval 255
    } else {
        for (std::string t = token(); t != "ENDHDR" && !t.empty(); t = token()) {
            if (t == "WIDTH") width = std::stoi(token());
            if (t == "HEIGHT") height = std::stoi(token());
            if (t == "DEPTH") channels = std::stoi(token());
        }
    }
    ++at;
    TNkDIB image = TNkDIB::Make24(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at + (size_t(y) * width + x) * channels);
            const unsigned a = channels == 4 ? p[3] : 255;
            auto over = [&](unsigned c) { return int((c * a + 255 * (255 - a) + 127) / 255); };
            image.SetPixels(x, y, test::Rgb(over(p[0]), over(p[1]), over(p[2])));
        }
    }
    return image;
}

// The scratch folder with the base pictures the tools start from: a photo-like RGB
// picture (odd size) as PNG and PPM, and a copy with a transparency ramp as RGBA PNG.
class Formats : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test::ScratchDir();
        VectorSink png;
        EncodePng(test::RandomImage(37, 23, 5), png);
        test::WriteBytes(Path("base.png"), std::string(png.bytes.begin(), png.bytes.end()));
        ASSERT_EQ(test::RunFxBinary({Path("base.png"), Path("base.bmp")}).status, 0);
        std::string ppm = "P6\n37 23\n255\n";
        const TNkDIB base = test::RandomImage(37, 23, 5);
        for (int y = 0; y < 23; ++y) {
            for (int x = 0; x < 37; ++x) {
                const TColor c = base.GetPixels(x, y);
                ppm += {char(c & 0xFF), char(c >> 8 & 0xFF), char(c >> 16 & 0xFF)};
            }
        }
        test::WriteBytes(Path("base.ppm"), ppm);
        std::string pam = "P7\nWIDTH 37\nHEIGHT 23\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
        for (int y = 0; y < 23; ++y) {
            for (int x = 0; x < 37; ++x) {
                const TColor c = base.GetPixels(x, y);
                pam += {char(c & 0xFF), char(c >> 8 & 0xFF), char(c >> 16 & 0xFF), char(x * 7)};
            }
        }
        test::WriteBytes(Path("alpha.pam"), pam);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    // Runs a sh script in the scratch folder; fails the test when it fails.
    void Sh(const std::string& script) const {
        const CliResult r = RunShell("cd " + ShellQuote(dir_) + " && " + script);
        ASSERT_EQ(r.status, 0) << script << "\n" << r.err;
    }

    std::string dir_;
};

struct ToolCase {
    const char* name;
    const char* make;       // sh: makes FILE from the base pictures
    const char* reference;  // sh: decodes FILE with the format's own tool into REF
    const char* refName;    // the reference file's name (.ppm/.pam, or .png)
};

void CompareWithTool(const std::string& dir, const ToolCase& c) {
    SCOPED_TRACE(c.name);
    const std::string file = std::string(c.name);
    auto expand = [&](std::string s) {
        for (size_t at; (at = s.find("FILE")) != std::string::npos;) s.replace(at, 4, file);
        for (size_t at; (at = s.find("REF")) != std::string::npos;) s.replace(at, 3, c.refName);
        return s;
    };
    const CliResult made = RunShell("cd " + ShellQuote(dir) + " && " + expand(c.make) + " >/dev/null 2>&1 && " +
                                    expand(c.reference) + " >/dev/null 2>&1");
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string ref = dir + "/" + c.refName;
    const bool png = std::string(c.refName).ends_with(".png");
    const TNkDIB expected = png ? DecodePng(BytesOf(ref).data(), BytesOf(ref).size()) : ReadNetpbm(ref);
    EXPECT_TRUE(SamePixels(expected, Decode(dir + "/" + file)));
}

#ifdef LUMORA_HAVE_WEBP
TEST_F(Formats, WebpMatchesDwebp) {
    if (!HaveTools({"cwebp", "dwebp"})) GTEST_SKIP() << "webp tools not installed";
    const std::vector<ToolCase> cases = {
        {"lossy.webp", "cwebp -q 80 base.png -o FILE", "dwebp FILE -ppm -o REF", "lossy.ppm"},
        {"lossless.webp", "cwebp -lossless base.png -o FILE", "dwebp FILE -ppm -o REF", "lossless.ppm"},
        {"alpha-lossy.webp", "cwebp -q 70 alpha.pam -o FILE", "dwebp FILE -pam -o REF", "alpha-lossy.pam"},
        {"alpha-lossless.webp", "cwebp -lossless -exact alpha.pam -o FILE", "dwebp FILE -pam -o REF",
         "alpha-lossless.pam"},
    };
    for (const ToolCase& c : cases) CompareWithTool(dir_, c);
    // Ours written lossless read back exactly; lossy as dwebp reads it.
    Sh(test::FxCommand({"--lossless", "base.bmp", "ours.webp"}) + " && " +
       test::FxCommand({"--quality", "60", "base.bmp", "lossy-ours.webp"}) + " && dwebp lossy-ours.webp -ppm -o lossy-ours.ppm");
    EXPECT_TRUE(SamePixels(test::RandomImage(37, 23, 5), Decode(Path("ours.webp"))));
    EXPECT_TRUE(SamePixels(ReadNetpbm(Path("lossy-ours.ppm")), Decode(Path("lossy-ours.webp"))));
}
#endif

#ifdef LUMORA_HAVE_HEIF
TEST_F(Formats, HeifAndAvifMatchHeifConvert) {
    if (!HaveTools({"heif-enc", "heif-convert"})) GTEST_SKIP() << "libheif-examples not installed";
    const std::vector<ToolCase> cases = {
        {"photo.heic", "heif-enc -q 80 -o FILE base.png", "heif-convert FILE REF", "photo-heic.png"},
        {"lossless.heic", "heif-enc -L -o FILE base.png", "heif-convert FILE REF", "lossless-heic.png"},
        {"photo.avif", "heif-enc -A -q 80 -o FILE base.png", "heif-convert FILE REF", "photo-avif.png"},
    };
    for (const ToolCase& c : cases) CompareWithTool(dir_, c);
    EXPECT_EQ(CodecOfContent(BytesOf(Path("photo.avif")).data(), kSniffBytes)->format, ImageFormat::Avif);
    EXPECT_EQ(CodecOfContent(BytesOf(Path("photo.heic")).data(), kSniffBytes)->format, ImageFormat::Heif);
}
#endif

#ifdef LUMORA_HAVE_TIFF
// libtiff's own RGBA reading of a file (as tiff2rgba does it), over white.
TNkDIB LibtiffRgba(const std::string& path) {
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(tiff, nullptr);
    if (!tiff) return TNkDIB();
    uint32_t w = 0, h = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint32_t> raster(size_t(w) * h);
    EXPECT_TRUE(TIFFReadRGBAImageOriented(tiff, w, h, raster.data(), ORIENTATION_TOPLEFT, 0));
    TIFFClose(tiff);
    TNkDIB image = TNkDIB::Make24(int(w), int(h));
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t p = raster[size_t(y) * w + x];
            const int left = 255 - int(TIFFGetA(p));
            image.SetPixels(int(x), int(y), test::Rgb(std::min(255, int(TIFFGetR(p)) + left),
                                                      std::min(255, int(TIFFGetG(p)) + left),
                                                      std::min(255, int(TIFFGetB(p)) + left)));
        }
    }
    return image;
}

// Files made by libtiff's tools in every layout they give (compressions, tiles, planes,
// rows per strip, grey, bilevel, palette, 16 bits), read as libtiff reads them.
TEST_F(Formats, TiffMatchesLibtiff) {
    if (!HaveTools({"ppm2tiff", "tiffcp", "tiffmedian", "tiff2rgba"})) GTEST_SKIP() << "libtiff-tools not installed";
    Sh("ppm2tiff base.ppm rgb.tif && tiffcp -c none rgb.tif rgb-plain.tif"
       " && tiffcp -c lzw:2 rgb.tif rgb-lzw.tif && tiffcp -c zip rgb.tif rgb-zip.tif"
       " && tiffcp -c packbits -r 3 rgb.tif rgb-strips.tif && tiffcp -t -w 16 -l 16 rgb.tif rgb-tiles.tif"
       " && tiffcp -p separate rgb.tif rgb-planes.tif && tiffmedian -C 16 rgb.tif palette4.tif"
       " && tiffmedian rgb.tif palette8.tif && tiffcp -c jpeg rgb.tif rgb-jpeg.tif"
       " && sed 's/^P6/P5/; s/^37 23/74 23/' base.ppm > grey.pgm && ppm2tiff grey.pgm grey.tif"
       " && printf 'P4\\n16 2\\n\\252\\125\\377\\000' > bits.pbm && ppm2tiff bits.pbm bilevel.tif"
       " && { printf 'P6\\n3 2\\n65535\\n'; printf '\\000\\000\\200\\200\\377\\377\\022\\064\\126\\170\\232\\274"
       "\\377\\177\\000\\200\\100\\100\\001\\001\\376\\376\\000\\377\\200\\000\\000\\000\\377\\377\\377\\377\\177\\177\\000\\000'; }"
       " > wide.ppm && ppm2tiff wide.ppm wide.tif");
    for (const char* name : {"rgb.tif", "rgb-plain.tif", "rgb-lzw.tif", "rgb-zip.tif", "rgb-strips.tif",
                             "rgb-tiles.tif", "rgb-planes.tif", "palette4.tif", "palette8.tif", "rgb-jpeg.tif",
                             "grey.tif", "bilevel.tif", "wide.tif"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(SamePixels(LibtiffRgba(Path(name)), Decode(Path(name))));
    }
    // And as tiff2rgba writes them out.
    Sh("tiff2rgba -c none palette4.tif palette4-rgba.tif");
    EXPECT_TRUE(SamePixels(LibtiffRgba(Path("palette4-rgba.tif")), Decode(Path("palette4.tif"))));
    EXPECT_TRUE(SamePixels(test::RandomImage(37, 23, 5), Decode(Path("rgb-zip.tif"))));
    // Ours read back exactly, by libtiff too.
    Sh(test::FxCommand({"base.bmp", "ours.tif"}));
    EXPECT_TRUE(SamePixels(test::RandomImage(37, 23, 5), LibtiffRgba(Path("ours.tif"))));
}

// A little-endian TIFF laid out by hand: the directory at 8 with the given tags (in
// ascending order), the arrays that do not fit in an entry after it, then the samples in
// one strip (StripOffsets is filled in). Sizes and strip tags are LONG, the rest SHORT.
std::string HandTiff(const std::vector<std::pair<uint16_t, std::vector<uint32_t>>>& tags,
                     const std::string& samples) {
    auto put16 = [](std::string& s, uint32_t v) { s += {char(v & 0xFF), char(v >> 8 & 0xFF)}; };
    auto put32 = [&](std::string& s, uint32_t v) { put16(s, v & 0xFFFF); put16(s, v >> 16); };
    auto isLong = [](uint16_t tag) { return tag == 256 || tag == 257 || tag == 273 || tag == 278 || tag == 279; };
    const uint32_t arraysAt = 8 + 2 + 12 * uint32_t(tags.size()) + 4;
    uint32_t arrayBytes = 0;
    for (const auto& [tag, values] : tags) {
        const uint32_t bytes = uint32_t(values.size()) * (isLong(tag) ? 4 : 2);
        if (bytes > 4) arrayBytes += bytes;
    }
    std::string out = std::string("II*\0", 4), arrays;
    put32(out, 8);
    put16(out, uint32_t(tags.size()));
    for (const auto& [tag, given] : tags) {
        const std::vector<uint32_t> values = tag == 273 ? std::vector<uint32_t>{arraysAt + arrayBytes} : given;
        const bool wide = isLong(tag);
        put16(out, tag);
        put16(out, wide ? 4 : 3);
        put32(out, uint32_t(values.size()));
        std::string v;
        for (uint32_t x : values) wide ? put32(v, x) : put16(v, x);
        if (v.size() <= 4) {
            v.resize(4, '\0');
            out += v;
        } else {
            put32(out, arraysAt + uint32_t(arrays.size()));
            arrays += v;
        }
    }
    put32(out, 0);
    return out + arrays + samples;
}

// Alpha (unassociated and premultiplied, 8 and 16 bits) and grey with alpha, against the
// arithmetic of the PNG reader worked out here.
TEST_F(Formats, TiffAlphaIsLaidOverWhite) {
    auto le16 = [](std::initializer_list<uint32_t> v) {
        std::string s;
        for (uint32_t x : v) s += {char(x & 0xFF), char(x >> 8)};
        return s;
    };
    struct Case {
        const char* name;
        std::string file;
        TColor expected;
    };
    // One pixel each. 8-bit RGBA (200, 0, 55, 153): over white (222, 102, 135).
    const std::vector<Case> cases = {
        {"rgba8", HandTiff({{256, {1}}, {257, {1}}, {258, {8, 8, 8, 8}}, {259, {1}}, {262, {2}}, {273, {0}},
                            {277, {4}}, {278, {1}}, {279, {4}}, {338, {2}}},
                           std::string("\xC8\x00\x37\x99", 4)),
         test::Rgb(222, 102, 135)},
        {"rgba8-premultiplied", HandTiff({{256, {1}}, {257, {1}}, {258, {8, 8, 8, 8}}, {259, {1}}, {262, {2}},
                                          {273, {0}}, {277, {4}}, {278, {1}}, {279, {4}}, {338, {1}}},
                                         std::string("\x78\x00\x21\x99", 4)),
         test::Rgb(120 + 102, 102, 33 + 102)},
        // 16-bit (51400, 0, 14135, 39321): composed at 16 bits, then rounded.
        {"rgba16", HandTiff({{256, {1}}, {257, {1}}, {258, {16, 16, 16, 16}}, {259, {1}}, {262, {2}}, {273, {0}},
                             {277, {4}}, {278, {1}}, {279, {8}}, {338, {2}}},
                            le16({51400, 0, 14135, 39321})),
         test::Rgb(int(((51400ull * 39321 + 65535ull * 26214 + 32767) / 65535 * 255 + 32767) / 65535),
                   int(((0ull + 65535ull * 26214 + 32767) / 65535 * 255 + 32767) / 65535),
                   int(((14135ull * 39321 + 65535ull * 26214 + 32767) / 65535 * 255 + 32767) / 65535))},
        {"grey-alpha", HandTiff({{256, {1}}, {257, {1}}, {258, {8, 8}}, {259, {1}}, {262, {1}}, {273, {0}},
                                 {277, {2}}, {278, {1}}, {279, {2}}, {338, {2}}},
                                std::string("\x40\x80", 2)),
         test::Rgb((64 * 128 + 255 * 127 + 127) / 255, (64 * 128 + 255 * 127 + 127) / 255,
                   (64 * 128 + 255 * 127 + 127) / 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TNkDIB image = DecodeTiff(reinterpret_cast<const uint8_t*>(c.file.data()), c.file.size());
        ASSERT_EQ(image.Width(), 1);
        EXPECT_EQ(image.GetPixels(0, 0), c.expected);
    }
}

// The Orientation tag turns the picture as EXIF orientation does for JPEG.
TEST_F(Formats, TiffOrientationIsApplied) {
    // 2 x 1: red, blue; orientation 6 (rotate 90 clockwise) gives 1 x 2, red on top.
    const std::string file = HandTiff({{256, {2}}, {257, {1}}, {258, {8, 8, 8}}, {259, {1}}, {262, {2}},
                                       {273, {0}}, {274, {6}}, {277, {3}}, {278, {1}}, {279, {6}}},
                                      std::string("\xFF\x00\x00\x00\x00\xFF", 6));
    const TNkDIB image = DecodeTiff(reinterpret_cast<const uint8_t*>(file.data()), file.size());
    ASSERT_EQ(image.Width(), 1);
    ASSERT_EQ(image.Height(), 2);
    EXPECT_EQ(image.GetPixels(0, 0), test::Rgb(255, 0, 0));
    EXPECT_EQ(image.GetPixels(0, 1), test::Rgb(0, 0, 255));
}
#endif

// A small file followed by a 2 GiB tail (sparse: no disk) loads as it does without one,
// in the memory its picture needs: the tail is never read, whether the file is named
// (each reader's own file reading) or streamed. The address space is held to a little
// more than in use, so reading the tail fails fast instead of passing slowly; ASan's own
// mappings do not survive that limit, so there only the pixels are checked.
TEST_F(Formats, ATailAfterThePictureIsNeverRead) {
    struct Case {
        const char* file;
        const char* tool;
        const char* make;
    };
    std::vector<Case> cases;
#ifdef LUMORA_HAVE_WEBP
    cases.push_back({"tail.webp", "cwebp", "cwebp -q 80 base.png -o tail.webp"});
#endif
#ifdef LUMORA_HAVE_TIFF
    cases.push_back({"tail.tif", "ppm2tiff", "ppm2tiff base.ppm tail.tif"});
#endif
#ifdef LUMORA_HAVE_HEIF
    cases.push_back({"tail.heic", "heif-enc", "heif-enc -q 80 -o tail.heic base.png"});
    cases.push_back({"tail.avif", "heif-enc", "heif-enc -A -q 80 -o tail.avif base.png"});
#endif
    int ran = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (!HaveTools({c.tool})) continue;
        ++ran;
        Sh(std::string(c.make) + " >/dev/null 2>&1");
        const std::vector<uint8_t> bytes = BytesOf(Path(c.file));
        const Codec* codec = CodecOfContent(bytes.data(), bytes.size());
        ASSERT_NE(codec, nullptr);
        const TNkDIB expected = LoadWith(*codec, Path(c.file));
        const std::string tailed = Path(std::string("tailed-") + c.file);
        test::WriteBytes(tailed, std::string(bytes.begin(), bytes.end()));
        ASSERT_EQ(::truncate(tailed.c_str(), off_t(2) << 30), 0);
        std::string message;
        TNkDIB named, streamed;
        {
#ifndef __SANITIZE_ADDRESS__
            struct rlimit old {};
            ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
            struct rlimit tight = old;
            tight.rlim_cur = AddressSpaceInUse() + (size_t(512) << 20);
            ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
#endif
            try {
                named = LoadWith(*codec, tailed);
                const UniqueFd fd = OpenRegularFile(tailed);
                FdStream stream(fd.get());
                // Only WebP's stream reader knows where its file ends; the others take the
                // whole stream, bounded by the caller (standard input's limit).
                if (codec->format == ImageFormat::Webp) streamed = codec->read(stream, {});
            } catch (const std::bad_alloc&) {
                message = "out of memory: the tail was read";
            } catch (const LumoraError& e) {
                message = e.what();
            }
#ifndef __SANITIZE_ADDRESS__
            setrlimit(RLIMIT_AS, &old);
#endif
        }
        EXPECT_EQ(message, "");
        EXPECT_TRUE(SamePixels(expected, named));
        if (codec->format == ImageFormat::Webp) {
            EXPECT_TRUE(SamePixels(expected, streamed));
        }
        std::filesystem::remove(tailed);
    }
    if (ran == 0) GTEST_SKIP() << "no further formats or their tools here";
}

// Hostile files for each further reader: cut short, absurd sizes, bombs, garbage. Each
// gives the reader's message (never a crash, a hang or a huge allocation).
TEST_F(Formats, HostileFilesGiveAMessage) {
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        std::string prefix;       // the message starts so
        long long maxPixels = kMaxPixels;
    };
    std::vector<Case> cases;
    auto cuts = [&](const std::string& name, const std::vector<uint8_t>& whole, const std::string& prefix) {
        for (size_t keep : {size_t(12), size_t(40), whole.size() / 2, whole.size() - 1}) {
            if (keep >= whole.size()) continue;
            cases.push_back({name + " cut at " + std::to_string(keep),
                             std::vector<uint8_t>(whole.begin(), whole.begin() + long(keep)), prefix});
        }
    };
#ifdef LUMORA_HAVE_WEBP
    {
        VectorSink lossy, lossless;
        EncodeWebp(test::RandomImage(64, 48, 3), 80, false, lossy);
        EncodeWebp(test::RandomImage(64, 48, 3), 80, true, lossless);
        cuts("webp lossy", lossy.bytes, "WebP エラー: ");
        cuts("webp lossless", lossless.bytes, "WebP エラー: ");
        cases.push_back({"webp over the cap", lossy.bytes, kTooLargeMessage, 64 * 48 - 1});
        // A VP8X canvas of 16383 x 16383 around a tiny picture.
        std::vector<uint8_t> vp8x = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0,
                                     0, 0, 0, 0, 0xFE, 0x3F, 0, 0xFE, 0x3F, 0};
        vp8x.insert(vp8x.end(), lossy.bytes.begin() + 12, lossy.bytes.end());
        const uint32_t riff = uint32_t(vp8x.size() - 8);
        std::memcpy(vp8x.data() + 4, &riff, 4);
        cases.push_back({"webp canvas larger than its picture", vp8x, "WebP エラー: "});
        cases.push_back({"webp garbage", {'R', 'I', 'F', 'F', 20, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' ', 8, 0,
                                          0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, "WebP エラー: "});
    }
#endif
#ifdef LUMORA_HAVE_TIFF
    {
        VectorSink tiff;
        EncodeTiff(test::RandomImage(64, 48, 3), tiff);
        cuts("tiff", tiff.bytes, "TIFF エラー: ");
        cases.push_back({"tiff over the cap", tiff.bytes, kTooLargeMessage, 64 * 48 - 1});
        auto hand = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
        // 100000 x 100000 in 10 bytes of samples; 65535 x 65535 claimed with one strip.
        cases.push_back({"tiff absurd size", hand(HandTiff({{256, {100000}}, {257, {100000}}, {258, {8, 8, 8}},
                                                             {259, {1}}, {262, {2}}, {273, {0}}, {277, {3}},
                                                             {278, {100000}}, {279, {10}}},
                                                            std::string(10, 'x'))),
                         kTooLargeMessage});
        cases.push_back({"tiff strip larger than the file", hand(HandTiff({{256, {4000}}, {257, {4000}},
                                                                          {258, {8, 8, 8}}, {259, {8}}, {262, {2}},
                                                                          {273, {0}}, {277, {3}}, {278, {4000}},
                                                                          {279, {4000000000u}}},
                                                                         std::string(10, 'x'))),
                         "TIFF エラー: "});
        cases.push_back({"tiff no directory", hand(std::string("II*\0\xF0\xFF\0\0", 8)), "TIFF エラー: "});
    }
#endif
#ifdef LUMORA_HAVE_HEIF
    if (HaveTools({"heif-enc"})) {
        Sh("heif-enc -q 50 -o h.heic base.png >/dev/null && heif-enc -A -q 50 -o h.avif base.png >/dev/null");
        cuts("heic", BytesOf(Path("h.heic")), "HEIF エラー: ");
        cuts("avif", BytesOf(Path("h.avif")), "HEIF エラー: ");
        cases.push_back({"heic over the cap", BytesOf(Path("h.heic")), kTooLargeMessage, 37 * 23 - 1});
        // The coded picture's "ispe" box claiming 70000 x 70000: longer sides than
        // libheif is let to read.
        for (const uint32_t side : {70000u}) {
            std::vector<uint8_t> huge = BytesOf(Path("h.heic"));
            const uint8_t ispe[] = {'i', 's', 'p', 'e'};
            auto at = std::search(huge.begin(), huge.end(), std::begin(ispe), std::end(ispe));
            ASSERT_NE(at, huge.end());
            for (int i = 0; i < 4; ++i) at[8 + i] = at[12 + i] = uint8_t(side >> (24 - 8 * i));
            cases.push_back({"heic sides of " + std::to_string(side), huge,
                             kTooLargeMessage});
        }
    }
#endif
    if (cases.empty()) GTEST_SKIP() << "no further formats in this build";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Codec* codec = CodecOfContent(c.bytes.data(), c.bytes.size());
        ASSERT_NE(codec, nullptr);
        Metadata meta;
        const std::string message =
            test::MessageOf([&] { DecodeWith(*codec, c.bytes.data(), c.bytes.size(), {c.maxPixels, &meta}); });
        EXPECT_EQ(message.rfind(c.prefix, 0), 0u) << message;
    }
}

}  // namespace
}  // namespace lumora
