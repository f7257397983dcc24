// SPDX-License-Identifier: MIT
#include "effects/kernel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "effects/kernel_rows.h"
#include "effects/rowpass.h"
#include "effects/vectorize.h"

namespace lumora {

int32_t Kernel[7][7] = {};
int32_t KernelDivisor = 0;
int32_t KernelBias = 0;

namespace {

struct Preset {
    int8_t weights[7][7];  // [dy + 3][dx + 3], as the weights read on paper
    int32_t divisor;
    int32_t bias;
};

// clang-format off
constexpr Preset kPresets[] = {
    // Blur7
    {{{1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1},
      {1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1}}, 49, 0},
    // Blur3
    {{{0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}, {0, 0, 1, 1, 1, 0, 0}, {0, 0, 1, 1, 1, 0, 0},
      {0, 0, 1, 1, 1, 0, 0}, {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}}, 9, 0},
    // Sharpen3
    {{{0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}, {0, 0, -1, -1, -1, 0, 0}, {0, 0, -1, 9, -1, 0, 0},
      {0, 0, -1, -1, -1, 0, 0}, {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}}, 1, 0},
    // Edge24
    {{{-1, -1, -1, -1, -1, -1, -1}, {-1, 0, 0, 0, 0, 0, -1}, {-1, 0, 0, 0, 0, 0, -1}, {-1, 0, 0, 24, 0, 0, -1},
      {-1, 0, 0, 0, 0, 0, -1}, {-1, 0, 0, 0, 0, 0, -1}, {-1, -1, -1, -1, -1, -1, -1}}, 2, 0},
    // Edge26
    {{{-1, -1, -1, -1, -1, -1, -1}, {-1, 0, 0, 0, 0, 0, -1}, {-1, 0, 0, 0, 0, 0, -1}, {-1, 0, 0, 26, 0, 0, -1},
      {-1, 0, 0, 0, 0, 0, -1}, {-1, 0, 0, 0, 0, 0, -1}, {-1, -1, -1, -1, -1, -1, -1}}, 2, 0},
    // Relief
    {{{0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}, {0, 0, -1, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0},
      {0, 0, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}}, 1, 127},
    // Solid
    {{{0, 0, 0, 0, 0, 0, 0}, {0, -1, -1, 0, 0, 0, 0}, {0, -1, -1, 0, 0, 0, 0}, {0, 0, 0, 1, 0, 0, 0},
      {0, 0, 0, 0, 1, 1, 0}, {0, 0, 0, 0, 1, 1, 0}, {0, 0, 0, 0, 0, 0, 0}}, 1, 0},
};
// clang-format on

using detail::kPadBytes;

// --- Row loops (vectorized by the compiler) -------------------------------------------

LUMORA_VECTOR_CLONES
void WidenRow(const uint8_t* src, int16_t* dst, int n) {
    for (int i = 0; i < n; ++i) dst[i] = src[i];
}

// dst = src + a + b over n values (a vertical box grown by one row above and below).
LUMORA_VECTOR_CLONES
void GrowVertical(const int16_t* src, const uint8_t* a, const uint8_t* b, int16_t* dst, int n) {
    for (int i = 0; i < n; ++i) dst[i] = int16_t(src[i] + a[i] + b[i]);
}

// sum[i] += coeff x (v[i - 3k] + ... + v[i + 3k]) for a box of reach k.
LUMORA_VECTOR_CLONES
void AddHorizontalBox(const int16_t* v, int reach, int16_t coeff, int16_t* sum, int n) {
    switch (reach) {
        case 1:
            for (int i = 0; i < n; ++i) sum[i] = int16_t(sum[i] + coeff * (v[i - 3] + v[i] + v[i + 3]));
            break;
        case 2:
            for (int i = 0; i < n; ++i)
                sum[i] = int16_t(sum[i] + coeff * (v[i - 6] + v[i - 3] + v[i] + v[i + 3] + v[i + 6]));
            break;
        default:
            for (int i = 0; i < n; ++i)
                sum[i] = int16_t(sum[i] + coeff * (v[i - 9] + v[i - 6] + v[i - 3] + v[i] + v[i + 3] +
                                                   v[i + 6] + v[i + 9]));
            break;
    }
}

LUMORA_VECTOR_CLONES
void SetScaled16(const uint8_t* src, int16_t coeff, int16_t* sum, int n) {
    for (int i = 0; i < n; ++i) sum[i] = int16_t(coeff * src[i]);
}

LUMORA_VECTOR_CLONES
void AddScaled16(const uint8_t* src, int16_t coeff, int16_t* sum, int n) {
    for (int i = 0; i < n; ++i) sum[i] = int16_t(sum[i] + coeff * src[i]);
}

void AddScaled32(const uint8_t* src, uint32_t coeff, uint32_t* sum, int n) {
    for (int i = 0; i < n; ++i) sum[i] += coeff * src[i];
}

// out = clamp(sum / D + bias), division truncating toward zero. D is a constant so
// the division becomes a multiply; the bound checks in KernelRows keep every value
// inside 16 bits.
template <int D>
LUMORA_VECTOR_CLONES void FinishConst(const int16_t* sum, int bias, uint8_t* out, int n) {
    for (int i = 0; i < n; ++i) {
        const int v = sum[i] / D + bias;
        out[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

void FinishAny(const int16_t* sum, int divisor, int bias, uint8_t* out, int n) {
    for (int i = 0; i < n; ++i) {
        const int v = sum[i] / divisor + bias;
        out[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

}  // namespace

void LoadKernelPreset(KernelPreset preset) {
    const Preset& p = kPresets[static_cast<int>(preset)];
    for (int dx = -3; dx <= 3; ++dx)
        for (int dy = -3; dy <= 3; ++dy) Kernel[dx + 3][dy + 3] = p.weights[dy + 3][dx + 3];
    KernelDivisor = p.divisor;
    KernelBias = p.bias;
}

namespace detail {

KernelRows::KernelRows(int width) : width_(width), divisor_(KernelDivisor), bias_(KernelBias) {
    int minDx = 0, maxDx = 0, minDy = 0, maxDy = 0;
    long long absSum = 0;
    for (int dx = -3; dx <= 3; ++dx) {
        for (int dy = -3; dy <= 3; ++dy) {
            const int w = Kernel[dx + 3][dy + 3];
            if (w == 0) continue;
            minDx = std::min(minDx, dx), maxDx = std::max(maxDx, dx);
            minDy = std::min(minDy, dy), maxDy = std::max(maxDy, dy);
            taps_.push_back({dx, dy, w});
            absSum += std::llabs(w);
        }
    }
    up_ = -minDy;
    down_ = maxDy;
    (void)minDx, (void)maxDx;  // padded rows give every column offset up to 3

    // Weights that depend only on the ring max(|dx|, |dy|) = k are the sum over k of
    // (w(k) - w(k + 1)) x box of side 2k + 1.
    bool radial = true;
    int ring[5] = {};
    for (int k = 0; k <= 3; ++k) ring[k] = Kernel[3 + k][3];
    for (int dx = -3; dx <= 3 && radial; ++dx)
        for (int dy = -3; dy <= 3; ++dy)
            if (Kernel[dx + 3][dy + 3] != ring[std::max(std::abs(dx), std::abs(dy))]) radial = false;
    long long boxBound = 0;
    if (radial) {
        for (int k = 0; k <= 3; ++k) {
            const long long c = (long long)ring[k] - ring[k + 1];
            boxBound += std::llabs(c) * (2 * k + 1) * (2 * k + 1) * 255;
            if (boxBound > 32767) break;
            boxCoeff_[k] = int(c);
            if (c != 0) boxReach_ = k;
        }
    }
    // 16-bit lanes hold every partial sum, the quotient and the biased quotient.
    auto fits16 = [&](long long bound) {
        return bound <= 32767 && bound / std::llabs((long long)divisor_) + std::llabs((long long)bias_) <= 32767;
    };
    if (radial && fits16(boxBound)) {
        mode_ = Mode::Boxes16;
        up_ = down_ = boxReach_;
    } else if (fits16(absSum * 255)) {
        mode_ = Mode::Taps16;
    } else {
        mode_ = Mode::Taps32;
    }

    const size_t n = size_t(3) * width + 2 * kPadBytes + 64;
    if (mode_ == Mode::Taps32) {
        sum32_.assign(n, 0);
    } else {
        sum16_.assign(n, 0);
    }
    if (mode_ == Mode::Boxes16) {
        vert_.assign(n, 0);
        vertNext_.assign(n, 0);
    }
}

void KernelRows::Run(const uint8_t* const* rows, uint8_t* out) {
    const int n = 3 * width_;
    if (mode_ == Mode::Boxes16) {
        const int r = boxReach_;
        const uint8_t* centre = rows[up_];
        int16_t* sum = sum16_.data();
        SetScaled16(centre, int16_t(boxCoeff_[0]), sum, n);
        if (r > 0) {
            // Vertical box sums of growing height over every column the widest box reads.
            const int span = n + 2 * kPadBytes;
            int16_t* v = vert_.data() + kPadBytes;
            int16_t* next = vertNext_.data() + kPadBytes;
            WidenRow(centre - kPadBytes, v - kPadBytes, span);
            for (int k = 1; k <= r; ++k) {
                GrowVertical(v - kPadBytes, rows[up_ - k] - kPadBytes, rows[up_ + k] - kPadBytes,
                             next - kPadBytes, span);
                std::swap(v, next);
                if (boxCoeff_[k] != 0) AddHorizontalBox(v, k, int16_t(boxCoeff_[k]), sum, n);
            }
        }
        Finish16(out);
        return;
    }
    if (mode_ == Mode::Taps16) {
        int16_t* sum = sum16_.data();
        std::fill(sum, sum + n, int16_t(0));
        for (const Tap& t : taps_) AddScaled16(rows[up_ + t.dy] + 3 * t.dx, int16_t(t.weight), sum, n);
        Finish16(out);
        return;
    }
    uint32_t* sum = sum32_.data();
    std::fill(sum, sum + n, 0u);
    for (const Tap& t : taps_) AddScaled32(rows[up_ + t.dy] + 3 * t.dx, uint32_t(t.weight), sum, n);
    Finish32(out);
}

void KernelRows::Finish16(uint8_t* out) const {
    const int n = 3 * width_;
    const int16_t* sum = sum16_.data();
    switch (divisor_) {
        case 1: FinishConst<1>(sum, bias_, out, n); break;
        case 2: FinishConst<2>(sum, bias_, out, n); break;
        case 9: FinishConst<9>(sum, bias_, out, n); break;
        case 49: FinishConst<49>(sum, bias_, out, n); break;
        default: FinishAny(sum, divisor_, bias_, out, n); break;
    }
}

void KernelRows::Finish32(uint8_t* out) const {
    const int n = 3 * width_;
    for (int i = 0; i < n; ++i) {
        // 32-bit wrap-around throughout, as the plain integer arithmetic would give.
        const int32_t s = int32_t(sum32_[i]);
        const int32_t q = int32_t(uint32_t(int64_t(s) / divisor_));
        const int32_t v = int32_t(uint32_t(q) + uint32_t(bias_));
        out[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

}  // namespace detail

void KernelFilter(TNkDIB& image, int channelMask) {
    // A zero divisor would trap in the division; refuse before touching the image.
    if (KernelDivisor == 0) throw LumoraError("Division by zero");
    if ((channelMask & 7) == 0) return;
    const int width = image.Width();
    detail::KernelRows probe(1);
    const bool allChannels = (channelMask & 7) == 7;
    auto makeWorker = [&] {
        return [rows = detail::KernelRows(width), line = std::vector<uint8_t>(allChannels ? 0 : 3 * width),
                width, channelMask, allChannels](const uint8_t* const* src, uint8_t* out, int) mutable {
            if (allChannels) {
                rows.Run(src, out);
                return;
            }
            rows.Run(src, line.data());
            const uint8_t* own = src[rows.Up()];
            // Bit 0 red, 1 green, 2 blue; bytes are blue, green, red.
            const bool filtered[3] = {(channelMask & 4) != 0, (channelMask & 2) != 0, (channelMask & 1) != 0};
            for (int i = 0; i < 3 * width; ++i) out[i] = filtered[i % 3] ? line[i] : own[i];
        };
    };
    detail::RunRowPass(image, probe.Up(), probe.Down(), 0, image.Height(), makeWorker,
                       std::max<int>(1, int(probe.Up() + probe.Down() + 1)));
}

}  // namespace lumora
