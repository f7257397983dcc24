// SPDX-License-Identifier: MIT
#include "support/test_support.h"

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>

namespace lumora::test {

// Builds the images, comparisons and process limits that tests lean on. The image makers fill a
// Make24 picture from the top row, SamePixels compares two pictures by colour value, and MessageOf
// turns a thrown error into text. ScratchDir and FileSizeLimit reach outside the test, to a folder
// on disk and to process-wide limit and signal state. TestDataDir prefers a non-empty
// LUMORA_TESTDATA to the built-in path; if the chosen one is no directory, the result is empty and
// the other is not tried.
std::string TestDataDir() {
    const char* env = std::getenv("LUMORA_TESTDATA");
    std::string dir = env && *env ? env : LUMORA_TESTDATA_DIR;
    std::error_code ec;
    return std::filesystem::is_directory(dir, ec) ? dir : std::string();
}

// The list must hold at least width x height values, as the iterator has no end check. At width 3,
// pixel (1, 2) takes value 2 * 3 + 1 = 7, counting from 0.
TNkDIB MakeImage(int width, int height, std::initializer_list<TColor> pixels) {
    TNkDIB image = TNkDIB::Make24(width, height);
    auto it = pixels.begin();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) image.SetPixels(x, y, *it++);
    }
    return image;
}

TNkDIB Flat(int width, int height, TColor colour) {
    TNkDIB image = TNkDIB::Make24(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) image.SetPixels(x, y, colour);
    }
    return image;
}

TNkDIB RandomImage(int width, int height, uint32_t seed) {
    std::mt19937 rng(seed);
    TNkDIB image = TNkDIB::Make24(width, height);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = image.MutRow(y);
        // One draw per byte, keeping its low 8 bits; mt19937's sequence is fixed by the standard,
        // so a seed gives the same picture on every platform.
        for (int x = 0; x < 3 * width; ++x) row[x] = static_cast<uint8_t>(rng());
    }
    return image;
}

::testing::AssertionResult SamePixels(const TNkDIB& expected, const TNkDIB& actual) {
    // Sizes come first because the loops below index both images by expected's bounds.
    if (expected.Width() != actual.Width() || expected.Height() != actual.Height()) {
        return ::testing::AssertionFailure()
               << "size " << actual.Width() << "x" << actual.Height() << ", expected "
               << expected.Width() << "x" << expected.Height();
    }
    for (int y = 0; y < expected.Height(); ++y) {
        for (int x = 0; x < expected.Width(); ++x) {
            const TColor e = expected.GetPixels(x, y);
            const TColor a = actual.GetPixels(x, y);
            if (e != a) {
                std::ostringstream s;
                // Red is the low byte: 0x00102030 prints as (48, 32, 16).
                s << "first difference at (" << x << ", " << y << "): got (" << (a & 0xFF) << ", "
                  << ((a >> 8) & 0xFF) << ", " << ((a >> 16) & 0xFF) << "), expected ("
                  << (e & 0xFF) << ", " << ((e >> 8) & 0xFF) << ", " << ((e >> 16) & 0xFF) << ")";
                return ::testing::AssertionFailure() << s.str();
            }
        }
    }
    return ::testing::AssertionSuccess();
}

std::string MessageOf(const std::function<void()>& fn) {
    try {
        // Only a LumoraError becomes text; other exceptions pass through to the caller.
        fn();
    } catch (const LumoraError& e) {
        return e.what();
    }
    return "(no error)";
}

std::string ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "lumora-test";
    if (info) name += std::string("-") + info->test_suite_name() + "-" + info->name();
    for (char& c : name) {
        // Parameterized tests have '/' in their names, which would otherwise nest folders.
        if (c == '/') c = '_';
    }
    auto dir = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    // A second call in the same test gets the same path, so it deletes what the first call's
    // folder held.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) ADD_FAILURE() << "getrlimit failed";
    oldCur_ = limit.rlim_cur;
    oldMax_ = limit.rlim_max;
    // Ignored before the cap is set, since the signal's default action ends the process.
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit drops; the hard one stays, so the destructor may raise the soft limit
    // again without privileges.
    limit.rlim_cur = bytes;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) ADD_FAILURE() << "setrlimit failed";
}

FileSizeLimit::~FileSizeLimit() {
    const struct rlimit limit {oldCur_, oldMax_};
    // Limit first, handler second, so the old handler never runs under the cap.
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, oldHandler_);
}

}  // namespace lumora::test
