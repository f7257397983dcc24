// SPDX-License-Identifier: MIT
// Rank and difference effects. All work in place; neighbours come from the image as it
// was before the call.
#pragma once

#include <cstdint>
#include <memory>

#include "image/dib.h"

namespace lumora {

// Per-channel 3 x 3 median; coordinates clamped into the image.
void Median3(TNkDIB& image);
// Per-channel 7 x 7 median; coordinates clamped into the image.
void Median7(TNkDIB& image);
// 7 x 7 median of the interior only; the frame three pixels wide keeps its values.
void FastMedian7(TNkDIB& image);
// FastMedian7 `passes` times; the passes run together down the picture, so no whole
// picture is kept between them.
void RepeatedFastMedian7(TNkDIB& image, int passes);
// |A - D| + |C - B| per channel, low 8 bits kept; last row and column keep their values.
void RobertsEdge(TNkDIB& image);
// 2 x original - 7 x 7 box blur, clamped. Leaves KernelBlur7 loaded.
void UnsharpMask(TNkDIB& image);
// Reseeds the shared generator; copies 8 x 8 blocks at spacing step with offsets -1..1.
// A step of 0 raises an error before anything changes; a negative one places no blocks.
void Smudge(TNkDIB& image, int step);

namespace detail {
// Rows of Median3, for passes that use them without writing the whole median picture.
class Median3Rows {
public:
    explicit Median3Rows(int width) : n_(3 * width) {}
    // out[j] for j < count is the median row whose windows lie in rows[j .. j + 2] (the
    // original rows y - 1 + j .. y + 1 + j, clamped into the image); 3 x width bytes each.
    // Padded rows carry three repeated edge pixels on both sides; otherwise rows are read
    // only in [0, 3 x width), which needs a width of at least 2.
    void Run(const uint8_t* const* rows, uint8_t* const* out, int count, bool padded) const;

private:
    int n_;
};

// Rows of FastMedian7's interior, for passes that use them without writing the whole
// median picture. Its scratch (sorted rows and spare output rows) is made once.
class Median7Rows {
public:
#ifdef __wasm_simd128__
    static constexpr int kMaxRows = 16;  // rows per call
#else
    static constexpr int kMaxRows = 8;  // rows per call
#endif
    explicit Median7Rows(int width);
    Median7Rows(Median7Rows&&) noexcept;
    ~Median7Rows();
    // For j < count <= kMaxRows, bytes [9, 3 x width - 9) of out[j] receive the 7 x 7
    // medians of the window rows rows[j .. j + 6]; the rest of out[j] is left alone.
    // Rows are padded (see rowpass.h) unless ReadsOnlyRows(width); the width is at least 7.
    void Run(const uint8_t* const* rows, uint8_t* const* out, int count);
    // Whether Run reads no byte outside [0, 3 x width) of a row: rows shorter than one
    // vector are read a vector further.
    static bool ReadsOnlyRows(int width);

private:
    struct Scratch;
    std::unique_ptr<Scratch> scratch_;
};

// RobertsEdge's row, n channel values: |A - D| + |C - B| with A, C from `top` and
// `bottom` and B, D their right-hand neighbours, in byte arithmetic (low 8 bits kept).
void RobertsRow(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int n);
}  // namespace detail

}  // namespace lumora
