// SPDX-License-Identifier: MIT
// One program timed twice: built natively and with Emscripten, it loads a JPEG, runs
// every button on it as the window does (the working image shares its pixels with the
// undo snapshot when the button starts) and saves a JPEG at quality 90, on one thread,
// and prints each step's best time over the rounds as "<step>\t<milliseconds>".
//   web_timing PHOTO.jpg [ROUNDS] [STEP,...]   (the page bench/web/timing.html runs the wasm one)
// The steps, when given, limit the buttons timed (the JPEG load and save always run).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "effects/effect_table.h"
#include "effects/parallel.h"
#include "effects/random.h"
#include "image/fileio.h"
#include "image/jpeg.h"

namespace {

double Now() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace lumora;
    if (argc < 2) {
        std::fprintf(stderr, "usage: web_timing PHOTO.jpg [ROUNDS] [STEP,...]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    // Built in place: GCC 12 misreads "," + std::string as overlapping copies.
    std::string only;
    if (argc > 3) only.append(",").append(argv[3]).append(",");
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) {
        std::fprintf(stderr, "web_timing: cannot read %s\n", argv[1]);
        return 1;
    }
    SetEffectThreads(1);
    SetFixedRandomizeSeed(1);
    std::map<std::string, double> best;
    std::vector<std::string> order;
    auto note = [&](const std::string& step, double ms) {
        if (!best.count(step)) order.push_back(step);
        best[step] = best.count(step) ? std::min(best[step], ms) : ms;
    };
    TNkDIB photo;
    for (int r = 0; r < rounds; ++r) {
        double t = Now();
        photo = DecodeJpeg(bytes.data(), bytes.size());
        note("jpeg-load", Now() - t);
        for (const EffectEntry& e : EffectButtons()) {
            std::string key(",");
            key.append(e.id).append(",");
            if (!only.empty() && only.find(key) == std::string::npos) continue;
            TNkDIB working = photo;
            working.MutBits();  // pixels of its own, as before a click
            TNkDIB undo = working;  // the frame's snapshot
            t = Now();
            e.run(working);
            note(e.id, Now() - t);
        }
        VectorSink sink;
        sink.bytes.reserve(bytes.size() * 2);
        t = Now();
        EncodeJpeg(photo, 90, sink);
        note("jpeg-save", Now() - t);
    }
    std::printf("size\t%dx%d\n", photo.Width(), photo.Height());
#ifdef __EMSCRIPTEN__
    // Memory only grows, so its size now is the run's peak.
    std::printf("memory-mb\t%.0f\n", __builtin_wasm_memory_size(0) * 65536.0 / (1 << 20));
#endif
    for (const std::string& step : order) std::printf("%s\t%.1f\n", step.c_str(), best[step]);
    std::fflush(stdout);
    return 0;
}
