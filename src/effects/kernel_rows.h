// SPDX-License-Identifier: MIT
// One output row of the kernel filter, for the filter itself and for effects that
// combine its result with other values (unsharp mask).
#pragma once

#include <climits>
#include <cstdint>
#include <vector>

#include "effects/aligned.h"

namespace lumora::detail {

// Captures the kernel parameters when constructed and picks the cheapest evaluation
// that gives the same integers as the plain weighted sum:
//  - weights that depend only on max(|dx|, |dy|) (boxes, sharpen, edge rings) are a
//    sum of centred boxes: weighted column sums, carried down from the row before
//    where Run is told the row, then one sum along the row for all boxes;
//  - other kernels add their non-zero taps one at a time;
//  - 16-bit lanes when no partial sum can leave that range, 32-bit wrapping otherwise.
// Pixels are `step` bytes, each filtered on its own: 3 for image rows, 1 for rows of grey
// levels (a grey image filtered as one byte per pixel gives its three equal channels).
class KernelRows {
public:
    explicit KernelRows(int width, int step = 3);

    // Rows above and below the output row that the loaded weights read.
    int Up() const { return up_; }
    int Down() const { return down_; }

    static constexpr int kNoRow = INT_MIN;
    // The vertical pass of the box route (kernel.cpp).
    using VerticalFn = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
                                const uint8_t*, const uint8_t*, const int16_t*, int16_t*, int16_t*, int16_t*,
                                int16_t*, int, int);

    // rows[k] is the padded original row y - Up() + k (see rowpass.h); writes the step x
    // width clamped channel results of row y to out, before any channel mask. A call for
    // row y right after this object's call for row y - 1 of the same picture takes the
    // column sums of the rows the two share from that call instead of summing them again:
    // rows[0 .. Up() + Down() - 1] must then hold what rows[1 ..] held then. kNoRow
    // (or any y not right after the last) sums every row. Rows that are not `padded`
    // are read in [0, step x width) only: the parts of the row near its ends go through
    // padded copies of their own.
    void Run(const uint8_t* const* rows, uint8_t* out, int y = kNoRow, bool padded = true);

private:
    struct Tap {
        int dx, dy, weight;
    };
    enum class Mode { Boxes16, Taps16, Taps32 };

    static constexpr int kChunk = 2048;  // bytes of a row per step
    // Chunk [c0, c0 + len) of the row, read from rows[k] + at (at = c0 in padded rows).
    void RunChunk(const uint8_t* const* rows, int at, int c0, int len, uint8_t* out, bool next);
    // Padded copies of bytes [c0 - pad_, c0 + len + pad_) of each row, edges clamped.
    void CopyEnds(const uint8_t* const* rows, int c0, int len, const uint8_t** copies);
    void Finish16(uint8_t* out, int n) const;
    void Finish32(uint8_t* out, int n) const;

    int width_, step_;
    int pad_;  // bytes of padding each side of a row, kPadPixels pixels
    int up_ = 0, down_ = 0;
    int divisor_, bias_;
    Mode mode_;
    int boxCoeff_[4] = {};  // weight of the centred box of side 2k + 1
    int boxReach_ = 0;
    std::vector<Tap> taps_;
    int16_t boxCoeff16_[4] = {};
    VerticalFn vertical_ = nullptr, running_ = nullptr;  // summing every row; adding the bottom one
    AlignedVector<int16_t> keep_;  // per column of the row from -pad_: the last rows' sums less the top one
    int last_ = kNoRow;          // the row of the last call
    void (*combine_)(const uint8_t*, const int16_t*, const int16_t*, const int16_t*, const int16_t*, int, int,
                     uint8_t*, int) = nullptr;
    size_t vertStride_ = 0;
    AlignedVector<int16_t> sum16_, vert_;  // vert_: weighted sums of heights 3, 5, 7
    AlignedVector<uint32_t> sum32_;
    AlignedVector<uint8_t> ends_;  // CopyEnds' rows
};

}  // namespace lumora::detail
