// SPDX-License-Identifier: MIT
// The built lumora-fx as a shell runs it: pipes, exit status, limits and signals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "image/bmp.h"
#include "image/imagefile.h"
#include "support/test_support.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using test::CliResult;
using test::FileBytesOf;
using test::RunFxBinary;
using test::WriteInput;

// Files in `dir` whose name shows a temporary file of a save.
std::vector<std::string> Leftovers(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".lumora-") != std::string::npos) names.push_back(name);
    }
    return names;
}

TEST(CliProgram, ExitStatusByOutcome) {
    const std::string dir = test::ScratchDir();
    const std::string in = WriteInput(dir, "in.bmp");
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {{"--version"}, 0},
        {{"--help"}, 0},
        {{in, dir + "/out.jpg"}, 0},
        {{dir + "/missing.bmp", dir + "/out.bmp"}, 1},
        {{"-o", dir + "/no-such-folder", in}, 1},
        {{"-j", "0", "-o", dir, in}, 2},
        {{"--format", "bmp", in}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const CliResult r = RunFxBinary(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err.empty(), c.status == 0) << r.err;
    }
}

TEST(CliProgram, PipesThroughStandardInputAndOutput) {
    const std::string dir = test::ScratchDir();
    const std::string in = WriteInput(dir, "in.bmp", 3);
    const CliResult r = RunFxBinary({"-q", "-e", "negative", "--format", "bmp", "--", "-", "-"},
                                    FileBytesOf(in));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    ASSERT_EQ(test::RunFx({"-e", "negative", in, dir + "/expected.bmp"}).status, 0);
    EXPECT_EQ(r.out, FileBytesOf(dir + "/expected.bmp"));
}

// Under a real terminal (script(1) gives the program a pty): the progress line appears
// and is cleared, and picture data is refused.
TEST(CliProgram, OnATerminal) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is not installed";
    const std::string dir = test::ScratchDir();
    const std::string in = WriteInput(dir, "in.bmp");
    auto onTerminal = [](const std::vector<std::string>& args) {
        return test::RunShell("script -qec " + test::ShellQuote(test::FxCommand(args)) + " /dev/null");
    };
    const CliResult shown = onTerminal({"-e", "sepia", in, dir + "/out.bmp"});
    EXPECT_EQ(shown.status, 0) << shown.out;
    EXPECT_NE(shown.out.find("(sepia)"), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.substr(shown.out.size() - 4), "\r\033[K");
    EXPECT_EQ(onTerminal({"-q", "-e", "sepia", in, dir + "/out.bmp"}).out, "");

    const CliResult refused = onTerminal({"--format", "bmp", in, "-"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.out.find("will not write picture data to a terminal"), std::string::npos);
    EXPECT_EQ(refused.out.find('\0'), std::string::npos) << "no binary data";
}

// A write past `ulimit -f` fails that file with the system's reason and leaves nothing;
// the batch goes on.
TEST(CliProgram, FileSizeLimitFailsTheFileNotTheBatch) {
    const std::string dir = test::ScratchDir();
    fs::create_directory(dir + "/out");
    const std::string big = WriteInput(dir, "big.bmp", 1, 64, 64);  // 12 KiB
    const std::string small = WriteInput(dir, "small.bmp", 2, 2, 2);
    const CliResult r = RunFxBinary({"-j", "1", "-o", dir + "/out", big, small}, "", "ulimit -f 4;");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("lumora-fx: " + dir + "/out/big.bmp: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(File too large)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 of 2 files failed"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir + "/out/big.bmp"));
    EXPECT_TRUE(test::SamePixels(LoadImageFile(small), LoadImageFile(dir + "/out/small.bmp")));
    EXPECT_TRUE(Leftovers(dir).empty());
}

// SIGTERM at any moment of a parallel batch: the process ends by the signal (or has
// finished), and no temporary file is left, in workers or in the main process.
TEST(CliProgram, StopSignalLeavesNoTemporaryFiles) {
    const std::string dir = test::ScratchDir();
    // About a second of work in all, so that the signals land in loading, effects and saving.
    std::vector<std::string> args = {"-j", "2", "-o", dir + "/out"};
    for (int i = 0; i < 20; ++i) args.insert(args.end(), {"-e", "oil", "-e", "watercolour"});
    for (int i = 0; i < 4; ++i) args.push_back(WriteInput(dir, "in" + std::to_string(i) + ".bmp", i, 700, 500));
    fs::create_directory(dir + "/out");
    for (const char* delay : {"0.05", "0.3", "0.6", "2"}) {
        SCOPED_TRACE(std::string("after ") + delay + " s");
        const CliResult r = test::RunShell(test::FxCommand(args) + " & p=$!; sleep " + delay +
                                           "; kill -TERM $p; wait $p; echo status=$?");
        EXPECT_TRUE(r.out == "status=143\n" || r.out == "status=0\n") << r.out << r.err;
        EXPECT_TRUE(Leftovers(dir).empty());
    }
}

}  // namespace
}  // namespace lumora
