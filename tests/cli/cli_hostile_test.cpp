// SPDX-License-Identifier: MIT
// lumora-fx under hostile conditions: workers that die, standard input that never ends
// or fails, files whose cost is out of proportion to their picture, damaged data.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/cli_support.h"
#include "image/bmp.h"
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
using test::WriteInput;

// Waits until the process has ended (a zombie: its descriptors are closed), unreaped.
void AwaitEnd(pid_t pid) {
    for (int i = 0; i < 10000; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const size_t close = text.rfind(')');
        if (close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z') return;
        ::usleep(1000);
    }
}

// How often each "[i/n] " line appears in a batch's messages.
std::vector<int> FileLineCounts(const std::string& err, size_t files) {
    std::vector<int> counts(files, 0);
    std::string total = "/";
    total.append(std::to_string(files)).append("] ");
    for (const std::string& line : Lines(err)) {
        const size_t slash = line.find(total);
        if (line.empty() || line[0] != '[' || slash == std::string::npos) continue;
        const size_t i = std::stoul(line.substr(1, slash - 1));
        if (i >= 1 && i <= files) ++counts[i - 1];
    }
    return counts;
}

struct SeamReset {
    ~SeamReset() { TestCliSeams() = {}; }
};

// The worker that just reported a file is killed before it is handed the next: the main
// process must not die of SIGPIPE, and the other worker does the rest.
TEST(CliWorkers, AWorkerKilledBetweenFilesLosesNoFile) {
    const std::string dir = test::ScratchDir();
    std::vector<std::string> args = {"-v", "-j", "2", "-e", "negative", "-o", dir + "/out"};
    fs::create_directory(dir + "/out");
    constexpr size_t kFiles = 6;
    for (size_t i = 0; i < kFiles; ++i) args.push_back(WriteInput(dir, "in" + std::to_string(i) + ".bmp", uint32_t(i)));
    SeamReset reset;
    int handed = 0;
    TestCliSeams().beforeHanding = [&](pid_t pid) {
        if (++handed == 3) {  // the first hand-out after a report
            ::kill(pid, SIGKILL);
            AwaitEnd(pid);
        }
    };
    const CliResult r = RunFx(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(FileLineCounts(r.err, kFiles), std::vector<int>(kFiles, 1)) << r.err;
    EXPECT_NE(r.err.find("lumora-fx: a worker process stopped by signal 9; its files go to the others\n"),
              std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("failed"), std::string::npos) << r.err;
    for (size_t i = 0; i < kFiles; ++i) {
        EXPECT_TRUE(fs::exists(dir + "/out/in" + std::to_string(i) + ".bmp")) << i;
    }
}

// A real kill of a busy worker in the built program: its file fails with the reason,
// every other file is done once, and the summary follows.
TEST(CliWorkers, AWorkerKilledInTheMiddleOfAFile) {
    const std::string dir = test::ScratchDir();
    std::vector<std::string> args = {"-v", "-j", "2", "-o", dir + "/out"};
    for (int i = 0; i < 20; ++i) args.insert(args.end(), {"-e", "oil", "-e", "watercolour"});
    constexpr size_t kFiles = 4;
    for (size_t i = 0; i < kFiles; ++i) args.push_back(WriteInput(dir, "in" + std::to_string(i) + ".bmp", uint32_t(i), 500, 400));
    fs::create_directory(dir + "/out");
    const CliResult r = test::RunShell(test::FxCommand(args) +
                                       " & p=$!; until w=$(pgrep -P $p | head -n 1) && [ -n \"$w\" ]; do sleep 0.01; done;"
                                       " sleep 0.05; kill -KILL $w; wait $p");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(FileLineCounts(r.err, kFiles), std::vector<int>(kFiles, 1)) << r.err;
    const bool failedOne = r.err.find(": worker stopped by signal 9\n") != std::string::npos &&
                           r.err.find("lumora-fx: 1 of 4 files failed\n") != std::string::npos;
    const bool betweenFiles = r.err.find("a worker process stopped by signal 9") != std::string::npos;
    EXPECT_TRUE(failedOne || betweenFiles) << r.err;
}

// Standard input is judged as soon as its headers arrive, read no further than the
// picture needs, and a failed read is named with the system's reason.
TEST(CliStdin, JudgedAsItArrivesAndReadErrorsNamed) {
    const std::string dir = test::ScratchDir();
    const TNkDIB picture = test::RandomImage(23, 17, 4);
    SaveBmpFile(picture, dir + "/in.bmp");
    SavePngFile(picture, dir + "/in.png");
    SaveJpegFile(picture, 90, dir + "/in.jpg");
    const std::string out = dir + "/out.bmp";
    struct Case {
        std::string before, after;  // shell text around the command
        int status;
        std::string err;            // expected start of the messages
    };
    auto zerosAfter = [&](const std::string& file) { return "(cat " + file + "; cat /dev/zero) | "; };
    const std::vector<Case> cases = {
        {"yes BM | ", "", 1, "lumora-fx: -: "},
        {"(printf '\\377\\330'; cat /dev/zero) | ", "", 1,
         "lumora-fx: -: JPEG error: no picture data within the first 24 MiB\n"},
        {"(printf '\\211PNG\\r\\n\\032\\n'; cat /dev/zero) | ", "", 1, "lumora-fx: -: PNG error: "},
        {"", " < /", 1, "lumora-fx: -: cannot read standard input: Is a directory\n"},
        {"", " <&-", 1, "lumora-fx: -: cannot read standard input: Bad file descriptor\n"},
        {"head -c 100 " + dir + "/in.bmp | ", "", 1, "lumora-fx: -: "},
        // Whatever follows a picture is never read.
        {zerosAfter(dir + "/in.bmp"), "", 0, ""},
        {zerosAfter(dir + "/in.png"), "", 0, ""},
        {zerosAfter(dir + "/in.jpg"), "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before + c.after);
        fs::remove(out);
        const CliResult r = test::RunShell(c.before + test::FxCommand({"-", out}) + c.after);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
        EXPECT_EQ(fs::exists(out), c.status == 0);
    }
}

// A JPEG that ends early decodes with a warning (once), counted in the batch's summary;
// --strict makes it a failure that writes nothing.
TEST(CliWarnings, DamagedJpegIsNamedAndStrictFailsIt) {
    const std::string dir = test::ScratchDir();
    VectorSink jpeg;
    EncodeJpeg(test::RandomImage(64, 64, 8), 90, jpeg);
    const std::string cut = dir + "/cut.jpg";
    test::WriteBytes(cut, std::string(jpeg.bytes.begin(), jpeg.bytes.begin() + long(jpeg.bytes.size() * 6 / 10)));
    const std::string good = WriteInput(dir, "good.bmp");
    const std::string warning = ": warning: premature end of JPEG file; the rest of the picture is grey\n";
    fs::create_directory(dir + "/out");
    struct Case {
        std::vector<std::string> args;
        std::string in;
        int status;
        std::string err;
        bool written;
    };
    const std::vector<Case> cases = {
        {{cut, dir + "/out/single.bmp"}, "", 0, "lumora-fx: " + cut + warning, true},
        {{"--strict", cut, dir + "/out/single.bmp"}, "", 1,
         "lumora-fx: " + cut + warning + "lumora-fx: " + cut + ": damaged data; nothing written (--strict)\n", false},
        {{"-", dir + "/out/single.bmp"}, FileBytesOf(cut), 0, "lumora-fx: -" + warning, true},
        {{"-j", "2", "-o", dir + "/out", good, cut}, "", 0,
         "lumora-fx: " + cut + warning + "lumora-fx: 1 of 2 files done with warnings\n", true},
        {{"--strict", "-j", "2", "-o", dir + "/out", good, cut}, "", 1,
         "lumora-fx: " + cut + warning + "lumora-fx: " + cut + ": damaged data; nothing written (--strict)\n" +
             "lumora-fx: 1 of 2 files failed\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        fs::remove(dir + "/out/single.bmp");
        fs::remove(dir + "/out/cut.jpg");
        const CliResult r = RunFx(c.args, c.in);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(fs::exists(dir + "/out/single.bmp") || fs::exists(dir + "/out/cut.jpg"), c.written);
    }
}

}  // namespace
}  // namespace lumora
