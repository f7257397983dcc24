// SPDX-License-Identifier: MIT
// Row-by-row neighbourhood passes that rewrite an image in place without a full copy.
//
// A pass visits output rows top to bottom. Each worker keeps a small ring of copies of
// the original rows its window needs; rows above the current one are already
// overwritten in the image, so they come from the ring, and rows at or below it are
// still original when they enter the ring. With several threads the rows are split
// into bands, and the few rows around each band boundary are copied before any band
// starts writing, so every band sees the image as it was before the pass.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "effects/parallel.h"
#include "image/dib.h"

namespace lumora::detail {

// Each copied row carries kPadPixels repeated edge pixels on both sides, so column
// offsets up to 3 need no clamping, plus kSlack spare bytes for whole-vector reads.
// Pixels are `step` bytes: 3 (blue, green, red) in image rows, 1 in rows of grey levels.
inline constexpr int kPadPixels = 3;
inline constexpr int kPadBytes = 3 * kPadPixels;
inline constexpr int kSlack = 96;

inline size_t PaddedRowBytes(int width, int step = 3) {
    return size_t(step) * (size_t(width) + 2 * kPadPixels) + kSlack;
}

// Repeats the first and last pixel of a row kPadPixels times outwards; `row` points at
// pixel 0 of a padded buffer.
inline void PadEdges(uint8_t* row, int width, int step = 3) {
    const uint8_t* last = row + size_t(step) * (width - 1);
    for (int i = 1; i <= kPadPixels; ++i) {
        std::memcpy(row - step * i, row, size_t(step));
        std::memcpy(row + size_t(step) * (width - 1 + i), last, size_t(step));
    }
}

// Copies one image row into a padded buffer; `dst` points at the buffer's start, the
// row's pixel 0 lands at dst + kPadBytes.
inline void CopyPadded(const uint8_t* src, int width, uint8_t* dst) {
    std::memcpy(dst + kPadBytes, src, size_t(3) * width);
    PadEdges(dst + kPadBytes, width);
}

// Where a pass reads and writes. While another image (the undo snapshot) shares the
// pixels, the pass reads that shared storage and writes fresh storage, which saves the
// full copy that detaching would make first; otherwise both are the image's own pixels.
// Keeps the shared pixels alive for the pass, and can put them back if it fails.
struct PassPixels {
    explicit PassPixels(TNkDIB& image) : fresh(image.StorageShared()) {
        if (fresh) {
            original = image;
            image.DiscardPixels();
        }
        bits = image.MutBits();  // private storage before any thread starts
        source = fresh ? original.Bits() : bits;
    }
    TNkDIB original;
    bool fresh;
    uint8_t* bits;
    const uint8_t* source;
};

// The original rows y - up .. y + down of the current output row y, clamped into the
// image and padded.
class RowRing {
public:
    // Holds the windows of `tile` consecutive output rows at once.
    RowRing(int width, int height, int up, int down, int tile = 1)
        : height_(height), up_(up), tile_(tile), slots_(up + down + tile),
          rowBytes_(PaddedRowBytes(width)), data_(rowBytes_ * slots_, 0), rowOf_(slots_, INT32_MIN) {}

    // Forgets the rows held, for the next band of the same worker.
    void Clear() { std::fill(rowOf_.begin(), rowOf_.end(), INT32_MIN); }

    // Padded copy of original row r (unclamped index), pointing at its pixel 0.
    const uint8_t* Row(int r) const { return data_.data() + rowBytes_ * Slot(r) + kPadBytes; }
    // rows[k] = Row(y - up + k) for k = 0 .. up + down + count - 1.
    void Rows(int y, int count, const uint8_t** rows) const {
        for (int k = 0; k < slots_ - tile_ + count; ++k) rows[k] = Row(y - up_ + k);
    }

    // Loads every row of the windows of rows y .. y + count - 1 that is not in the ring
    // yet. load(row, dst) writes the padded original of a row inside the image to dst.
    template <class Load>
    void Prepare(int y, int count, const Load& load) {
        for (int r = y - up_; r < y + count + slots_ - up_ - tile_; ++r) {
            const int s = Slot(r);
            if (rowOf_[s] == r) continue;
            rowOf_[s] = r;
            load(std::clamp(r, 0, height_ - 1), data_.data() + rowBytes_ * s);
        }
    }

private:
    int Slot(int r) const { return ((r % slots_) + slots_) % slots_; }
    int height_, up_, tile_, slots_;
    size_t rowBytes_;
    std::vector<uint8_t> data_;
    std::vector<int> rowOf_;
};

// Runs worker(rows, out, y, count, padded) for runs of count <= tile consecutive rows
// y .. y + count - 1 covering [yFirst, yLast), where rows[k] (k < up + down + count) is
// the padded original row y - up + k (clamped into the image) and out[j] is image row
// y + j; the worker writes all 3 x width bytes of each out[j]. Rows outside [yFirst,
// yLast) and the row padding keep their values. makeWorker() is called once per thread
// and gives an object with that call operator, which then runs every band that thread
// takes: scratch buffers are made once per thread, and nothing a worker keeps may depend
// on which rows it saw. workPerPixel weighs the split between threads.
//
// When another image shares the pixels (the undo snapshot), the pass reads from that
// shared storage and writes into fresh storage, which saves the full copy that
// detaching would make. Otherwise it works in place as described at the top. With
// rawWhenFresh, a pass that writes fresh storage hands out the shared rows themselves
// instead of padded copies (padded is then false, and the worker reads no byte outside
// [0, 3 x width) of a row).
template <class MakeWorker>
void RunTilePass(TNkDIB& image, int up, int down, int tile, int yFirst, int yLast,
                 const MakeWorker& makeWorker, int workPerPixel = 1, bool rawWhenFresh = false) {
    const int width = image.Width();
    const int height = image.Height();
    if (yFirst >= yLast) return;
    const size_t stride = image.Stride();
    const size_t rowBytes = PaddedRowBytes(width);

    PassPixels pixels(image);
    const bool fresh = pixels.fresh;
    uint8_t* const bits = pixels.bits;
    const uint8_t* const source = pixels.source;
    if (fresh) {
        // Rows the pass does not write, and the padding at the end of each row.
        const size_t used = size_t(3) * width;
        for (int y = 0; y < height; ++y) {
            if (y < yFirst || y >= yLast) {
                std::memcpy(bits + stride * y, source + stride * y, stride);
            } else if (stride > used) {
                std::memcpy(bits + stride * y + used, source + stride * y + used, stride - used);
            }
        }
    }

    // Bands taken by whoever is free, shrinking towards the end, so a thread that the
    // system pauses or slows holds back little; each band reads up + down rows more than
    // it writes, so bands stay several times that high.
    const int rows = yLast - yFirst;
    const long long work = (long long)rows * width * std::max(1, workPerPixel);
    const int threads = int(std::clamp<long long>(std::min<long long>(EffectThreads(), work / (1 << 17)), 1, rows));
    const std::vector<int> begin = ShrinkingBands(yFirst, yLast, threads, MinBandRows(rows, threads, 4 * (up + down + tile)));
    const int bands = int(begin.size()) - 1;

    // In place, rows that one band reads and a neighbouring band writes are copied up front.
    struct Halo {
        std::vector<int> rows;
        std::vector<uint8_t> data;
        const uint8_t* Find(int r, size_t rowBytes) const {
            for (size_t i = 0; i < rows.size(); ++i)
                if (rows[i] == r) return data.data() + rowBytes * i;
            return nullptr;
        }
    };
    std::vector<Halo> halos(bands);
    if (bands > 1 && !fresh) {
        for (int i = 0; i < bands; ++i) {
            Halo& h = halos[i];
            auto add = [&](int r) {
                if (r < 0 || r >= height || (r >= begin[i] && r < begin[i + 1])) return;
                if (std::find(h.rows.begin(), h.rows.end(), r) != h.rows.end()) return;
                h.rows.push_back(r);
                h.data.resize(rowBytes * h.rows.size(), 0);
                CopyPadded(bits + stride * r, width, h.data.data() + rowBytes * (h.rows.size() - 1));
            };
            for (int r = begin[i] - up; r < begin[i]; ++r) add(r);
            for (int r = begin[i + 1]; r < begin[i + 1] + down; ++r) add(r);
        }
    }

    // Scratch per thread, made on its first band and kept for the bands it takes next.
    using Worker = decltype(makeWorker());
    struct Scratch {
        Worker worker;
        RowRing ring;
        std::vector<const uint8_t*> rows;
        std::vector<uint8_t*> out;
    };
    std::vector<std::unique_ptr<Scratch>> scratch(threads);
    const bool raw = fresh && rawWhenFresh;
    auto runBand = [&](Scratch& s, int band) {
        const int b = begin[band], e = begin[band + 1];
        const Halo& halo = halos[band];
        // In place, rows of this band enter the ring before they are written; rows
        // outside [yFirst, yLast) are never written.
        auto load = [&](int r, uint8_t* dst) {
            if (r < b || r >= e) {
                if (const uint8_t* p = halo.Find(r, rowBytes)) {
                    std::memcpy(dst, p, rowBytes);
                    return;
                }
            }
            CopyPadded(source + stride * r, width, dst);
        };
        s.ring.Clear();
        for (int y = b; y < e; y += tile) {
            const int count = std::min(tile, e - y);
            if (raw) {
                for (int k = 0; k < up + down + count; ++k)
                    s.rows[k] = source + stride * std::clamp(y - up + k, 0, height - 1);
            } else {
                s.ring.Prepare(y, count, load);
                s.ring.Rows(y, count, s.rows.data());
            }
            for (int j = 0; j < count; ++j) s.out[j] = bits + stride * (y + j);
            s.worker(s.rows.data(), s.out.data(), y, count, !raw);
        }
    };
    try {
        ParallelTasks(bands, threads, [&](int worker, int band) {
            std::unique_ptr<Scratch>& s = scratch[worker];
            if (!s) {
                // Raw rows need no ring.
                s.reset(new Scratch{makeWorker(), RowRing(raw ? 1 : width, height, up, down, tile),
                                    std::vector<const uint8_t*>(up + down + tile), std::vector<uint8_t*>(tile)});
            }
            runBand(*s, band);
        });
    } catch (...) {
        // A failed pass must not leave half-written fresh storage behind.
        if (fresh) image = pixels.original;
        throw;
    }
}

// The same pass one row at a time: worker(rows, out, y) with rows[k] (k <= up + down)
// the padded original row y - up + k and out image row y.
template <class MakeWorker>
void RunRowPass(TNkDIB& image, int up, int down, int yFirst, int yLast,
                const MakeWorker& makeWorker, int workPerPixel = 1) {
    auto makeRowWorker = [&] {
        return [worker = makeWorker()](const uint8_t* const* rows, uint8_t* const* out, int y, int, bool) mutable {
            worker(rows, out[0], y);
        };
    };
    RunTilePass(image, up, down, 1, yFirst, yLast, makeRowWorker, workPerPixel);
}

// RunRowPass for workers that take unpadded rows too: worker(rows, out, y, padded). While
// another image shares the pixels, rows[k] are the shared rows themselves (padded false)
// and the worker reads no byte outside [0, 3 x width) of them; this saves copying
// every row into the ring.
template <class MakeWorker>
void RunRawRowPass(TNkDIB& image, int up, int down, int yFirst, int yLast, const MakeWorker& makeWorker,
                   int workPerPixel = 1) {
    auto makeRowWorker = [&] {
        return [worker = makeWorker()](const uint8_t* const* rows, uint8_t* const* out, int y, int,
                                       bool padded) mutable { worker(rows, out[0], y, padded); };
    };
    RunTilePass(image, up, down, 1, yFirst, yLast, makeRowWorker, workPerPixel, true);
}

}  // namespace lumora::detail
