// SPDX-License-Identifier: MIT
// The metadata lumora-fx carries from input to output, read back with exiftool (another
// reader than ours). The fixtures are made here: a small picture, a Display P3 profile
// built by a tiny generator, and EXIF/XMP tags written by exiftool.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "cli/cli_support.h"
#include "cli/formats.h"
#include "image/bmp.h"
#include "support/test_support.h"

namespace lumora {
namespace {

using test::CliResult;
using test::FileBytesOf;
using test::RunFxBinary;
using test::RunShell;
using test::ShellQuote;

// The name goes into the shell line unquoted, so it must be a plain command word. Only the exit
// status counts, since `command -v` returns non-zero when nothing is found.
bool HaveTool(const std::string& tool) {
    return RunShell("command -v " + tool + " >/dev/null 2>&1").status == 0;
}

// Writes the most significant byte first, the order ICC numbers use, whatever the host's own
// order: 468 becomes 00 00 01 D4. The shift binds tighter than the mask, so each pass isolates one
// byte.
void Put32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += char(v >> shift & 0xFF);
}
// ICC's signed 16.16 fixed point: 0.9642 * 65536 rounds to 63190, written 00 00 F6 D6. Going
// through int32_t keeps negatives in two's complement, so -0.0011 gives -72, or FF FF FF B8.
void PutS15(std::string& out, double v) { Put32(out, uint32_t(int32_t(std::lround(v * 65536)))); }

// A matrix/TRC display profile (ICC v4) with Display P3's primaries, D50-adapted, and
// the sRGB curve: the kind of profile a phone photo carries.
std::string DisplayP3Profile() {
    // A type signature, four reserved zero bytes and three fixed-point numbers, 20 bytes in all.
    auto xyz = [](double x, double y, double z) {
        std::string t = std::string("XYZ ") + std::string(4, '\0');
        PutS15(t, x);
        PutS15(t, y);
        PutS15(t, z);
        return t;
    };
    // One localised string. The seven four-byte fields before the text add up to 28, which is the
    // text offset written last. The length counts bytes, not characters, because the text is
    // UTF-16BE. Putting a zero before each character is enough for that only while the input is
    // ASCII.
    auto mluc = [](const std::string& ascii) {
        std::string t = std::string("mluc") + std::string(4, '\0');
        Put32(t, 1);
        Put32(t, 12);
        t += "enUS";
        Put32(t, uint32_t(2 * ascii.size()));
        Put32(t, 28);
        for (char c : ascii) t += std::string{'\0', c};
        return t;
    };
    // Function type 3 takes five parameters in the order g, a, b, c, d: (aX + b)^g from d upwards
    // and cX below it. The braces build a string from the listed bytes, so the zeros survive,
    // which they would not in a plain literal.
    std::string curve = std::string("para") + std::string(4, '\0') + std::string{'\0', 3, '\0', '\0'};
    for (double v : {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}) PutS15(curve, v);
    const std::vector<std::pair<std::string, std::string>> tags = {
        {"desc", mluc("Display P3 (test)")},  {"cprt", mluc("No copyright")},
        {"wtpt", xyz(0.9642, 1.0, 0.8249)},   {"rXYZ", xyz(0.5151, 0.2412, -0.0011)},
        {"gXYZ", xyz(0.2920, 0.6922, 0.0419)}, {"bXYZ", xyz(0.1571, 0.0666, 0.7841)},
        {"rTRC", curve}, {"gTRC", curve}, {"bTRC", curve}};
    std::string table, data;
    std::map<std::string, uint32_t> placed;
    // Offsets in the tag table count from the start of the profile: the 128-byte header, the
    // four-byte tag count and 12 bytes per tag. Nine tags give 240, a multiple of 4, so aligning
    // within data also aligns within the file.
    const uint32_t dataStart = 128 + 4 + 12 * uint32_t(tags.size());
    for (const auto& [signature, body] : tags) {
        // Equal bodies are stored once and shared, so the three TRC entries point to the same
        // curve.
        if (!placed.count(body)) {
            while (data.size() % 4) data += '\0';
            // The offset is taken after padding, while the table records the unpadded size. The
            // desc body is 62 bytes at offset 240, so two zeros follow it and cprt lands at 304.
            placed[body] = dataStart + uint32_t(data.size());
            data += body;
        }
        table += signature;
        Put32(table, placed[body]);
        Put32(table, uint32_t(body.size()));
    }
    std::string body;
    Put32(body, uint32_t(tags.size()));
    body += table + data;
    while (body.size() % 4) body += '\0';
    std::string header;
    // The size field covers the header as well as the body, so it can only be written once the
    // body is complete and padded: 128 + 340 = 468. The icc-wrong-size case below relies on this
    // number disagreeing with a cut profile.
    Put32(header, uint32_t(128 + body.size()));
    // The date field stays zero, so every call returns the same bytes and tests can build the
    // profile again to compare with it.
    header += std::string("lcms") + std::string{4, 0x30, 0, 0} + "mntrRGB XYZ " + std::string(12, '\0');
    header += std::string("acsp") + "APPL" + std::string(24, '\0');
    PutS15(header, 0.9642);
    PutS15(header, 1.0);
    PutS15(header, 0.8249);
    // The 44 zeros bring the header to exactly 128 bytes, which the offsets in the tag table
    // assume.
    header += "lcms" + std::string(44, '\0');
    return header + body;
}

// exiftool's values (-n), one per tag, "-" for a missing one.
std::vector<std::string> Tags(const std::string& file, const std::vector<std::string>& tags) {
    // With -f a missing tag still prints a line, and -s3 prints the bare value without its name.
    // The result therefore lines up by position with the tags asked for, and callers compare or
    // index it on that basis.
    std::string command = "exiftool -f -s3 -n";
    for (const std::string& t : tags) command += " -" + t;
    const CliResult r = RunShell(command + " " + ShellQuote(file));
    return test::Lines(r.out);
}

struct Format {
    const char* ext;
    const char* tool;  // needed to make the input, "" for none
};

// The photo fixtures, made once: a 40 x 24 picture stored turned (orientation 6) with a
// date, a camera, GPS, a thumbnail, XMP and the P3 profile, in each input format.
class Metadata : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new std::string(std::filesystem::temp_directory_path() /
                               ("lumora-metadata-" + std::to_string(::getpid())));
        // A process ID can come round again, so files left by an earlier run are cleared first.
        std::filesystem::remove_all(*dir_);
        std::filesystem::create_directories(*dir_);
        // No fixtures are made in this case, and SetUp skips each test before it could look for
        // them.
        if (!HaveTool("exiftool")) return;
        test::WriteBytes(*dir_ + "/p3.icc", DisplayP3Profile());
        const std::string plain = test::WriteInput(*dir_, "plain.bmp", 7, 40, 24);
        // The thumbnail has to exist before the exiftool command below, which reads it from disk.
        RunFxBinary({"-e", "shrink", plain, *dir_ + "/thumb.jpg"});
        for (const char* ext : {"jpg", "png", "webp"}) {
            const std::string photo = *dir_ + "/photo." + ext;
            // A format this build cannot write leaves no photo behind. The tests find that out
            // through Have or FormatOfName.
            if (RunFxBinary({plain, photo}).status != 0) continue;
            // Changing directory first lets the `<=` arguments name their files without a path
            // that would need quoting inside them. The `#` suffix makes exiftool take 6 as the raw
            // value instead of a description.
            const CliResult tagged = RunShell(
                "cd " + ShellQuote(*dir_) +
                " && exiftool -q -q -overwrite_original -DateTimeOriginal='2024:05:06 07:08:09'"
                " -Make=LumoraCam -Model='Test 1' -Orientation#=6 -ExifImageWidth=40"
                " -ExifImageHeight=24 -GPSLatitude=35.6 -GPSLatitudeRef=N -GPSLongitude=139.7"
                " -GPSLongitudeRef=E '-ThumbnailImage<=thumb.jpg' '-ICC_Profile<=p3.icc'"
                " -XMP-dc:Title=Lumora -XMP-tiff:Orientation#=6 photo." + std::string(ext));
            ASSERT_EQ(tagged.status, 0) << tagged.err;
        }
    }
    static void TearDownTestSuite() {
        // The directory is made even when exiftool is missing, so dir_ is set here in that case
        // too.
        std::filesystem::remove_all(*dir_);
        delete dir_;
    }
    void SetUp() override {
#ifndef LUMORA_HAVE_EXIV2
        GTEST_SKIP() << "built without exiv2: EXIF and XMP are not kept";
#endif
        if (!HaveTool("exiftool")) GTEST_SKIP() << "exiftool (libimage-exiftool-perl) not installed";
    }
    static std::string Path(const std::string& name) { return *dir_ + "/" + name; }
    static bool Have(const std::string& name) { return std::filesystem::exists(Path(name)); }

    static std::string* dir_;
};
std::string* Metadata::dir_ = nullptr;

TEST_F(Metadata, FixturesCarryWhatTheTestsLookFor) {
    // So that a passing test below cannot come from a fixture that never had the tags.
    const std::vector<std::string> tags = {"IFD0:Orientation", "ExifIFD:DateTimeOriginal",
                                           "GPS:GPSLatitude", "XMP-dc:Title"};
    for (const char* photo : {"photo.jpg", "photo.png", "photo.webp"}) {
        if (!FormatOfName(Path(photo))) continue;  // a build without WebP
        ASSERT_TRUE(Have(photo)) << photo;
        EXPECT_EQ(Tags(Path(photo), tags), (std::vector<std::string>{"6", "2024:05:06 07:08:09", "35.6", "Lumora"}))
            << photo;
    }
    // Only the JPEG is checked for a thumbnail and for the profile's marker text, which stands
    // uncompressed in a JPEG segment.
    EXPECT_NE(Tags(Path("photo.jpg"), {"IFD1:ThumbnailLength"})[0], "-");
    EXPECT_EQ(FileBytesOf(Path("photo.jpg")).find("ICC_PROFILE") != std::string::npos, true);
}

// Every input and output format that carries metadata, through 縮小 so the dimensions
// change: the profile byte for byte, date, camera and GPS kept, orientation 1 in EXIF
// and XMP, the result's dimensions, no thumbnail.
TEST_F(Metadata, OutputsCarryTheInputsMetadataMadeTrue) {
    int pairs = 0;
    for (const char* in : {"jpg", "png", "webp"}) {
        const std::string input = Path(std::string("photo.") + in);
        if (!Have(std::string("photo.") + in)) continue;
        for (const char* out : {"jpg", "png", "webp"}) {
            const std::string output = Path(std::string("from-") + in + "." + out);
            if (!FormatOfName(output)) continue;
            SCOPED_TRACE(std::string(in) + " -> " + out);
            ++pairs;
            const CliResult run = RunFxBinary({"-q", "-e", "shrink", input, output});
            ASSERT_EQ(run.status, 0) << run.err;
            // Intact metadata must cause no warning at all, in any pairing.
            EXPECT_EQ(run.err, "");
            const TNkDIB result = DecodeByContent(std::vector<uint8_t>(
                [&] { const std::string b = FileBytesOf(output); return std::vector<uint8_t>(b.begin(), b.end()); }()));
            // Stored turned, 40 x 24; upright 24 x 40, then shrunk.
            EXPECT_LT(result.Width(), result.Height());
            // The upright height before shrinking is 40, so a smaller one proves that the effect
            // ran and that the 40 and 24 stored in the input's EXIF are now out of date.
            EXPECT_LT(result.Height(), 40);
            const std::vector<std::string> got = Tags(output, {
                "ExifIFD:DateTimeOriginal", "IFD0:Make", "IFD0:Model", "IFD0:Orientation",
                "ExifIFD:ExifImageWidth", "ExifIFD:ExifImageHeight", "GPS:GPSLatitude",
                "GPS:GPSLongitude", "IFD1:ThumbnailLength", "XMP-tiff:Orientation", "XMP-dc:Title"});
            // Same order as the tags above. The dimensions come from the decoded picture, so stale
            // EXIF values fail, and "-" stands for the thumbnail that must be gone.
            const std::vector<std::string> want = {
                "2024:05:06 07:08:09", "LumoraCam", "Test 1", "1", std::to_string(result.Width()),
                std::to_string(result.Height()), "35.6", "139.7", "-", "1", "Lumora"};
            EXPECT_EQ(got, want);
            const CliResult profile = RunShell("exiftool -b -ICC_Profile " + ShellQuote(output));
            // Compared inside EXPECT_TRUE so that a failure prints a size instead of binary data.
            EXPECT_TRUE(profile.out == DisplayP3Profile()) << "profile of " << profile.out.size() << " bytes";
        }
    }
    // JPEG and PNG alone make 2 x 2 pairs, and WebP raises that to 9. Without this check the test
    // would pass if every pair were skipped.
    EXPECT_GE(pairs, 4);
}

TEST_F(Metadata, StripWritesNoneAndBmpCarriesNone) {
    for (const char* out : {"s.jpg", "s.png", "s.webp", "s.bmp"}) {
        if (!FormatOfName(Path(out))) continue;
        SCOPED_TRACE(out);
        const bool bmp = std::string(out) == "s.bmp";
        std::vector<std::string> args = {"-q", Path("photo.jpg"), Path(out)};
        // BMP runs without the option, to show that plain conversion to it leaves no metadata
        // either.
        if (!bmp) args.insert(args.begin(), "--strip");
        const CliResult run = RunFxBinary(args);
        ASSERT_EQ(run.status, 0) << run.err;
        // The -a option lists duplicate tags too, so empty output means that none of these groups
        // holds anything.
        const CliResult all = RunShell("exiftool -s -G1 -a -EXIF:all -XMP:all -ICC_Profile:all -GPS:all " +
                                       ShellQuote(Path(out)));
        EXPECT_EQ(all.out, "");
        // Still upright: the pixels were turned, not the tag dropped.
        const std::string bytes = FileBytesOf(Path(out));
        const TNkDIB image = DecodeByContent(std::vector<uint8_t>(bytes.begin(), bytes.end()));
        EXPECT_EQ(image.Width(), 24);
        EXPECT_EQ(image.Height(), 40);
    }
}

TEST_F(Metadata, GpsOnlyWhenTheInputHadIt) {
    const std::string plain = Path("plain.bmp");
    ASSERT_EQ(RunFxBinary({plain, Path("nogps.jpg")}).status, 0);
    ASSERT_EQ(RunShell("exiftool -q -q -overwrite_original -Make=LumoraCam " + ShellQuote(Path("nogps.jpg"))).status, 0);
    ASSERT_EQ(RunFxBinary({"-q", Path("nogps.jpg"), Path("nogps-out.jpg")}).status, 0);
    // Make shows that the EXIF block came through, which gives the two dashes their meaning.
    // GPSVersionID would reveal a GPS directory created without a position.
    EXPECT_EQ(Tags(Path("nogps-out.jpg"), {"IFD0:Make", "GPS:GPSVersionID", "GPS:GPSLatitude"}),
              (std::vector<std::string>{"LumoraCam", "-", "-"}));
}

// A PNG's eXIf orientation turns the pixels as a JPEG's does.
TEST_F(Metadata, PngOrientationTurnsThePicture) {
    ASSERT_TRUE(Have("photo.png"));
    // PNG and BMP are both lossless, so the pixels can be compared exactly with plain.bmp.
    ASSERT_EQ(RunFxBinary({"-q", "--strip", Path("photo.png"), Path("upright.bmp")}).status, 0);
    const TNkDIB stored = LoadBmpFile(Path("plain.bmp"));
    const TNkDIB upright = LoadBmpFile(Path("upright.bmp"));
    ASSERT_EQ(upright.Width(), 24);
    ASSERT_EQ(upright.Height(), 40);
    // Orientation 6: upright (x, y) is stored (y, 23 - x).
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 24; ++x) {
            // Upright (0, 0) comes from stored (0, 23), and upright (23, 39) from stored (39, 0).
            ASSERT_EQ(upright.GetPixels(x, y), stored.GetPixels(y, 23 - x)) << x << "," << y;
        }
    }
}

// A JPEG with hand-made APP segments after its start marker.
std::string WithSegments(const std::string& jpeg, const std::vector<std::pair<int, std::string>>& segments) {
    std::string out = jpeg.substr(0, 2);
    for (const auto& [marker, payload] : segments) {
        out += char(0xFF);
        out += char(marker);
        // A segment's length counts its own two bytes but not the marker. The whole profile in one
        // chunk is 14 + 468 bytes, so the length is 484, written 01 E4. Two bytes limit a payload
        // to 65533.
        const size_t length = payload.size() + 2;
        out += char(length >> 8);
        out += char(length & 0xFF);
        out += payload;
    }
    return out + jpeg.substr(2);
}

// Broken or hostile blocks are dropped with a warning; the picture is always written,
// and the good blocks beside a bad one are kept.
TEST_F(Metadata, BrokenBlocksAreDroppedWithAWarning) {
    const std::string plain = Path("plain.bmp");
    ASSERT_EQ(RunFxBinary({plain, Path("base.jpg")}).status, 0);
    const std::string base = FileBytesOf(Path("base.jpg"));
    const std::string profile = DisplayP3Profile();
    // The closing zero belongs to the identifier and is added separately, because building a
    // string from a literal stops at the first zero.
    const std::string xmpHead = std::string("http://ns.adobe.com/xap/1.0/") + '\0';
    const std::string goodXmp = xmpHead +
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:format>image/jpeg</dc:format>"
        "</rdf:Description></rdf:RDF></x:xmpmeta>";
    // Each chunk carries its number, counted from 1, and the total, in one byte each.
    auto icc = [](int seq, int count, const std::string& data) {
        return std::string("ICC_PROFILE") + '\0' + char(seq) + char(count) + data;
    };
    // An IFD0 that claims 65535 entries past the block's end.
    const std::string badExif = std::string("Exif\0\0II*\0\x08\0\0\0\xFF\xFF", 16);
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::string>> segments;
        std::string warning;  // "" for none
        const char* kept;     // exiftool tag that must survive, or null
    };
    // The two cut profiles fail differently. In icc-missing-chunk, chunk 1 of 2 arrives alone, so
    // the set is incomplete. In icc-wrong-size the set is complete at 1 of 1, but the header
    // claims 468 bytes and only 300 are there.
    const std::vector<Case> cases = {
        {"exif-garbage", {{0xE1, badExif}, {0xE2, icc(1, 1, profile)}}, "warning: EXIF data is malformed; not kept",
         "ICC-header:ProfileFileSignature"},
        {"icc-missing-chunk", {{0xE2, icc(1, 2, profile.substr(0, 200))}, {0xE1, goodXmp}},
         "warning: colour profile is incomplete; not kept", "XMP-dc:Format"},
        {"icc-wrong-size", {{0xE2, icc(1, 1, profile.substr(0, 300))}}, "warning: colour profile is malformed; not kept",
         nullptr},
        {"icc-repeated-chunks", {{0xE2, icc(1, 1, profile)}, {0xE2, icc(1, 1, std::string(5000, 'x'))}}, "",
         "ICC-header:ProfileFileSignature"},
        {"xmp-unclosed", {{0xE1, xmpHead + "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF"}},
         "warning: XMP data is malformed; not kept", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = Path(std::string(c.name) + ".jpg");
        const std::string output = Path(std::string(c.name) + "-out.jpg");
        test::WriteBytes(input, WithSegments(base, c.segments));
        const CliResult run = RunFxBinary({"-q", input, output});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(std::filesystem::exists(output));
        if (c.warning.empty()) {
            EXPECT_EQ(run.err, "");
        } else {
            // The whole error output is compared, so exactly one warning may appear, and -q must
            // not silence it.
            EXPECT_EQ(run.err, "lumora-fx: " + input + ": " + c.warning + "\n");
        }
        if (c.kept) {
            EXPECT_NE(Tags(output, {c.kept})[0], "-") << c.kept;
        }
    }
}

}  // namespace
}  // namespace lumora
