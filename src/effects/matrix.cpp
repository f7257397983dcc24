// SPDX-License-Identifier: MIT
#include "effects/matrix.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "effects/composite.h"
#include "effects/parallel.h"
#include "effects/random.h"
#include "effects/rowpass.h"
#include "effects/vectorize.h"

namespace lumora {
namespace {

constexpr int kCellWidth = 4;
constexpr int kCellHeight = 6;
constexpr int kLevels = 11;

// One character a pixel, top row first: '.' is black, a digit k or 'A' (10) the green
// (0, 55 + 20k, 0). Rows 0-5 digits, 6-11 letters A-K, 12-17 dot patterns.
constexpr const char* kGlyphMap[3 * kCellHeight] = {
    ".0..11..222.33..4...555.66..777.888.999..AA.",
    "0.0..1....2...3.4.4.5...6.....7.8.8.9.9.AAA.",
    "0.0..1..222.333.444.55..666...7.888.999.AAA.",
    "0.0..1..2.....3...4...5.6.6...7.8.8...9.AAA.",
    ".0..111.222.33....4.555.666...7.888...9.AA..",
    "............................................",
    ".0..11...2..33..444.555..66.7.7..8...99.A...",
    "0.0.1.1.2.2.3.3.4...5...6...7.7.......9.A.A.",
    "0.0.11..2...3.3.44..55..666.777..8....9.AA..",
    "000.1.1.2.2.3.3.4...5...6.6.7.7..8..9.9.A.A.",
    "0.0.11...2..33..444.5....66.7.7..8...9..A.A.",
    "............................................",
    "........A.......A.A.A.A..A..A.A.A.A.A.A.AAA.",
    ".....A......A.A.........A.A..A...A..AAA.AA..",
    ".A.......A.......A..A.A..A..A.A.AAA.....AAA.",
    ".....A......A.A.........A.A..A...A..A.A..AA.",
    "..........A.....A.A.A.A..A..A.A.A.A.AAA.AAA.",
    "............................................",
};

TNkDIB BuildGlyphSheet() {
    constexpr int w = kCellWidth * kLevels;
    constexpr int h = 3 * kCellHeight;
    TNkDIB sheet = TNkDIB::Make24(w, h);
    for (int y = 0; y < h; ++y) {
        uint8_t* p = sheet.MutRow(y);
        for (int x = 0; x < w; ++x, p += 3) {
            const char c = kGlyphMap[y][x];
            if (c == '.') continue;
            const int k = c == 'A' ? 10 : c - '0';
            p[1] = static_cast<uint8_t>(55 + 20 * k);  // green; blue and red stay 0
        }
    }
    return sheet;
}

// Rows are B, G, R.
static_assert(kCellHeight * 255 <= UINT16_MAX, "a column's sum fits 16 bits");

LUMORA_VECTOR_CLONES
void AddBytes(const uint8_t* __restrict bytes, uint16_t* __restrict sums, int n) {
    for (int i = 0; i < n; ++i) sums[i] = uint16_t(sums[i] + bytes[i]);
}

// Each cell's level from the sums of its columns (kCellWidth of them).
LUMORA_VECTOR_CLONES
void CellLevels(const uint16_t* __restrict columns, int* __restrict levels, int cols) {
    static_assert(kCellWidth == 4);
    for (int cx = 0; cx < cols; ++cx) {
        const uint16_t* c = columns + kCellWidth * cx;
        levels[cx] = (int(c[0]) + c[1] + c[2] + c[3] + 12) / 576;
    }
}

}  // namespace

const TNkDIB& GlyphSheet() {
    static const TNkDIB sheet = BuildGlyphSheet();
    return sheet;
}

void MatrixEffect(TNkDIB& image) {
    Randomize();
    const int glyphRow = Random(3);

    const int cols = image.Width() / kCellWidth;
    const int rows = image.Height() / kCellHeight;
    if (cols == 0 || rows == 0) return;

    const TNkDIB& sheet = GlyphSheet();
    // While the undo snapshot shares the pixels, cells are read from the shared storage
    // and drawn into fresh storage, which saves copying the whole picture first on one
    // thread; the bytes no cell covers are copied with the rows around them.
    detail::PassPixels pixels(image);
    uint8_t* const bits = pixels.bits;
    const uint8_t* const source = pixels.source;
    const size_t stride = image.Stride();
    const int height = image.Height();
    constexpr size_t kCellBytes = 3 * kCellWidth;
    const size_t covered = kCellBytes * size_t(cols);

    // Cells are independent: each is read completely before it is drawn over.
    auto drawCells = [&](int cy0, int cy1) {
        const int used = kCellWidth * cols;  // pixels of a row that cells cover
        std::vector<uint8_t> luminances(static_cast<size_t>(used));
        std::vector<uint16_t> columns(static_cast<size_t>(used));
        std::vector<int> levels(cols);
        for (int cy = cy0; cy < cy1; ++cy) {
            const uint8_t* const in = source + stride * size_t(kCellHeight * cy);
            uint8_t* const top = bits + stride * size_t(kCellHeight * cy);
            // A row's luminances at once (vector code), summed down the cell's rows.
            std::fill(columns.begin(), columns.end(), uint16_t(0));
            for (int j = 0; j < kCellHeight; ++j) {
                detail::RowLuminances(in + stride * size_t(j), luminances.data(), used);
                AddBytes(luminances.data(), columns.data(), used);
            }
            // round(S / 24) div 24, ties to even, equals (S + 12) div 576 for S in 0..6120.
            CellLevels(columns.data(), levels.data(), cols);
            for (int j = 0; j < kCellHeight; ++j) {
                const uint8_t* glyphs = sheet.Row(kCellHeight * glyphRow + j);
                uint8_t* dst = top + stride * size_t(j);
                if (pixels.fresh) std::memcpy(dst + covered, in + stride * size_t(j) + covered, stride - covered);
                for (int cx = 0; cx < cols; ++cx, dst += kCellBytes) {
                    std::memcpy(dst, glyphs + kCellBytes * size_t(levels[cx]), kCellBytes);
                }
            }
        }
    };
    try {
        ParallelRows(0, rows, drawCells, 3LL * kCellHeight * image.Width());
    } catch (...) {
        // A failed run must not leave half-drawn fresh storage behind.
        if (pixels.fresh) image = pixels.original;
        throw;
    }
    if (pixels.fresh) {
        // The rows below the last row of cells.
        const size_t below = size_t(kCellHeight) * rows;
        std::memcpy(bits + stride * below, source + stride * below, stride * (size_t(height) - below));
    }
}

}  // namespace lumora
