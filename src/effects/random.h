// SPDX-License-Identifier: MIT
// The process-wide pseudo-random generator shared by noise, smudge and the matrix.
#pragma once

#include <cstdint>
#include <optional>

namespace lumora {

// Reseeds from the UTC time of day in milliseconds, or from the fixed seed when one
// is set (tests and lumora-fx --seed).
void Randomize();
// seed = seed x 134775813 + 1 (mod 2^32), then the upper 32 bits of seed x n.
int32_t Random(int32_t n);

// What `draws` calls of Random make of a seed: seed x mul + add (mod 2^32), so that
// runs of draws can be taken apart and done out of order with the same values.
struct RandomJump {
    uint32_t mul = 1, add = 0;
    uint32_t operator()(uint32_t seed) const { return seed * mul + add; }
};
RandomJump JumpOfDraws(uint64_t draws);

uint32_t RandSeed();
void SetRandSeed(uint32_t seed);
// With a value, every Randomize() takes it instead of the clock; nullopt restores the clock.
void SetFixedRandomizeSeed(std::optional<uint32_t> seed);

}  // namespace lumora
