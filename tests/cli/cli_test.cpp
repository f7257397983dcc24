// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/cli_support.h"
#include "effects/effect_table.h"
#include "image/bmp.h"
#include "image/imagefile.h"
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

// Exercises whole conversions through RunFx and checks the results on disk: pixels of the pictures
// written, folder contents, exit status and the messages on standard error. The tests that convert
// pictures work in a scratch folder, with inputs made by WriteInput from a seed, so different
// seeds give the distinguishable pictures that the batch tests need. The last test starts the
// built program through a pipe instead, to check that its real exit status and output agree with
// the in-process runs.
TEST(Cli, ListPrintsTheEffectTableInOrder) {
    const CliResult r = RunFx({"--list"});
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> lines = Lines(r.out);
    // The size is asserted, not merely expected, because lines[29] below would read out of bounds
    // in a shorter list.
    ASSERT_EQ(lines.size(), 37u);
    EXPECT_EQ(lines.front(), "saturation-up\t色を濃く▲");
    EXPECT_EQ(lines[29], "matrix\tマトリックス");
    EXPECT_EQ(lines.back(), "shrink\t縮小");
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], std::string(EffectTable()[i].id) + "\t" + EffectTable()[i].caption);
    }
}

TEST(Cli, ConvertKeepsPixelsAndNegativeTwiceRestoresThem) {
    const std::string dir = test::ScratchDir();
    const std::string in = WriteInput(dir, "in.bmp");
    const TNkDIB original = LoadImageFile(in);

    const CliResult copy = RunFx({in, dir + "/copy.bmp"});
    EXPECT_EQ(copy.status, 0) << copy.err;
    EXPECT_TRUE(SamePixels(original, LoadImageFile(dir + "/copy.bmp")));

    // Inverting twice is the identity, so two effects that were not both applied, in sequence,
    // would show as changed pixels.
    const CliResult twice = RunFx({"-e", "negative", "-e", "negative", in, dir + "/twice.bmp"});
    EXPECT_EQ(twice.status, 0) << twice.err;
    EXPECT_TRUE(SamePixels(original, LoadImageFile(dir + "/twice.bmp")));

    const CliResult once = RunFx({"-e", "negative", in, dir + "/once.bmp"});
    EXPECT_EQ(once.status, 0) << once.err;
    // XOR with 0xFFFFFF turns each 8-bit channel c into 255 - c: 0x10 becomes 0xEF. This guards
    // the check above, which would also pass if the effect did nothing.
    EXPECT_EQ(LoadImageFile(dir + "/once.bmp").GetPixels(0, 0), 0xFFFFFFu ^ original.GetPixels(0, 0));
}

TEST(Cli, SeedMakesRandomEffectsReproducible) {
    const std::string dir = test::ScratchDir();
    const std::string in = WriteInput(dir, "in.bmp");
    for (const char* effect : {"noise", "smudge", "matrix", "watercolour"}) {
        SCOPED_TRACE(effect);
        const std::string a = dir + "/" + effect + "-a.bmp", b = dir + "/" + effect + "-b.bmp";
        // The two runs share everything but the output name, so a difference can come only from
        // random numbers that the seed does not govern.
        for (const std::string& out : {a, b}) {
            const CliResult r = RunFx({"--seed", "12345", "-e", effect, in, out});
            ASSERT_EQ(r.status, 0) << r.err;
        }
        EXPECT_TRUE(SamePixels(LoadImageFile(a), LoadImageFile(b)));
    }
}

TEST(Cli, BatchGoesOnPastABadFileAndReportsIt) {
    const std::string dir = test::ScratchDir();
    const std::string outDir = dir + "/out";
    fs::create_directory(outDir);
    const std::string good1 = WriteInput(dir, "one.bmp", 1);
    const std::string bad = dir + "/bad.bmp";
    // The name ends in .bmp but the content is no bitmap, so the failure comes while loading. It
    // sits between two good files to show that the one after it is still converted.
    std::ofstream(bad, std::ios::binary) << "not a bitmap at all";
    const std::string good2 = WriteInput(dir, "two.bmp", 2);

    const CliResult r = RunFx({"-v", "-o", outDir, good1, bad, good2});
    EXPECT_EQ(r.status, 1);
    for (const char* name : {"one.bmp", "two.bmp"}) {
        EXPECT_TRUE(SamePixels(LoadImageFile(dir + "/" + name), LoadImageFile(outDir + "/" + name)))
            << name;
    }
    EXPECT_FALSE(fs::exists(outDir + "/bad.bmp"));

    const std::vector<std::string> lines = Lines(r.err);
    // Five lines are three progress lines from -v, one error and the closing count. The assertion
    // also protects the indexing below.
    ASSERT_EQ(lines.size(), 5u) << r.err;
    EXPECT_EQ(lines[0], "[1/3] " + good1 + " -> " + outDir + "/one.bmp");
    EXPECT_EQ(lines[1], "[2/3] " + bad + " -> " + outDir + "/bad.bmp");
    const std::string prefix = "lumora-fx: " + bad + ": ";
    // rfind from position 0 can match only at the start, so this is a prefix test; the size check
    // after it demands that some reason follows the file name.
    EXPECT_EQ(lines[2].rfind(prefix, 0), 0u) << lines[2];
    EXPECT_GT(lines[2].size(), prefix.size());
    EXPECT_EQ(lines[3], "[3/3] " + good2 + " -> " + outDir + "/two.bmp");
    EXPECT_EQ(lines[4], "lumora-fx: 1 of 3 files failed");
}

TEST(Cli, BatchKeepsTheFirstOfTwoInputsWithTheSameName) {
    const std::string dir = test::ScratchDir();
    fs::create_directory(dir + "/a");
    fs::create_directory(dir + "/b");
    fs::create_directory(dir + "/out");
    const std::string first = WriteInput(dir + "/a", "x.bmp", 1);
    const std::string second = WriteInput(dir + "/b", "x.bmp", 2);
    // Both inputs map to out/x.bmp. Seeds 1 and 2 make their pixels differ, so the comparison
    // below tells which one was kept.
    const CliResult r = RunFx({"-o", dir + "/out", first, second});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(SamePixels(LoadImageFile(first), LoadImageFile(dir + "/out/x.bmp")));
    EXPECT_NE(r.err.find("lumora-fx: " + second + ": "), std::string::npos) << r.err;
}

TEST(Cli, RefusesToOverwriteAnInput) {
    const std::string dir = test::ScratchDir();
    const std::string in = WriteInput(dir, "in.bmp");
    // Compared after both attempts at the end of the test; exact bytes also catch a rewrite that
    // would leave the pixels equal.
    const std::string before = FileBytesOf(in);

    const CliResult single = RunFx({in, in});
    // The arguments are well formed, so this counts as a failed file, status 1, and not as a usage
    // error, status 2.
    EXPECT_EQ(single.status, 1);
    EXPECT_NE(single.err.find("lumora-fx: " + in + ": "), std::string::npos) << single.err;
    // Batch mode into the input's own folder names the same file.
    const CliResult batch = RunFx({"-o", dir, in});
    EXPECT_EQ(batch.status, 1);
    EXPECT_EQ(FileBytesOf(in), before);
}

TEST(Cli, UnsupportedOutputExtensionWritesNothing) {
    const std::string dir = test::ScratchDir();
    const std::string in = WriteInput(dir, "in.bmp");
    const CliResult r = RunFx({in, dir + "/out.gif"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("lumora-fx: " + dir + "/out.gif: "), std::string::npos) << r.err;
    // The one entry left is in.bmp. Counting the folder also catches a stray file under some other
    // name, which looking for out.gif would miss.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// The installed program itself: arguments, streams and exit status.
TEST(Cli, BinaryListsAndRejectsUnknownOptions) {
    const std::string binary = LUMORA_BINARY_DIR "/src/lumora-fx";
    ASSERT_TRUE(fs::exists(binary)) << binary;

    FILE* pipe = ::popen(("'" + binary + "' --list").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buf[4096];
    // fread returns 0 at the end of the output, once the program has closed its side of the pipe.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    // pclose gives a wait status, not an exit code, so WIFEXITED must hold before WEXITSTATUS
    // means anything.
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Lines(out).size(), 37u);

    pipe = ::popen(("'" + binary + "' --bogus 2>/dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // Output is read to its end and dropped, so that closing the pipe early cannot end the program
    // by SIGPIPE and hide its exit status.
    while (std::fread(buf, 1, sizeof buf, pipe) > 0) {
    }
    const int bad = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(bad));
    EXPECT_EQ(WEXITSTATUS(bad), 2);
}

}  // namespace
}  // namespace lumora
