// SPDX-License-Identifier: MIT
// Roberts edge, unsharp mask and smudge; the medians live in median.cpp.
#include "effects/rank.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "effects/kernel.h"
#include "effects/kernel_rows.h"
#include "effects/random.h"
#include "effects/rowpass.h"
#include "effects/vectorize.h"
#ifdef __wasm_simd128__
#include "effects/pixel_groups_wasm.h"
#endif

namespace lumora {
namespace detail {

// |A - D| + |C - B| per channel in byte arithmetic, which keeps exactly the low 8 bits.
LUMORA_VECTOR_CLONES
void RobertsRow(const uint8_t* __restrict top, const uint8_t* __restrict bottom, uint8_t* __restrict out, int n) {
    int i = 0;
#ifdef __wasm_simd128__
    for (; i + 16 <= n; i += 16) {
        using wasm_groups::ByteDistance;
        const v128_t ad = ByteDistance(wasm_v128_load(top + i), wasm_v128_load(bottom + i + 3));
        const v128_t cb = ByteDistance(wasm_v128_load(bottom + i), wasm_v128_load(top + i + 3));
        wasm_v128_store(out + i, wasm_i8x16_add(ad, cb));
    }
#endif
    for (; i < n; ++i) {
        const uint8_t a = top[i], b = top[i + 3], c = bottom[i], d = bottom[i + 3];
        const uint8_t ad = a < d ? uint8_t(d - a) : uint8_t(a - d);
        const uint8_t cb = c < b ? uint8_t(b - c) : uint8_t(c - b);
        out[i] = uint8_t(ad + cb);
    }
}

}  // namespace detail

namespace {


LUMORA_VECTOR_CLONES
void SharpenAgainstBlur(const uint8_t* __restrict original, const uint8_t* __restrict blurred,
                        uint8_t* __restrict out, int n) {
    for (int i = 0; i < n; ++i) {
        const int v = 2 * original[i] - blurred[i];
        out[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

#ifdef __wasm_simd128__
// The same, 16 bytes a step in WebAssembly SIMD: 2 O - L fits 16 bits, and the clamp is
// one saturating narrow (clang widens to 32 bits to clamp). The plain loop does the rest.
void SharpenAgainstBlurWasm(const uint8_t* __restrict original, const uint8_t* __restrict blurred,
                            uint8_t* __restrict out, int n) {
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        auto half = [&](int at) {
            const v128_t o = wasm_u16x8_load8x8(original + at);
            return wasm_i16x8_sub(wasm_i16x8_add(o, o), wasm_u16x8_load8x8(blurred + at));
        };
        wasm_v128_store(out + i, wasm_u8x16_narrow_i16x8(half(i), half(i + 8)));
    }
    SharpenAgainstBlur(original + i, blurred + i, out + i, n - i);
}
inline void SharpenRow(const uint8_t* original, const uint8_t* blurred, uint8_t* out, int n) {
    SharpenAgainstBlurWasm(original, blurred, out, n);
}
#else
inline void SharpenRow(const uint8_t* original, const uint8_t* blurred, uint8_t* out, int n) {
    SharpenAgainstBlur(original, blurred, out, n);
}
#endif

// round(a / b) with halves to the even neighbour, for a >= 0 and b >= 1; the same as
// rounding the floating-point quotient, which is never a false half at these sizes.
int RoundHalfEven(int a, int b) {
    const int q = a / b, r = a % b;
    if (2LL * r > b || (2LL * r == b && (q & 1))) return q + 1;
    return q;
}

// Random(3) from the seed after its step: the upper bits of seed x 3, which are 1 from
// ceil(2^32 / 3) on and 2 from ceil(2^33 / 3) on.
inline uint32_t Below3(uint32_t seed) { return uint32_t(seed >= 0x55555556u) + uint32_t(seed >= 0xAAAAAAABu); }

constexpr int kDrawLanes = 16;

// `groups` x kDrawLanes blocks; lane j draws for block j of each group, from s[j] = the
// seed before that block's draws, and jumps over the other lanes' draws.
LUMORA_VECTOR_CLONES
void DrawLanes(uint32_t* __restrict s, RandomJump one, RandomJump lanes, uint8_t* __restrict out, size_t groups) {
    for (size_t g = 0; g < groups; ++g) {
        for (int j = 0; j < kDrawLanes; ++j) {
            const uint32_t sx = one(s[j]), sy = one(sx);
            out[g * kDrawLanes + j] = uint8_t(Below3(sx) | Below3(sy) << 2);
            s[j] = lanes(s[j]);
        }
    }
}

// Smudge's offsets for `blocks` blocks in drawing order, two draws below 3 per block,
// one byte each: ox + 1 in bits 0-1, oy + 1 in bits 2-3. Leaves the generator where
// the draws one by one would.
void DrawOffsets(uint8_t* out, size_t blocks) {
    const size_t groups = blocks / kDrawLanes;
    if (groups > 0) {
        const uint32_t seed = RandSeed();
        uint32_t s[kDrawLanes];
        for (int j = 0; j < kDrawLanes; ++j) s[j] = JumpOfDraws(2 * j)(seed);
        DrawLanes(s, JumpOfDraws(1), JumpOfDraws(2 * kDrawLanes), out, groups);
        SetRandSeed(s[0]);
    }
    for (size_t i = groups * kDrawLanes; i < blocks; ++i) {
        const int ox = Random(3);
        const int oy = Random(3);
        out[i] = uint8_t(ox | oy << 2);
    }
}

}  // namespace

void RobertsEdge(TNkDIB& image) {
    const int width = image.Width(), height = image.Height();
    if (width < 2 || height < 2) return;
    // Rows 0 .. H - 2, columns 0 .. W - 2; the last row and column keep their values.
    auto makeWorker = [&] {
        // Reads stay inside the rows, so shared rows are read in place.
        return [width](const uint8_t* const* rows, uint8_t* out, int, bool) {
            detail::RobertsRow(rows[0], rows[1], out, 3 * (width - 1));
            std::memcpy(out + 3 * (width - 1), rows[0] + 3 * (width - 1), 3);
        };
    };
    detail::RunRawRowPass(image, 0, 1, 0, height - 1, makeWorker);
}

void UnsharpMask(TNkDIB& image) {
    LoadKernelPreset(KernelPreset::Blur7);
    const int width = image.Width();
    // One pass: each row's 7 x 7 box blur L is set against the same row's original O.
    auto makeWorker = [&] {
        return [blur = detail::KernelRows(width), line = std::vector<uint8_t>(3 * size_t(width)),
                width](const uint8_t* const* rows, uint8_t* out, int y, bool padded) mutable {
            blur.Run(rows, line.data(), y, padded);
            SharpenRow(rows[blur.Up()], line.data(), out, 3 * width);
        };
    };
    detail::RunRawRowPass(image, 3, 3, 0, image.Height(), makeWorker, 8);
}

void Smudge(TNkDIB& image, int step) {
    // A zero step would divide by zero; a negative one gives no blocks at all.
    if (step == 0) throw LumoraError("Smudge: step must be at least 1");
    Randomize();
    if (step < 0) return;
    const int width = image.Width(), height = image.Height();
    const int nx = RoundHalfEven(width, step), ny = RoundHalfEven(height, step);
    if (nx <= 0 || ny <= 0) return;

    // All offsets first, in drawing order (block rows, then blocks left to right).
    std::vector<uint8_t> offsets(size_t(nx) * ny);
    DrawOffsets(offsets.data(), offsets.size());

    // Each destination row takes, pixel by pixel, the last block in drawing order that
    // reaches it; its sources lie in the original rows y - 1 .. y + 1.
    constexpr int kBlock = 8;
    // Blocks from bx = 1 up to this one lie, shifted by one pixel either way, inside the
    // image, so their copies need no column clipping.
    const int lastInside = width >= kBlock + 1 ? std::min(nx - 1, (width - kBlock - 1) / step) : 0;
    // Where each block overlaps its right neighbour whatever the offsets (step at most
    // kBlock - 2), the unclipped blocks of a block row that reaches row y with every
    // block cover the columns [coverFrom, coverTo) of it. The block rows drawn before
    // it then show only outside those columns, so their blocks in [hideFrom, hideTo]
    // (one pixel of offset either way included) need not be drawn.
    const bool overlapping = step <= kBlock - 2 && lastInside >= 1;
    const int coverFrom = step + 1, coverTo = lastInside * step + kBlock - 1;
    const int hideFrom = (coverFrom + step) / step;
    const int hideTo = coverTo - kBlock - 1 >= 0 ? (coverTo - kBlock - 1) / step : -1;
    auto makeWorker = [&] {
        return [&, width, height, nx, ny, step, lastInside](const uint8_t* const* rows, uint8_t* const* outRows,
                                                            int y, int, bool) {
            uint8_t* out = outRows[0];
            // Block rows whose top lies in y - 8 .. y + 1.
            const long long lowest = std::max(0LL, (static_cast<long long>(y) - kBlock + step - 1) / step);
            const long long highest = std::min<long long>(ny - 1, (static_cast<long long>(y) + 1) / step);
            // The last block row that reaches row y with every block: its top lies in
            // y - kBlock + 2 .. y - 1 (source rows y - 1 .. y + 1 all in the block), and
            // row y + 1 is in the image.
            long long full = -1;
            if (overlapping && y >= 1 && y + 1 < height) {
                const long long by = std::min<long long>(ny - 1, (static_cast<long long>(y) - 1) / step);
                if (by * step >= static_cast<long long>(y) - kBlock + 2) full = by;
            }
            if (full < 0) {
                std::memcpy(out, rows[1], 3 * size_t(width));  // pixels no block reaches
            } else {
                std::memcpy(out, rows[1], 3 * size_t(coverFrom));
                std::memcpy(out + 3 * coverTo, rows[1] + 3 * coverTo, 3 * size_t(width - coverTo));
            }
            for (long long by = lowest; by <= highest; ++by) {
                const long long top = by * step;
                const uint8_t* off = offsets.data() + by * nx;
                // Source row y - oy must lie in the block and in the image.
                auto rowOk = [&](int oy) {
                    const long long sy = y - oy;
                    return sy >= top && sy < top + kBlock && sy < height;
                };
                const bool ok[3] = {rowOk(-1), rowOk(0), rowOk(1)};
                auto copyClipped = [&](int bx) {
                    const int ox = (off[bx] & 3) - 1, oy = (off[bx] >> 2) - 1;
                    if (!ok[oy + 1]) return;
                    const long long left = static_cast<long long>(bx) * step;
                    // Source columns inside the image whose destination is inside too.
                    const long long from = std::max<long long>(left, -ox);
                    const long long to = std::min<long long>({left + kBlock, width, width - ox});
                    if (from < to)
                        std::memcpy(out + 3 * (from + ox), rows[1 - oy] + 3 * from, size_t(3 * (to - from)));
                };
                const int end = static_cast<int>(std::min<long long>(nx, (static_cast<long long>(width) + step - 1) / step));
                if (by < full) {
                    // Hidden under block row `full` except near the edges.
                    for (int bx = 0; bx < std::min(end, hideFrom); ++bx) copyClipped(bx);
                    for (int bx = std::max(hideFrom, hideTo + 1); bx < end; ++bx) copyClipped(bx);
                    continue;
                }
                int bx = 0;
                if (lastInside >= 1) {
                    copyClipped(0);
                    // Per offset byte: the row to copy from and where the copy goes. A
                    // block whose source row is not in this block row goes to a sink
                    // instead (its scale 0 keeps it there), which keeps the loop free of
                    // branches. (Copying the output onto itself did too, but its reads
                    // waited on the stores of the block just before, which they overlap.)
                    // (Addresses as integers: the shifted row start may lie before the
                    // buffer, though no byte written does.)
                    uint8_t sink[3 * kBlock];
                    const uint8_t* source[16];
                    uintptr_t target[16];
                    uintptr_t scale[16];
                    for (int code = 0; code < 16; ++code) {
                        const int ox = (code & 3) - 1, oy = (code >> 2) - 1;
                        const bool used = oy <= 1 && ox <= 1 && ok[oy + 1];
                        source[code] = used ? rows[1 - oy] : rows[1];
                        target[code] = used ? reinterpret_cast<uintptr_t>(out) + uintptr_t(3 * ox)
                                            : reinterpret_cast<uintptr_t>(sink);
                        scale[code] = used ? 1 : 0;
                    }
                    const ptrdiff_t pitch = 3 * ptrdiff_t(step);
                    ptrdiff_t at = pitch;
                    for (bx = 1; bx <= lastInside; ++bx, at += pitch) {
                        const int code = off[bx];
                        static_assert(3 * kBlock == 16 + 8);
                        uint8_t head[16], tail[8];
                        std::memcpy(head, source[code] + at, 16);
                        std::memcpy(tail, source[code] + at + 16, 8);
                        uint8_t* const to = reinterpret_cast<uint8_t*>(target[code] + uintptr_t(at) * scale[code]);
                        std::memcpy(to, head, 16);
                        std::memcpy(to + 16, tail, 8);
                    }
                }
                for (; bx < end; ++bx) copyClipped(bx);
            }
        };
    };
    // Blocks read only inside the rows, so a pass into fresh storage can read the shared
    // rows themselves.
    detail::RunTilePass(image, 1, 1, 1, 0, height, makeWorker, 1, true);
}

}  // namespace lumora
