// SPDX-License-Identifier: MIT
// Small helpers shared by the test programs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "image/dib.h"

namespace lumora::test {

// The external corpus folder, or "" when it is absent (tests then skip).
std::string TestDataDir();

// Skips the calling test with a clear notice when the corpus is missing.
#define LUMORA_REQUIRE_TESTDATA()                                                        \
    do {                                                                                 \
        if (::lumora::test::TestDataDir().empty())                                       \
            GTEST_SKIP() << "external test corpus (shared/testdata) not found; skipped"; \
    } while (0)

// A 24-bit image from colour values 0x00BBGGRR, row by row from the top.
TNkDIB MakeImage(int width, int height, std::initializer_list<TColor> pixels);
// A 24-bit image of one colour.
TNkDIB Flat(int width, int height, TColor colour);
// A 24-bit image of random pixels (fixed seed).
TNkDIB RandomImage(int width, int height, uint32_t seed);
// (r, g, b) as a colour value.
constexpr TColor Rgb(int r, int g, int b) {
    return TColor(r & 0xFF) | TColor(g & 0xFF) << 8 | TColor(b & 0xFF) << 16;
}

// Pixel-exact comparison; the failure names the first differing pixel.
::testing::AssertionResult SamePixels(const TNkDIB& expected, const TNkDIB& actual);

// The message of the LumoraError that fn throws, or "(no error)".
std::string MessageOf(const std::function<void()>& fn);

// A fresh, empty scratch folder for the calling test.
std::string ScratchDir();

// Caps the size of files this process writes (with SIGXFSZ ignored, so a write past the
// cap fails with EFBIG instead of ending the test) until it goes out of scope.
class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    uint64_t oldCur_ = 0, oldMax_ = 0;
    void (*oldHandler_)(int) = nullptr;
};

}  // namespace lumora::test
