// SPDX-License-Identifier: MIT
// The cache of freed large pixel buffers: bounded, shrinking with the pictures, and
// never the reason an allocation fails.
#include "image/buffer.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <fstream>
#include <new>
#include <string>
#include <vector>

namespace lumora {
namespace {

constexpr size_t kMiB = size_t(1) << 20;

// Skips on builds where every buffer comes from the heap.
#define REQUIRE_BUFFER_CACHE()                                                    \
    do {                                                                          \
        if (!CurrentBufferCacheState().active) GTEST_SKIP() << "no buffer cache here"; \
    } while (0)

std::vector<PixelBuffer> Buffers(int count, size_t size) {
    std::vector<PixelBuffer> buffers;
    for (int i = 0; i < count; ++i) buffers.emplace_back(size, false);
    return buffers;
}

TEST(BufferCache, HoldsAtMostWhatIsInUseAndDropsBigBuffersWhenPicturesGetSmall) {
    REQUIRE_BUFFER_CACHE();
    ReleaseCachedBuffers();
    const size_t live = CurrentBufferCacheState().liveBytes;

    // Nothing in use: up to 256 MiB stays cached for the next picture.
    Buffers(3, 64 * kMiB);
    EXPECT_EQ(CurrentBufferCacheState().entries, 3);
    EXPECT_EQ(CurrentBufferCacheState().cachedBytes, 3 * 64 * kMiB);
    Buffers(3, 200 * kMiB);
    EXPECT_LE(CurrentBufferCacheState().cachedBytes, 256 * kMiB);

    // A big picture in use lets its like be cached beside it...
    ReleaseCachedBuffers();
    {
        PixelBuffer picture(600 * kMiB, false);
        Buffers(1, 600 * kMiB);
        EXPECT_EQ(CurrentBufferCacheState().liveBytes, live + 600 * kMiB);
        EXPECT_EQ(CurrentBufferCacheState().cachedBytes, 600 * kMiB);
        // ...and reused at once by the next one.
        PixelBuffer next(590 * kMiB, false);
        EXPECT_EQ(CurrentBufferCacheState().cachedBytes, 0u);
    }
    // Once the big pictures are gone, so is their memory.
    EXPECT_EQ(CurrentBufferCacheState().liveBytes, live);
    EXPECT_EQ(CurrentBufferCacheState().cachedBytes, 0u);
    PixelBuffer small(2 * kMiB, false);
    EXPECT_EQ(CurrentBufferCacheState().cachedBytes, 0u);
}

size_t AddressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        size_t kib = 0;
        if (key == "VmSize:" && status >> kib) return kib * 1024;
    }
    return 0;
}

TEST(BufferCache, AFailedAllocationReleasesTheCacheAndTriesAgain) {
    REQUIRE_BUFFER_CACHE();
    ReleaseCachedBuffers();
    Buffers(2, 120 * kMiB);
    ASSERT_EQ(CurrentBufferCacheState().cachedBytes, 240 * kMiB);

    // Room for 300 MiB more: 400 MiB fits only once the cached 240 MiB are given back.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
    struct rlimit tight = old;
    tight.rlim_cur = AddressSpaceInUse() + 300 * kMiB;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    bool allocated = false;
    bool tooBig = false;
    try {
        PixelBuffer big(400 * kMiB, false);
        allocated = true;
        PixelBuffer huge(1024 * kMiB, false);
    } catch (const std::bad_alloc&) {
        tooBig = true;
    }
    setrlimit(RLIMIT_AS, &old);
    EXPECT_TRUE(allocated);
    EXPECT_TRUE(tooBig);  // beyond the limit even without a cache: reported, not a crash
    ReleaseCachedBuffers();
}

}  // namespace
}  // namespace lumora
