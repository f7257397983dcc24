// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "effects/random.h"

namespace lumora {
namespace {

TEST(Random, LinearCongruentialStepAndUpperBitsOfTheProduct) {
    SetRandSeed(0);
    EXPECT_EQ(Random(100), 0);  // seed 1: (1 x 100) >> 32
    EXPECT_EQ(RandSeed(), 1u);
    EXPECT_EQ(Random(1000), 31);  // seed 134775814: 134775814000 >> 32
    EXPECT_EQ(RandSeed(), 134775814u);
    SetRandSeed(0xFFFFFFFFu);
    EXPECT_EQ(Random(3), 2);  // seed wraps to 4294967295 x 134775813 + 1 mod 2^32
}

TEST(Random, JumpOfDrawsMatchesTheDrawsOneByOne) {
    for (uint32_t seed : {0u, 1u, 86399999u, 0xFFFFFFFFu}) {
        SetRandSeed(seed);
        uint64_t done = 0;
        for (uint64_t draws : {0u, 1u, 2u, 3u, 31u, 32u, 1000u, 65537u}) {
            for (; done < draws; ++done) Random(3);
            EXPECT_EQ(JumpOfDraws(draws)(seed), RandSeed()) << seed << " after " << draws;
        }
    }
    // The generator's period is 2^32.
    EXPECT_EQ(JumpOfDraws(uint64_t(1) << 32)(12345u), 12345u);
    EXPECT_EQ(JumpOfDraws((uint64_t(1) << 32) + 5)(7u), JumpOfDraws(5)(7u));
}

TEST(Random, FixedSeedReplacesTheClock) {
    SetFixedRandomizeSeed(1234);
    Randomize();
    EXPECT_EQ(RandSeed(), 1234u);
    SetFixedRandomizeSeed(std::nullopt);
    Randomize();
    EXPECT_LT(RandSeed(), 86400000u);  // milliseconds of one day
}

}  // namespace
}  // namespace lumora
