// SPDX-License-Identifier: MIT
// Every 24-bit colour through the row kernels of the six hue, saturation and value
// buttons, against the float and double route one colour at a time (HsvScalar), in rows
// of several lengths, into another row and in place. Built for WebAssembly and run by
// node: there the kernels take routes of their own (16-bit whole numbers, SIMD lanes)
// that the native tests do not reach.
//   node hsv_colours.js
#include <cstdio>
#include <cstring>
#include <vector>

#include "effects/hsv_rows.h"

using lumora::detail::HsvChange;

int main() {
    constexpr HsvChange kButtons[] = {
        {HsvChange::kSaturation, 1.1f}, {HsvChange::kSaturation, 0.9f}, {HsvChange::kValue, 1.1f},
        {HsvChange::kValue, 0.9f},      {HsvChange::kHue, 20.0f},       {HsvChange::kHue, -20.0f},
    };
    constexpr int kColours = 4096;  // per row; the row's last pixels repeat its first
    std::vector<uint8_t> in(3 * (kColours + 16)), apart(in.size()), inPlace(in.size());
    long long differences = 0;
    for (const HsvChange& change : kButtons) {
        for (uint32_t row = 0; row < (1u << 24) / kColours; ++row) {
            const int width = kColours + 9 + int(row % 8);  // every length of a group's tail
            for (int x = 0; x < width; ++x) {
                const uint32_t colour = (row * kColours + uint32_t(x) % kColours) & 0xFFFFFF;
                in[3 * x] = uint8_t(colour);
                in[3 * x + 1] = uint8_t(colour >> 8);
                in[3 * x + 2] = uint8_t(colour >> 16);
            }
            lumora::detail::HsvRowPlain(in.data(), apart.data(), width, change);
            inPlace = in;
            lumora::detail::HsvRowPlain(inPlace.data(), inPlace.data(), width, change);
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = &in[3 * x];
                const uint32_t expected = lumora::detail::HsvScalar(p[2], p[1], p[0], change);
                const uint8_t bytes[3] = {uint8_t(expected), uint8_t(expected >> 8), uint8_t(expected >> 16)};
                if (std::memcmp(bytes, &apart[3 * x], 3) == 0 && std::memcmp(bytes, &inPlace[3 * x], 3) == 0) continue;
                if (differences++ < 10) {
                    std::printf("kind %d amount %g, colour %02x%02x%02x: expected %06x, got %02x%02x%02x (in place %02x%02x%02x)\n",
                                int(change.kind), double(change.amount), p[2], p[1], p[0], unsigned(expected),
                                apart[3 * x + 2], apart[3 * x + 1], apart[3 * x], inPlace[3 * x + 2],
                                inPlace[3 * x + 1], inPlace[3 * x]);
                }
            }
        }
    }
    std::printf("hsv_colours: six buttons on every 24-bit colour: %lld difference(s)\n", differences);
    return differences == 0 ? 0 : 1;
}
