// SPDX-License-Identifier: MIT
// lumora-fx and files: inputs read by their content, --format with -o and for standard
// output, JPEG quality 0, missing folders, silence on success and English messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "cli/formats.h"
#include "image/bmp.h"
#include "image/imagefile.h"
#include "image/jpeg.h"
#include "image/png.h"
#include "support/test_support.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using test::CliResult;
using test::FileBytesOf;
using test::RunFx;
using test::SamePixels;
using test::WriteBytes;

// Converts small pictures with lumora-fx and checks how the input's format is recognised, how
// results are named, and which messages and exit status follow. Most tests start from one image
// held as BMP, JPEG and PNG bytes, write those bytes under right, wrong or missing extensions, and
// compare the result with the image or with bytes encoded directly. The error tests cut or alter
// the same bytes at chosen places and compare the full message. The last test runs over folders of
// test data and asks only that failures are reported in ASCII with the file's name in front.
std::string Bytes(const VectorSink& sink) { return {sink.bytes.begin(), sink.bytes.end()}; }

TNkDIB DecodeText(const std::string& bytes) {
    return DecodeByContent(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// The loop variable is unsigned because a plain char may be signed, and bytes from 0x80 up would
// then be negative and pass. Any character outside ASCII has such bytes in UTF-8, so one is enough
// to fail the text. Empty text counts as ASCII.
bool IsAscii(const std::string& text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

// The picture files of one image in the three formats.
struct Encoded {
    // Initialised before the constructor's body runs, which encodes it. The seed is fixed, so each
    // Encoded holds the same picture.
    TNkDIB image = test::RandomImage(23, 11, 4);
    std::string bmp, jpg, png;
    // What the JPEG bytes decode to; tests with JPEG input expect these pixels, since the encoding
    // changed them from image.
    TNkDIB fromJpeg;
    Encoded() {
        VectorSink b, j, p;
        WriteBmp(image, b);
        EncodeJpeg(image, 90, j);
        EncodePng(image, p);
        bmp = Bytes(b), jpg = Bytes(j), png = Bytes(p);
        fromJpeg = DecodeText(jpg);
    }
};

TEST(CliFiles, NamedInputsAreReadByTheirContent) {
    const std::string dir = test::ScratchDir();
    const Encoded e;
    struct Case {
        std::string name;
        // References into e, which therefore has to live as long as the cases.
        const std::string& bytes;
        const TNkDIB& expected;
    };
    // In the first three cases the extension names another format than the bytes, and in the
    // fourth there is none; the last is the plain case where both agree.
    const std::vector<Case> cases = {
        {"png-named.jpg", e.png, e.image},     {"bmp-named.png", e.bmp, e.image},
        {"jpeg-named.bmp", e.jpg, e.fromJpeg}, {"no-extension", e.png, e.image},
        {"right.png", e.png, e.image},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir + "/" + c.name, c.bytes);
        const CliResult r = RunFx({dir + "/" + c.name, dir + "/out.bmp"});
        // Fatal, because out.bmp is shared by the cases: after a failed run the comparison would
        // read the picture left by the case before.
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(SamePixels(c.expected, LoadImageFile(dir + "/out.bmp")));
    }
    // The window's loader keeps to the extension.
    EXPECT_THROW(LoadImageFile(dir + "/png-named.jpg"), LumoraError);

    // Neither format: the extension's reader says what is wrong, else the content does.
    WriteBytes(dir + "/text.jpg", "hello, world");
    WriteBytes(dir + "/text.txt", "hello, world");
    const CliResult jpg = RunFx({dir + "/text.jpg", dir + "/x.bmp"});
    EXPECT_EQ(jpg.status, 1);
    // 0x68 0x65 are the letters "he" of "hello": the .jpg extension sent the text to the JPEG
    // reader, whose own complaint is shown.
    EXPECT_EQ(jpg.err, "lumora-fx: " + dir +
                           "/text.jpg: JPEG error #53: Not a JPEG file: starts with 0x68 0x65\n");
    const CliResult txt = RunFx({dir + "/text.txt", dir + "/x.bmp"});
    EXPECT_EQ(txt.status, 1);
    EXPECT_EQ(txt.err, "lumora-fx: " + dir + "/text.txt: not a " + FormatNames() + " picture\n");
    EXPECT_FALSE(fs::exists(dir + "/x.bmp"));
}

TEST(CliFiles, FormatWithAnOutputFolderNamesEveryResult) {
    const std::string dir = test::ScratchDir();
    fs::create_directory(dir + "/out");
    const Encoded e;
    WriteBytes(dir + "/a.bmp", e.bmp);
    WriteBytes(dir + "/b.jpeg", e.jpg);
    WriteBytes(dir + "/c", e.png);
    // Only the last extension is exchanged, so this stays d.x.png and does not become d.png, while
    // "c" with no extension simply gains one.
    WriteBytes(dir + "/d.x.png", e.png);
    const CliResult r = RunFx({"-v", "--format=png", "-o", dir + "/out", dir + "/a.bmp",
                               dir + "/b.jpeg", dir + "/c", dir + "/d.x.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "[1/4] " + dir + "/a.bmp -> " + dir + "/out/a.png\n" +       //
                         "[2/4] " + dir + "/b.jpeg -> " + dir + "/out/b.png\n" +  //
                         "[3/4] " + dir + "/c -> " + dir + "/out/c.png\n" +       //
                         "[4/4] " + dir + "/d.x.png -> " + dir + "/out/d.x.png\n");
    for (const char* name : {"a.png", "b.png", "c.png", "d.x.png"}) {
        SCOPED_TRACE(name);
        const std::string bytes = FileBytesOf(dir + "/out/" + name);
        EXPECT_EQ(bytes.substr(0, 4), "\x89PNG");
        // b.png was made from the JPEG, so it has to match the decoded JPEG; the others came from
        // lossless files.
        EXPECT_TRUE(
            SamePixels(std::string(name) == "b.png" ? e.fromJpeg : e.image, DecodeText(bytes)));
    }

    // JPEG at the quality given; two inputs that would share a result name.
    fs::create_directory(dir + "/jpg");
    // The inputs c and out/c.png, the latter a result of the run above, both lead to c.jpg. The
    // first keeps the name, the second is refused and counted as failed, and the rest of the batch
    // is still done. The format "jpeg" gives the extension .jpg.
    const CliResult jpg = RunFx({"--format", "jpeg", "--quality", "75", "-o", dir + "/jpg",
                                 dir + "/a.bmp", dir + "/c", dir + "/out/c.png"});
    EXPECT_EQ(jpg.status, 1);
    VectorSink expected;
    EncodeJpeg(e.image, 75, expected);
    // a.bmp holds the pixels of e.image exactly, so encoding that image directly at quality 75
    // must give the same file.
    EXPECT_EQ(FileBytesOf(dir + "/jpg/a.jpg"), Bytes(expected));
    EXPECT_TRUE(fs::exists(dir + "/jpg/c.jpg"));
    EXPECT_EQ(jpg.err, "lumora-fx: " + dir + "/out/c.png: " + dir +
                           "/jpg/c.jpg is already the result of an earlier input\n" +
                           "lumora-fx: 1 of 3 files failed\n");
}

// Without --format, standard output gets the input's own format.
TEST(CliFiles, StandardOutputTakesTheInputsFormat) {
    const std::string dir = test::ScratchDir();
    const Encoded e;
    VectorSink jpegAgain;  // the decoded JPEG encoded at the default quality
    EncodeJpeg(e.fromJpeg, 90, jpegAgain);
    struct Case {
        const char* name;
        const std::string& input;
        std::string expected;
    };
    // BMP and PNG come back byte for byte, as the same pixels go through the same encoder again.
    // JPEG cannot: its pixels are decoded and encoded a second time, so the expected bytes start
    // from fromJpeg at quality 90.
    for (const Case& c : {Case{"bmp", e.bmp, e.bmp}, Case{"png", e.png, e.png},
                          Case{"jpg", e.jpg, Bytes(jpegAgain)}}) {
        SCOPED_TRACE(c.name);
        const CliResult piped = RunFx({"-", "-"}, c.input);
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.err, "");
        EXPECT_EQ(piped.out, c.expected);
        // A named input, misnamed even, to standard output.
        WriteBytes(dir + "/in.dat", c.input);
        // The extension .dat names no format, so the output format can come only from the content.
        const CliResult named = RunFx({dir + "/in.dat", "-"});
        ASSERT_EQ(named.status, 0) << named.err;
        EXPECT_EQ(named.out, c.expected);
    }
}

// Quality 0 is the window's answer 0: the lowest quality, the bytes of quality 1.
TEST(CliFiles, QualityZeroIsTheLowest) {
    const std::string dir = test::ScratchDir();
    const std::string in = test::WriteInput(dir, "in.bmp", 7, 64, 48);
    VectorSink lowest;
    EncodeJpeg(LoadImageFile(in), 1, lowest);
    for (const char* quality : {"0", "1"}) {
        SCOPED_TRACE(quality);
        const std::string out = dir + "/q" + quality + ".jpg";
        const CliResult r = RunFx({"--quality", quality, in, out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(FileBytesOf(out), Bytes(lowest));
    }
    // Shows that the comparison can tell qualities apart, and that the value may be joined to the
    // option with "=".
    ASSERT_EQ(RunFx({"--quality=100", in, dir + "/q100.jpg"}).status, 0);
    EXPECT_NE(FileBytesOf(dir + "/q100.jpg"), Bytes(lowest));
}

TEST(CliFiles, MissingFoldersAreNamed) {
    const std::string dir = test::ScratchDir();
    const std::string in = test::WriteInput(dir, "in.bmp");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The second case gives an existing file where a folder is needed and gets its own message. In
    // the last, the folder named is the direct parent of the output, missing/deeper, though
    // missing itself is absent too.
    const std::vector<Case> cases = {
        {{"-o", dir + "/missing", in},
         "lumora-fx: " + dir + "/missing: the folder does not exist\n"},
        {{"-o", in, in}, "lumora-fx: " + in + ": not a folder\n"},
        {{in, dir + "/missing/out.bmp"},
         "lumora-fx: " + dir + "/missing/out.bmp: folder " + dir + "/missing does not exist\n"},
        {{"-", dir + "/missing/deeper/out.png"},
         "lumora-fx: " + dir + "/missing/deeper/out.png: folder " + dir +
             "/missing/deeper does not exist\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // All cases get the picture on standard input, but only the one with "-" as its input
        // names it.
        const CliResult r = RunFx(c.args, FileBytesOf(in));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
    }
    // A missing output folder is reported, not created.
    EXPECT_FALSE(fs::exists(dir + "/missing"));
}

// Success prints nothing (the progress line aside, on a terminal); --verbose adds a line
// per file; errors print either way.
TEST(CliFiles, SilentOnSuccessVerboseOnRequest) {
    const std::string dir = test::ScratchDir();
    fs::create_directory(dir + "/out");
    const std::string a = test::WriteInput(dir, "a.bmp", 1), b = test::WriteInput(dir, "b.bmp", 2);
    // Two bytes are enough to be taken for a BMP, so the error is about truncation and not about
    // an unknown format.
    WriteBytes(dir + "/bad.bmp", "BM");
    const std::string bad = dir + "/bad.bmp", out = dir + "/out";
    const std::string badLine =
        "lumora-fx: " + bad + ": truncated: the data end before their headers say\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // Several cases write the same names into out, so replacing an existing result must succeed
    // silently. "-j2" and "-qj3" check that a short option may carry its value and follow another
    // in one argument. A failure in a batch adds the summary line; the single conversion at the
    // end prints its error alone.
    const std::vector<Case> cases = {
        {{a, out + "/single.png"}, 0, ""},
        {{"-o", out, a, b}, 0, ""},
        {{"-j2", "-o", out, a, b}, 0, ""},
        {{"-v", a, out + "/single.png"}, 0, "[1/1] " + a + " -> " + out + "/single.png\n"},
        {{"--verbose", "-o", out, a, b},
         0,
         "[1/2] " + a + " -> " + out + "/a.bmp\n[2/2] " + b + " -> " + out + "/b.bmp\n"},
        {{"-o", out, a, bad, b}, 1, badLine + "lumora-fx: 1 of 3 files failed\n"},
        {{"-qj3", "-o", out, a, bad, b}, 1, badLine + "lumora-fx: 1 of 3 files failed\n"},
        {{bad, out + "/x.bmp"}, 1, badLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " ... " + c.args.back());
        const CliResult r = RunFx(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        // Messages belong on the error stream; with file outputs, standard output stays empty even
        // with --verbose.
        EXPECT_EQ(r.out, "");
    }
}

// The core's errors in lumora-fx's own English words.
TEST(CliFiles, CoreErrorsInEnglish) {
    const std::string dir = test::ScratchDir();
    const Encoded e;
    WriteBytes(dir + "/short.png", e.png.substr(0, 60));
    // 40 bytes end inside the headers: the 14-byte file header and a 40-byte info header need 54.
    WriteBytes(dir + "/short.bmp", e.bmp.substr(0, 40));
    // The first 16 bytes are the signature, then the length and type of the IHDR chunk. Its 13
    // data bytes and 4 checksum bytes are all read from the x's, so the checksum cannot match.
    WriteBytes(dir + "/bad.png", e.png.substr(0, 16) + std::string(30, 'x'));
    std::string huge = e.bmp;
    // Width starts at byte 18 and height at byte 22, low byte first. The picture is 23 x 11, so
    // the upper bytes are zero and both become 0x7F7F = 32639. The product, 1065304321 pixels, is
    // above the limit of 268435456, though the file itself stays small.
    huge[18] = huge[19] = huge[22] = huge[23] = char(0x7F);  // 32639 x 32639
    WriteBytes(dir + "/huge.bmp", huge);
    WriteBytes(dir + "/file", "not a folder");
    struct Case {
        std::string input, output, message;
    };
    const std::vector<Case> cases = {
        {dir + "/missing.bmp", dir + "/x.bmp", "cannot open the file (No such file or directory)"},
        {dir + "/short.png", dir + "/x.bmp", "PNG error: the data end before the picture does"},
        {dir + "/short.bmp", dir + "/x.bmp", "truncated: the data end before their headers say"},
        {dir + "/bad.png", dir + "/x.bmp", "PNG error: IHDR: CRC error"},
        {dir + "/huge.bmp", dir + "/x.bmp", "the picture is too large (at most 268435456 pixels)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const CliResult r = RunFx({c.input, c.output});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "lumora-fx: " + c.input + ": " + c.message + "\n");
    }
    // The parent of the output exists but is a regular file, so the system's reason for not
    // creating the output is reported, unlike the message for a folder that is missing.
    const CliResult create = RunFx({"-", dir + "/file/x.bmp"}, e.bmp);
    EXPECT_EQ(create.err,
              "lumora-fx: " + dir + "/file/x.bmp: cannot create the file (Not a directory)\n");
}

// Every broken file of the corpus gets an English message.
TEST(CliFiles, CorpusMessagesAreEnglish) {
    LUMORA_REQUIRE_TESTDATA();
    const std::string dir = test::ScratchDir();
    size_t failed = 0;
    for (const char* corpus : {"bmpsuite/b", "bmp-extra/b", "dib/b", "jpeg/made"}) {
        const fs::path folder = fs::path(test::TestDataDir()) / corpus;
        // A corpus folder that is not there is passed over; the count at the end covers the case
        // where none is.
        if (!fs::is_directory(folder)) continue;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const CliResult r = RunFx({entry.path().string(), dir + "/out.bmp"});
            // Some files may decode after all; only those that fail have a message to check.
            if (r.status == 0) continue;
            ++failed;
            // The message includes the file's path, so the paths of the test data must be ASCII as
            // well.
            EXPECT_TRUE(IsAscii(r.err)) << r.err;
            EXPECT_EQ(r.err.rfind("lumora-fx: " + entry.path().string() + ": ", 0), 0u) << r.err;
        }
    }
    // Without this the test would pass with no message checked, for example if all four folders
    // were absent.
    EXPECT_GT(failed, 0u);
}

}  // namespace
}  // namespace lumora
