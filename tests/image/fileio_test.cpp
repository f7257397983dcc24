// SPDX-License-Identifier: MIT
// Opening inputs and writing files under hostile and unlucky conditions.
#include "image/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "image/bmp.h"
#include "image/error.h"
#include "image/imagefile.h"
#include "image/jpeg.h"
#include "support/test_support.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using test::MessageOf;

// Exercises opening inputs and saving pictures against a real file system. Inputs that are not
// regular files must be refused with the "cannot open" message and without blocking. Saves run
// through a table of cases: each prepares a fresh folder, saves, then has its message, file bytes,
// open descriptors and folder contents checked. The table runs once with unnamed and once with
// named temporary files, chosen through TestFileWriteSeams(), which is state shared by the whole
// process, so a test that changes it resets it at the end.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so the bytes are flushed and the file closed before the function
// returns.
void Spit(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Lists one level only, hidden files included, so a temporary file left behind shows up as an
// extra name.
std::set<std::string> Entries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// The count includes the descriptor the directory iterator itself holds. That adds the same amount
// every time, so compare two counts rather than relying on one.
size_t OpenDescriptors() {
    return size_t(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

std::string CannotOpen(const std::string& path) { return "ファイル " + path + " は開けません"; }
std::string CannotCreate(const std::string& path) { return "ファイル " + path + " を作成できません"; }

// Fails the test if anyone opens `fifo` for reading: a blocked reader would otherwise
// hang the test, so the guard opens the writing end, which releases it.
class FifoGuard {
public:
    explicit FifoGuard(const std::string& fifo)
        : thread_([this, fifo] {
              while (!stop_) {
                  // A non-blocking open for writing fails on a FIFO that has no reader, so success
                  // here means that someone has opened it for reading.
                  const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                  if (fd >= 0) {
                      opened_ = true;
                      ::close(fd);
                  }
                  std::this_thread::yield();
              }
          }) {}
    ~FifoGuard() {
        stop_ = true;
        // Joining first means that the thread's last attempt is counted before `opened_` is read.
        thread_.join();
        EXPECT_FALSE(opened_) << "the FIFO was opened for reading";
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> opened_{false};
    // Declared last because members are initialised in order: the thread uses both flags as soon
    // as it starts.
    std::thread thread_;
};

TEST(FileInput, RefusesEverythingButRegularFilesWithoutBlocking) {
    const std::string dir = test::ScratchDir();
    ASSERT_EQ(::mkfifo((dir + "/pipe.jpg").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir + "/pipe.bmp").c_str(), 0600), 0);
    fs::create_directory(dir + "/album.jpg");
    // The name ends like a picture's but the target is an endless device, so the check has to look
    // at what the link leads to; reading to the end would never finish.
    fs::create_symlink("/dev/zero", dir + "/zero.jpg");
    fs::create_symlink("/dev/null", dir + "/null.bmp");
    const FifoGuard jpegGuard(dir + "/pipe.jpg"), bmpGuard(dir + "/pipe.bmp");
    for (const char* name : {"pipe.jpg", "pipe.bmp", "album.jpg", "zero.jpg", "null.bmp"}) {
        SCOPED_TRACE(name);
        const std::string path = dir + "/" + name;
        EXPECT_EQ(MessageOf([&] { LoadImageFile(path); }), CannotOpen(path));
        EXPECT_EQ(MessageOf([&] { ReadWholeFile(path); }), CannotOpen(path));
    }
    // Devices by their own names, through both readers.
    for (const char* device : {"/dev/null", "/dev/zero"}) {
        EXPECT_EQ(MessageOf([&] { LoadJpegFile(device); }), CannotOpen(device));
        EXPECT_EQ(MessageOf([&] { LoadBmpFile(device); }), CannotOpen(device));
    }
    try {
        OpenRegularFile(dir + "/album.jpg");
        ADD_FAILURE() << "opened a folder";
    } catch (const LumoraError& e) {
        // A plain read-only open() of a folder succeeds on Linux, so the refusal cannot be left to
        // that call.
        EXPECT_EQ(e.SystemError(), EISDIR);
    }
}

// ---- writing ----

const std::string kLongName = std::string(251, 'n') + ".bmp";  // 255 bytes, the limit

// A case prepares the scratch folder and returns the path to save to; afterwards the
// folder must hold exactly `after` (and each file its expected bytes).
struct WriteCase {
    const char* what;
    std::function<std::string(const std::string& dir)> prepare;
    // Any other text only marks a failure: the test then expects the full CannotCreate(path)
    // message, not this word.
    const char* message;  // "" when the save succeeds
    std::function<void(const std::string& dir)> check;
};

const std::string kOld = "old contents";

std::vector<WriteCase> WriteCases() {
    auto newFile = [](const std::string& name) {
        // Captures the name by value, because the returned function runs after the outer call and
        // its argument are gone.
        return [name](const std::string& dir) { return dir + "/" + name; };
    };
    auto oldFile = [](const std::string& name) {
        return [name](const std::string& dir) {
            Spit(dir + "/" + name, kOld);
            return dir + "/" + name;
        };
    };
    auto holds = [](std::set<std::string> names) {
        return [names](const std::string& dir) { EXPECT_EQ(Entries(dir), names); };
    };
    return {
        {"new file", newFile("a.bmp"), "", holds({"a.bmp"})},
        {"replaced file", oldFile("a.bmp"), "", holds({"a.bmp"})},
        {"255-byte new name", newFile(kLongName), "", holds({kLongName})},
        {"255-byte replaced name", oldFile(kLongName), "", holds({kLongName})},
        {"setuid, setgid and sticky bits are dropped",
         [](const std::string& dir) {
             Spit(dir + "/s.bmp", kOld);
             ::chmod((dir + "/s.bmp").c_str(), 07754);
             return dir + "/s.bmp";
         },
         "",
         [](const std::string& dir) {
             struct stat st {};
             ASSERT_EQ(::stat((dir + "/s.bmp").c_str(), &st), 0);
             // The mask 07777 keeps the special bits in view: 07754 must come back as 0754, with
             // the ordinary permissions unchanged.
             EXPECT_EQ(st.st_mode & 07777, 0754u);
         }},
        {"link to a file elsewhere: the link stays, its target gets the picture",
         [](const std::string& dir) {
             fs::create_directory(dir + "/real");
             Spit(dir + "/real/photo.bmp", kOld);
             // The target is relative to the link's own folder, not to the working directory.
             fs::create_symlink("real/photo.bmp", dir + "/link.bmp");
             return dir + "/link.bmp";
         },
         "",
         [](const std::string& dir) {
             EXPECT_TRUE(fs::is_symlink(dir + "/link.bmp"));
             EXPECT_EQ(Entries(dir), (std::set<std::string>{"link.bmp", "real"}));
             EXPECT_EQ(Entries(dir + "/real"), std::set<std::string>{"photo.bmp"});
         }},
        {"chain of links, the last one dangling",
         [](const std::string& dir) {
             fs::create_directory(dir + "/sub");
             fs::create_symlink("sub/hop.bmp", dir + "/first.bmp");
             // Relative to `sub`, where this second link lives, so the new file must appear there
             // and not beside first.bmp.
             fs::create_symlink("made.bmp", dir + "/sub/hop.bmp");
             return dir + "/first.bmp";
         },
         "",
         [](const std::string& dir) {
             EXPECT_TRUE(fs::is_symlink(dir + "/sub/hop.bmp"));
             EXPECT_EQ(Entries(dir + "/sub"), (std::set<std::string>{"hop.bmp", "made.bmp"}));
         }},
        {"existing folder", [](const std::string& dir) {
             fs::create_directory(dir + "/out.bmp");
             return dir + "/out.bmp";
         },
         "create", holds({"out.bmp"})},
        {"FIFO in the way", [](const std::string& dir) {
             ::mkfifo((dir + "/out.bmp").c_str(), 0600);
             return dir + "/out.bmp";
         },
         "create", holds({"out.bmp"})},
        {"missing folder", newFile("none/out.bmp"), "create", holds({})},
        {"link loop", [](const std::string& dir) {
             fs::create_symlink("b.bmp", dir + "/a.bmp");
             fs::create_symlink("a.bmp", dir + "/b.bmp");
             return dir + "/a.bmp";
         },
         "create", holds({"a.bmp", "b.bmp"})},
    };
}

TEST(FileOutput, WritesAtomicallyAndLeavesNothingBehind) {
    const TNkDIB picture = test::RandomImage(7, 5, 3);
    VectorSink expected;
    WriteBmp(picture, expected);
    const std::string bytes(expected.bytes.begin(), expected.bytes.end());
    for (bool namedTemp : {false, true}) {
        TestFileWriteSeams().namedTempOnly = namedTemp;
        for (const WriteCase& c : WriteCases()) {
            SCOPED_TRACE(testing::Message() << c.what << (namedTemp ? ", named temp" : ""));
            const std::string dir = test::ScratchDir();
            const std::string path = c.prepare(dir);
            // Counted after the preparation, so a difference can only come from the save itself.
            const size_t descriptors = OpenDescriptors();
            const std::string message = MessageOf([&] { SaveImageFile(picture, path, 90); });
            EXPECT_EQ(OpenDescriptors(), descriptors);
            if (*c.message == '\0') {
                EXPECT_EQ(message, "(no error)");
                // Reading follows links, so in the link cases this checks the bytes of the final
                // target.
                EXPECT_EQ(Slurp(path), bytes);
            } else {
                EXPECT_EQ(message, CannotCreate(path));
            }
            c.check(dir);
        }
    }
    TestFileWriteSeams() = {};
}

TEST(FileOutput, NewFilesFollowTheUmaskAndFailuresKeepTheOldFile) {
    const std::string dir = test::ScratchDir();
    // New files start from 0666, and 0666 without the bits of 027 is 0640. The umask belongs to
    // the whole process, so it is restored right after the save.
    const mode_t old = ::umask(027);
    SaveImageFile(test::Flat(2, 2, 0), dir + "/new.bmp", 90);
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/new.bmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A constructor that fails after making its temporary file, and a write past the
    // file size limit (SIGXFSZ ignored, as lumora-fx does): nothing left but the old file.
    Spit(dir + "/keep.bmp", kOld);
    for (bool namedTemp : {false, true}) {
        SCOPED_TRACE(namedTemp ? "named temp" : "unnamed temp");
        TestFileWriteSeams() = {namedTemp, true};
        const size_t descriptors = OpenDescriptors();
        // A constructor that throws never gets its own destructor run, so the temporary file and
        // its descriptor have to be released on the way out of the constructor.
        EXPECT_THROW(AtomicFileSink sink(dir + "/keep.bmp"), std::bad_alloc);
        EXPECT_EQ(OpenDescriptors(), descriptors);
        TestFileWriteSeams() = {namedTemp, false};

        int error = 0;
        try {
            const test::FileSizeLimit limit(4096);
            // At three bytes a pixel the picture needs 1,080,000 bytes, far beyond the limit of
            // 4096, so the save fails partway.
            SaveBmpFile(test::RandomImage(600, 600, 3), dir + "/keep.bmp");
        } catch (const LumoraError& e) {
            EXPECT_STREQ(e.what(), "ストリームへの書き込みエラー");
            error = e.SystemError();
        }
        // `error` is still 0 if nothing was thrown, so a save that wrongly succeeds fails here
        // too.
        EXPECT_EQ(error, EFBIG);
        EXPECT_EQ(Slurp(dir + "/keep.bmp"), kOld);
        EXPECT_EQ(Entries(dir), (std::set<std::string>{"keep.bmp", "new.bmp"}));
    }
    TestFileWriteSeams() = {};
}

TEST(FileOutput, SignalCleanupRemovesNamedTempFilesInProgress) {
    const std::string dir = test::ScratchDir();
    TestFileWriteSeams().namedTempOnly = true;
    {
        AtomicFileSink sink(dir + "/" + kLongName);
        sink.Write("partial", 7);
        const std::set<std::string> during = Entries(dir);
        // Must stop the test on failure, because begin() of an empty set cannot be dereferenced
        // below.
        ASSERT_EQ(during.size(), 1u);
        // Shortened to fit, and still telling whose it is.
        EXPECT_EQ(during.begin()->size(), 255u);
        // With 241 bytes before the marker, 14 remain for the marker and what follows. Added to
        // the uncut 255-byte name they would make 269, over the limit.
        EXPECT_EQ(during.begin()->find(".lumora-"), 241u);
        // Called while the sink is still open, as on a signal. The sink is destroyed afterwards
        // and has to cope with its file already being gone.
        RemovePendingTempFiles();
        EXPECT_EQ(Entries(dir), std::set<std::string>{});
    }
    TestFileWriteSeams() = {};
    {
        // Unnamed temporary files are invisible all along.
        AtomicFileSink sink(dir + "/b.bmp");
        sink.Write("partial", 7);
        EXPECT_EQ(Entries(dir), std::set<std::string>{});
    }
    // The sink was destroyed without being committed, so b.bmp must not appear: partial output is
    // dropped, not published.
    EXPECT_EQ(Entries(dir), std::set<std::string>{});
}

}  // namespace
}  // namespace lumora
