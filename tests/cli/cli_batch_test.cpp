// SPDX-License-Identifier: MIT
// lumora-fx beyond single files: version and help, streams, PNG, parallel batches,
// the progress display and the messages for folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/cli_support.h"
#include "cli/formats.h"
#include "cli/progress.h"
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
using test::Lines;
using test::RunFx;
using test::SamePixels;
using test::WriteInput;

// Runs lumora-fx on pictures made from fixed seeds and checks its exit status, its messages and
// the pictures it produces. Inputs are encoded in memory or written to a scratch folder, and
// results are read back and compared by pixels or byte for byte. The batch test takes its
// one-worker run as the reference for the runs with more workers. The progress tests first take
// the error stream apart to separate the display from the lasting lines, then call Progress::Line
// directly with chosen times and widths.
std::string Bytes(const VectorSink& sink) { return {sink.bytes.begin(), sink.bytes.end()}; }

// The format is found from the bytes themselves, so one helper reads the output whichever format
// was asked for.
TNkDIB DecodeText(const std::string& bytes) {
    return DecodeByContent(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

TEST(CliInfo, VersionAndHelpGoToStandardOutput) {
    const CliResult version = RunFx({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "Lumora 1.0.0.0 簡単画像処理ソフト\n");
    for (const char* help : {"-h", "--help"}) {
        const CliResult r = RunFx({help});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.err.empty());
        // rfind with position 0 can match only at the very start, so this is a "starts with" test;
        // the same idiom is used for error prefixes below.
        EXPECT_EQ(r.out.rfind("Usage: ", 0), 0u);
        EXPECT_NE(r.out.find(" -- "), std::string::npos) << "usage should explain --";
        EXPECT_NE(r.out.find("-j, --jobs=N"), std::string::npos);
    }
}

TEST(CliStreams, StandardInputByContentToStandardOutputByFormat) {
    const TNkDIB original = test::RandomImage(29, 17, 5);
    VectorSink bmp, jpg, png;
    WriteBmp(original, bmp);
    EncodeJpeg(original, 90, jpg);
    EncodePng(original, png);
    // JPEG loses detail, so the expected picture for JPEG input is what the file decodes to, not
    // the original.
    const TNkDIB fromJpeg = DecodeJpeg(jpg.bytes.data(), jpg.bytes.size());
    struct Case {
        const char* name;
        std::string input;
        // A reference, so original and fromJpeg must outlive the cases; both are locals declared
        // before them.
        const TNkDIB& expected;
    };
    const std::vector<Case> cases = {
        {"bmp", Bytes(bmp), original}, {"jpg", Bytes(jpg), fromJpeg}, {"png", Bytes(png), original}};
    for (const Case& c : cases) {
        for (const char* format : {"bmp", "png"}) {  // the lossless ones
            SCOPED_TRACE(std::string(c.name) + " to " + format);
            const CliResult r = RunFx({"--format", format, "-", "-"}, c.input);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(r.err.empty()) << r.err;
            // In "\x89P" the hex escape ends before P, which is not a hex digit, so the literal is
            // the two bytes that open a PNG file.
            EXPECT_EQ(r.out.substr(0, 2), std::string(format) == "bmp" ? "BM" : "\x89P");
            EXPECT_TRUE(SamePixels(c.expected, DecodeText(r.out)));
        }
    }
    // The BMP input carries the original's pixels unchanged, so encoding the original here at the
    // same quality must give the same bytes.
    const CliResult jpeg = RunFx({"--quality", "75", "--format", "jpg", "-", "-"}, Bytes(bmp));
    ASSERT_EQ(jpeg.status, 0) << jpeg.err;
    VectorSink expected;
    EncodeJpeg(original, 75, expected);
    EXPECT_EQ(jpeg.out, Bytes(expected));
}

TEST(CliStreams, RefusesWhatCannotBeAPictureAndTerminals) {
    const std::string dir = test::ScratchDir();
    const std::string in = WriteInput(dir, "in.bmp");
    // Input that is no picture ends with status 1, while the refused terminals below end with
    // status 2.
    const CliResult text = RunFx({"-", dir + "/out.bmp"}, "hello, this is text");
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.err, "lumora-fx: -: not a " + FormatNames() + " picture\n");
    EXPECT_FALSE(fs::exists(dir + "/out.bmp"));

    const CliResult terminal = RunFx({"--format", "bmp", in, "-"}, "", /*outIsTerminal=*/true);
    EXPECT_EQ(terminal.status, 2);
    EXPECT_NE(terminal.err.find("terminal"), std::string::npos) << terminal.err;
    EXPECT_TRUE(terminal.out.empty());

    // The terminal flag for input is set on the streams directly, so RunCli is called without
    // RunFx. The stream holds a complete BMP: the refusal can come only from the flag, not from
    // the content.
    std::istringstream input(test::FileBytesOf(in));
    std::ostringstream out, err;
    CliStreams fromTerminal{input, out, err};
    fromTerminal.inIsTerminal = true;
    EXPECT_EQ(RunCli({"-", dir + "/out.bmp"}, fromTerminal), 2);
    EXPECT_NE(err.str().find("terminal"), std::string::npos) << err.str();
    EXPECT_FALSE(fs::exists(dir + "/out.bmp"));
}

TEST(CliPng, FilesInAndOutAndBrokenOnes) {
    const std::string dir = test::ScratchDir();
    const TNkDIB original = test::RandomImage(21, 13, 9);
    SavePngFile(original, dir + "/in.png");
    // Applying negative twice restores each value (200 becomes 55, then 200 again), so the effects
    // really run and the result must still equal the input. The upper-case extension must select
    // PNG too.
    const CliResult r = RunFx({"-e", "negative", "-e", "negative", dir + "/in.png", dir + "/out.PNG"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(SamePixels(original, LoadPngFile(dir + "/out.PNG")));

    // 60 bytes keep the 8-byte signature and the 25-byte header chunk, 33 in all, so the file is
    // recognised as PNG and fails only further on.
    test::WriteBytes(dir + "/broken.png", FileBytesOf(dir + "/in.png").substr(0, 60));
    const CliResult broken = RunFx({dir + "/broken.png", dir + "/x.bmp"});
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.err.rfind("lumora-fx: " + dir + "/broken.png: PNG error: ", 0), 0u) << broken.err;
    EXPECT_FALSE(fs::exists(dir + "/x.bmp"));
}

TEST(CliMessages, FoldersAreNamedAndCheckedBeforeAnyWork) {
    const std::string dir = test::ScratchDir();
    const std::string in = WriteInput(dir, "in.bmp");
    fs::create_directory(dir + "/out");
    fs::create_directory(dir + "/pictures");
    fs::create_directory(dir + "/taken.bmp");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // A single conversion prints just its error; with -o even one input gets the summary "1 of 1
    // files failed". The last two cases differ by -v alone, which adds the "[1/1]" line although
    // -q is given.
    const std::vector<Case> cases = {
        {{in, dir + "/out"}, "lumora-fx: " + dir + "/out: is a folder; name an output file\n"},
        // The output is checked before the input is read: the missing input is not reported.
        {{dir + "/missing.bmp", dir + "/out"},
         "lumora-fx: " + dir + "/out: is a folder; name an output file\n"},
        {{dir + "/pictures", dir + "/x.bmp"}, "lumora-fx: " + dir + "/pictures: is a folder, not a picture file\n"},
        {{"-q", "-o", dir + "/out", dir + "/pictures"},
         "lumora-fx: " + dir + "/pictures: is a folder, not a picture file\n" + "lumora-fx: 1 of 1 files failed\n"},
        {{"-qv", "-o", dir + "/out", dir + "/pictures"},
         "[1/1] " + dir + "/pictures -> " + dir + "/out/pictures\n" + "lumora-fx: " + dir +
             "/pictures: is a folder, not a picture file\n" + "lumora-fx: 1 of 1 files failed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        const CliResult r = RunFx(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
    }
    // An output name that is a folder inside the batch folder.
    const std::string taken = WriteInput(dir + "/pictures", "taken.bmp");
    // The result would be dir/taken.bmp, the name of the folder created at the start of the test.
    const CliResult r = RunFx({"-o", dir, taken});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("lumora-fx: " + dir + "/taken.bmp: is a folder"), std::string::npos) << r.err;
}

// Batches in worker processes give the files and lines of a one-at-a-time run.
TEST(CliParallel, ResultsAndLinesMatchASerialRunForEverySeed) {
    const std::string dir = test::ScratchDir();
    std::vector<std::string> inputs;
    // Every input has its own seed and a width from 40 to 46, so a result written under another
    // input's name would show in the byte comparison.
    for (int i = 0; i < 7; ++i) {
        inputs.push_back(WriteInput(dir, "in" + std::to_string(i) + ".bmp", uint32_t(i + 1), 40 + i, 30));
    }
    // The broken file becomes the fourth of eight inputs, so the batch has to carry on after a
    // failure with files still to come.
    test::WriteBytes(dir + "/bad.bmp", "BM broken");
    inputs.insert(inputs.begin() + 3, dir + "/bad.bmp");
    // 4000000000 lies above the signed 32-bit limit of 2147483647 but below 2^32, so a seed read
    // as a signed int would not get through.
    for (const char* seed : {"1", "4000000000"}) {
        std::vector<std::string> errs;
        for (const char* jobs : {"1", "3", "8"}) {
            SCOPED_TRACE(std::string("seed ") + seed + ", -j " + jobs);
            // Each combination writes to its own folder, so no run can pass on files left by
            // another.
            const std::string out = dir + "/out-" + seed + "-" + jobs;
            fs::create_directory(out);
            std::vector<std::string> args = {"-v", "-j", jobs, "--seed", seed, "-e", "noise", "-e", "smudge",
                                             "-e", "matrix", "-e", "blur-weak", "-e", "watercolour", "-o", out};
            args.insert(args.end(), inputs.begin(), inputs.end());
            const CliResult r = RunFx(args);
            EXPECT_EQ(r.status, 1);
            const std::vector<std::string> lines = Lines(r.err);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), "lumora-fx: 1 of 8 files failed");
            std::string rel = r.err;
            // The output folder is the one part of the messages meant to differ between runs. Each
            // turn replaces one occurrence with OUT until none is left.
            for (size_t at; (at = rel.find(out)) != std::string::npos;) rel.replace(at, out.size(), "OUT");
            errs.push_back(rel);
            // "1" has to stay first in the list of jobs: its folder must be filled before the
            // other runs are compared with it, and its messages become errs[0].
            if (std::string(jobs) == "1") continue;
            const std::string serial = dir + "/out-" + seed + "-1";
            for (int i = 0; i < 7; ++i) {
                const std::string name = "/in" + std::to_string(i) + ".bmp";
                EXPECT_EQ(FileBytesOf(out + name), FileBytesOf(serial + name)) << name;
            }
        }
        EXPECT_EQ(errs[0], errs[1]);
        EXPECT_EQ(errs[0], errs[2]);
    }
}

// The display only ever appears on a terminal, and leaves no trace in the lines.
TEST(CliProgress, ShownOnlyOnATerminalAndClearedAtTheEnd) {
    const std::string dir = test::ScratchDir();
    fs::create_directory(dir + "/out");
    const std::string a = WriteInput(dir, "a.bmp", 1), b = WriteInput(dir, "b.bmp", 2);
    const std::vector<std::string> batch = {"-v", "-e", "sepia", "-o", dir + "/out", a, b};
    // This run has no terminal; its text is the reference for both the quiet run and the
    // cleaned-up display below.
    const std::string plain = RunFx(batch).err;
    EXPECT_EQ(plain.find('\r'), std::string::npos);
    std::vector<std::string> quiet = batch;
    // With -q the error stream may be a terminal and still get no display, while the lines asked
    // for by -v stay.
    quiet.insert(quiet.begin(), "-q");
    EXPECT_EQ(RunFx(quiet, "", false, true).err, plain);

    for (const std::vector<std::string>& args :
         {batch, std::vector<std::string>{"-e", "sepia", a, dir + "/single.bmp"}}) {
        const CliResult shown = RunFx(args, "", false, /*errIsTerminal=*/true);
        EXPECT_EQ(shown.status, 0);
        EXPECT_NE(shown.err.find("(sepia)"), std::string::npos) << "the running effect is shown";
        EXPECT_NE(shown.err.find("\r"), std::string::npos);
        // Without the display's rewrites the text is what a log file gets.
        std::string kept;
        // Each turn handles the text up to the next erase sequence. For "\r\033[K0/2
        // a\r\033[K[1/2] a -> b\n" the first erase is skipped, "0/2 a" is dropped because a
        // carriage return follows it, the second erase is skipped, and "[1/2] a -> b\n" is kept
        // because it ends in a newline.
        for (size_t at = 0; at < shown.err.size();) {
            const size_t cr = shown.err.find("\r\033[K", at);
            const size_t nl = shown.err.find('\n', at);
            if (cr == std::string::npos) break;
            // A newline before the next erase means a whole lasting line with no display in front
            // of it.
            if (nl != std::string::npos && nl < cr) {
                kept += shown.err.substr(at, nl + 1 - at);
                at = nl + 1;
            } else {
                // The erase sequence is four bytes long: carriage return, escape, "[" and "K".
                at = cr + 4;
                const size_t next = shown.err.find_first_of("\r\n", at);
                if (next != std::string::npos && shown.err[next] == '\n') {
                    kept += shown.err.substr(at, next + 1 - at);
                    at = next + 1;
                } else {
                    at = next == std::string::npos ? shown.err.size() : next;
                }
            }
        }
        // The argument count tells the two runs apart: seven for the batch, four for the single
        // file. The single run has no -v, so nothing may remain of its text.
        EXPECT_EQ(kept, args.size() == batch.size() ? plain : "");
        EXPECT_EQ(shown.err.substr(shown.err.size() - 4), "\r\033[K") << "cleared at the end";
    }
}

TEST(CliProgress, LineFitsTheTerminal) {
    struct Case {
        size_t done, total;
        std::string file, effect;
        double elapsed;
        // Results stay within this width, wide characters counting as two columns: the shortened
        // names below give lines of 39 columns out of 40 and 19 out of 20. The end of the name is
        // kept, after "...".
        int columns;
        std::string expected;
    };
    // The time left is the average per finished file times the files to go: 65 s for 1 of 4 gives
    // 65 * 3 = 195 s, shown as 3:15. With none done or all done there is no estimate. Hours appear
    // when needed: 3725 s is 1:02:05.
    const std::vector<Case> cases = {
        {0, 3, "a.jpg", "", 0.4, 80, "0/3 a.jpg  0:00"},
        {1, 4, "b.jpg", "blur", 65, 80, "1/4 b.jpg (blur)  1:05, ~3:15 left"},
        {2, 2, "c.jpg", "", 3725, 80, "2/2 c.jpg  1:02:05"},
        {1, 2, "folder/long-name.jpg", "", 10, 40, "1/2 .../long-name.jpg  0:10, ~0:10 left"},
        {0, 1, "写真.jpg", "", 0, 20, "0/1 写真.jpg  0:00"},
        {0, 1, "写真写真.jpg", "", 0, 20, "0/1 ...真.jpg  0:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(Progress::Line(c.done, c.total, c.file, c.effect, c.elapsed, c.columns), c.expected);
    }
}

}  // namespace
}  // namespace lumora
