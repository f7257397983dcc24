// SPDX-License-Identifier: MIT
#include "bench_support.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>

#include <string>

#include "effects/parallel.h"
#include "effects/random.h"
#include "image/imagefile.h"

namespace lumora::bench {
namespace {

// The generator's seed is fixed, so each run of the same build measures the same pixels.
TNkDIB Synthetic(int w, int h) {
    TNkDIB image = TNkDIB::Make24(w, h, false);
    std::mt19937 rng(42);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = image.MutRow(y);
        for (int x = 0; x < w; ++x) {
            const double fx = double(x) / w, fy = double(y) / h;
            // One value from -8 to 8 is shared by the pixel's three bytes. Near the dark end the
            // sum can fall below zero, and without the clamp -8 would wrap to 248 in a byte.
            const int noise = int(rng() % 17) - 8;
            row[3 * x + 0] = uint8_t(std::clamp(int(255 * fx * fy) + noise, 0, 255));
            row[3 * x + 1] = uint8_t(std::clamp(int(128 + 100 * std::sin(12 * fx + 7 * fy)) + noise, 0, 255));
            row[3 * x + 2] = uint8_t(std::clamp(int(255 * (1 - fy)) + noise, 0, 255));
        }
    }
    return image;
}

// Reads three bytes per pixel, so the source must be 24-bit.
TNkDIB Scaled(const TNkDIB& src, int w, int h) {
    TNkDIB out = TNkDIB::Make24(w, h, false);
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = src.Row(int(int64_t(y) * src.Height() / h));
        uint8_t* d = out.MutRow(y);
        for (int x = 0; x < w; ++x) {
            // The division comes before the factor 3, so the offset lands on a pixel's first byte:
            // from 6000 to 1224 columns, x = 1 gives column 4, offset 12.
            const uint8_t* p = s + 3 * (int64_t(x) * src.Width() / w);
            d[3 * x] = p[0];
            d[3 * x + 1] = p[1];
            d[3 * x + 2] = p[2];
        }
    }
    return out;
}

}  // namespace

const TNkDIB& Photo() {
    static const TNkDIB photo = [] {
        const char* path = std::getenv("LUMORA_BENCH_PHOTO");
        // An empty variable counts as unset.
        return path && *path ? LoadImageFile(path) : Synthetic(6000, 4000);
    }();
    return photo;
}

const TNkDIB& SmallPhoto() {
    static const TNkDIB small = [] {
        const TNkDIB& p = Photo();
        // Scaling both sides by the root keeps the proportions: 6000 x 4000 gives f of about
        // 0.204, hence 1224 x 816.
        const double f = std::sqrt(1.0e6 / (double(p.Width()) * p.Height()));
        // A very long, thin photo could truncate to zero on one side; at least one pixel is kept.
        return Scaled(p, std::max(1, int(p.Width() * f)), std::max(1, int(p.Height() * f)));
    }();
    return small;
}

void RunButton(benchmark::State& state, const EffectEntry* effect, bool undoShares) {
    // Fetched before the loop, so a first call's loading is not timed.
    const TNkDIB& photo = Photo();
    SetEffectThreads(int(state.range(0)));
    SetFixedRandomizeSeed(1);
    for (auto _ : state) {
        state.PauseTiming();
        TNkDIB working = photo;
        // Must precede the snapshot below: detaching afterwards would undo the sharing that
        // undoShares asks for.
        working.MutBits();  // pixels of its own, as before a click
        TNkDIB undo;
        if (undoShares) undo = working;  // the frame's snapshot
        state.ResumeTiming();
        effect->run(working);
        benchmark::DoNotOptimize(working.Bits());
        benchmark::ClobberMemory();
        state.PauseTiming();
        undo = TNkDIB();  // freed outside the timed part, as the window frees it later
        working = TNkDIB();
        state.ResumeTiming();
    }
    // Seed and thread count outlive this call, so both are put back for the benchmarks that
    // follow.
    SetFixedRandomizeSeed(std::nullopt);
    SetEffectThreads(0);
    // Bytes per second; set on every benchmark so the CSV reporter's columns agree.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(photo.BitsSize()));
}

int ButtonBenchMain(int argc, char** argv, const std::vector<const EffectEntry*>& effects,
                    bool undoShares) {
    for (const EffectEntry* effect : effects) {
        // The lambda captures by value because it runs only in RunSpecifiedBenchmarks, after this
        // loop has ended; the effect entries themselves must live until then.
        benchmark::RegisterBenchmark((std::string("BM_Button/") + effect->id).c_str(),
                                     [effect, undoShares](benchmark::State& state) {
                                         RunButton(state, effect, undoShares);
                                     })
            ->ArgName("threads")
            ->Arg(1)
            ->Arg(2)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    // Initialize has already removed the flags it knows, so anything left is an error and nothing
    // is run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace lumora::bench
