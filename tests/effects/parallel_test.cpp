// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "effects/effect_table.h"
#include "effects/parallel.h"
#include "support/test_support.h"

namespace lumora {
namespace {

// Restores the default thread settings however a test ends.
struct ThreadSettings {
    ~ThreadSettings() {
        FailThreadStartsAfter(-1);
        SetEffectThreads(0);
    }
};

TEST(EffectThreads, SettingReplacesTheCpuCountOnlyWhenValid) {
    struct Case { const char* setting; int cpus, expected; };
    const Case cases[] = {
        {nullptr, 4, 4}, {nullptr, 1, 1}, {nullptr, 0, 1}, {nullptr, 64, 8},  // default: at most 8
        {"3", 16, 3},    {"12", 2, 12},   {"1", 8, 1},     {"100000", 2, 256},
        {"", 4, 4},      {"0", 4, 4},     {"-2", 4, 4},    {"2x", 4, 4},  {" 2", 4, 4}, {"two", 4, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DefaultEffectThreads(c.setting, c.cpus), c.expected)
            << (c.setting ? c.setting : "(unset)") << " with " << c.cpus << " CPUs";
    }
}

TEST(EffectThreads, CountsTheCpusThisProcessMayUse) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(UsableCpus(), CPU_COUNT(&all));
    // Pinned to one CPU (here only this thread, which the call asks about), the
    // default is one thread whatever the machine has.
    int seen = 0, threads = 0;
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (CPU_ISSET(c, &all)) {
                CPU_SET(c, &one);
                break;
            }
        }
        if (sched_setaffinity(0, sizeof one, &one) != 0) return;
        seen = UsableCpus();
        threads = DefaultEffectThreads(nullptr, UsableCpus());
    }).join();
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(threads, 1);
}

// Bands cover the range in order, never grow, and keep to the smallest size except at
// the end; one thread or one row is one band. The tail bands are what lets the faster of
// two threads take over from a slower one, so the last must be small.
TEST(ShrinkingBands, CoverTheRowsInShrinkingBandsDownToTheSmallest) {
    struct Case { int first, last, threads, minRows; };
    const Case cases[] = {
        {0, 4000, 2, 125}, {3, 3997, 2, 32}, {0, 1395, 2, 43}, {0, 100, 8, 1}, {10, 11, 2, 5},
        {0, 7, 2, 50},     {0, 4000, 1, 32}, {0, 50000, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.first << ".." << c.last << " on " << c.threads);
        const std::vector<int> b = ShrinkingBands(c.first, c.last, c.threads, c.minRows);
        ASSERT_GE(b.size(), 2u);
        EXPECT_EQ(b.front(), c.first);
        EXPECT_EQ(b.back(), c.last);
        if (c.threads == 1) {
            EXPECT_EQ(b.size(), 2u);
        }
        for (size_t i = 1; i < b.size(); ++i) {
            const int size = b[i] - b[i - 1];
            EXPECT_GT(size, 0);
            if (i + 1 < b.size()) {
                EXPECT_GE(size, c.minRows);
            }
            if (i >= 2) {
                EXPECT_LE(size, b[i - 1] - b[i - 2]);
            }
        }
        const int rows = c.last - c.first;
        if (c.threads > 1 && rows >= 4 * c.minRows && c.minRows > 0) {
            EXPECT_LE(b.back() - b[b.size() - 2], c.minRows);
            EXPECT_GE(int(b.size()) - 1, 2 * c.threads);
        }
    }
    EXPECT_EQ(ShrinkingBands(5, 5, 2, 1), (std::vector<int>{5, 5}));
    // Every thread has bands to take, and bands that cost rows of their own stay large.
    EXPECT_EQ(MinBandRows(4000, 2, 32), 125);
    EXPECT_EQ(MinBandRows(1395, 2, 32), 43);
    EXPECT_EQ(MinBandRows(200, 2, 32), 32);
    EXPECT_EQ(MinBandRows(40, 2, 32), 10);
    EXPECT_EQ(MinBandRows(1, 2, 32), 1);
}

// Every row is visited exactly once, whether all, some or none of the worker threads
// can be started.
TEST(ParallelRows, FinishesTheWorkWhenThreadsCannotBeStarted) {
    ThreadSettings restore;
    SetEffectThreads(4);
    for (int startsAllowed : {-1, 0, 1, 2}) {
        FailThreadStartsAfter(startsAllowed);
        std::vector<std::atomic<int>> visits(1000);
        ParallelRows(0, 1000, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) ++visits[y];
        }, 1 << 20);
        for (int y = 0; y < 1000; ++y) {
            ASSERT_EQ(visits[y].load(), 1) << "row " << y << ", starts allowed " << startsAllowed;
        }
    }
}

// Each task runs once, and a worker number is never used by two tasks at the same time,
// whether or not the threads can be started.
TEST(ParallelTasks, EveryTaskOnceAndEachWorkerOneTaskAtATime) {
    ThreadSettings restore;
    for (int startsAllowed : {-1, 0, 1}) {
        FailThreadStartsAfter(startsAllowed);
        for (int threads : {1, 3}) {
            std::vector<std::atomic<int>> runs(200), busy(threads);
            std::atomic<int> clashes{0}, outOfRange{0};
            ParallelTasks(200, threads, [&](int worker, int task) {
                if (worker < 0 || worker >= threads) {
                    ++outOfRange;
                    return;
                }
                if (busy[worker].exchange(1) != 0) ++clashes;
                ++runs[task];
                std::this_thread::yield();
                busy[worker] = 0;
            });
            EXPECT_EQ(outOfRange.load(), 0);
            EXPECT_EQ(clashes.load(), 0);
            for (int i = 0; i < 200; ++i) ASSERT_EQ(runs[i].load(), 1) << "task " << i << ", threads " << threads;
        }
    }
}

TEST(ParallelRows, AnExceptionInARangeReachesTheCaller) {
    ThreadSettings restore;
    SetEffectThreads(3);
    for (int startsAllowed : {-1, 0}) {
        FailThreadStartsAfter(startsAllowed);
        std::atomic<int> done{0};
        EXPECT_THROW(ParallelRows(0, 300, [&](int y0, int y1) {
            done += y1 - y0;
            if (y0 <= 150 && 150 < y1) throw std::runtime_error("row 150");
        }, 1 << 20), std::runtime_error);
        EXPECT_EQ(done.load(), 300) << "the other ranges still ran";
    }
}

// Effects of each kind (row by row, neighbourhood passes, composites) give the same
// pixels when no worker thread can be had.
TEST(ParallelRows, EffectsGiveTheSamePixelsWithoutWorkerThreads) {
    ThreadSettings restore;
    const TNkDIB input = test::RandomImage(700, 500, 21);  // large enough for 4 workers
    for (const char* id : {"sepia", "saturation-up", "black-white", "blur-weak", "median-weak", "sketch"}) {
        const EffectEntry* effect = FindEffect(id);
        ASSERT_NE(effect, nullptr) << id;
        SetEffectThreads(4);
        FailThreadStartsAfter(-1);
        TNkDIB expected = input;
        effect->run(expected);
        for (int startsAllowed : {0, 1}) {
            FailThreadStartsAfter(startsAllowed);
            TNkDIB actual = input;
            effect->run(actual);
            EXPECT_TRUE(test::SamePixels(expected, actual)) << id << ", starts allowed " << startsAllowed;
        }
    }
}

}  // namespace
}  // namespace lumora
