// SPDX-License-Identifier: MIT
#include "effects/random.h"

#include <chrono>

namespace lumora {
namespace {
uint32_t g_seed = 0;
std::optional<uint32_t> g_fixed;
}  // namespace

void Randomize() {
    if (g_fixed) {
        g_seed = *g_fixed;
        return;
    }
    using namespace std::chrono;
    const auto now = system_clock::now().time_since_epoch();
    const long long ms = duration_cast<milliseconds>(now).count();
    // ((hour x 60 + minute) x 60 + second) x 1000 + millisecond of the UTC day.
    g_seed = static_cast<uint32_t>(ms % (24LL * 60 * 60 * 1000));
}

int32_t Random(int32_t n) {
    g_seed = g_seed * 134775813u + 1u;
    return static_cast<int32_t>((static_cast<uint64_t>(g_seed) * static_cast<uint32_t>(n)) >> 32);
}

RandomJump JumpOfDraws(uint64_t draws) {
    // Square-and-multiply over the step s -> s x 134775813 + 1.
    RandomJump total, power{134775813u, 1u};
    for (; draws; draws >>= 1) {
        if (draws & 1) total = {total.mul * power.mul, total.add * power.mul + power.add};
        power = {power.mul * power.mul, power.add * power.mul + power.add};
    }
    return total;
}

uint32_t RandSeed() { return g_seed; }
void SetRandSeed(uint32_t seed) { g_seed = seed; }
void SetFixedRandomizeSeed(std::optional<uint32_t> seed) { g_fixed = seed; }

}  // namespace lumora
