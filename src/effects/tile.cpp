// SPDX-License-Identifier: MIT
#include "effects/tile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>

#include "effects/composite.h"
#include "effects/kernel.h"
#include "effects/point.h"
#include "effects/rank.h"

namespace lumora {
namespace {

// Margins add up over chained passes: a wrong pixel at the crop's edge spreads by each
// pass's reach. Kernel passes count 3 whatever their preset, median 7 x 7 counts 3,
// 3 x 3 and Roberts count 1, a smudge block 8 plus its one-pixel shift.
constexpr int kKernel = 3, kMedian7 = 3, kSmall = 1, kSmudge = 9;

struct NamedRecipe {
    std::string_view id;
    TileRecipe recipe;
};

constexpr TileRecipe kPoint{};
constexpr TileRecipe kOneKernel{kKernel};

const std::array<NamedRecipe, 36> kRecipes = {{
    {"saturation-up", kPoint},
    {"saturation-down", kPoint},
    {"brightness-up", kPoint},
    {"brightness-down", kPoint},
    {"hue-up", kPoint},
    {"hue-down", kPoint},
    {"red-up", kPoint},
    {"red-down", kPoint},
    {"green-up", kPoint},
    {"green-down", kPoint},
    {"blue-up", kPoint},
    {"blue-down", kPoint},
    {"blur-strong", kOneKernel},
    {"blur-weak", kOneKernel},
    {"sharpen-strong", kOneKernel},
    {"sharpen-weak", kOneKernel},  // the 7 x 7 box blur
    {"edge-strong", kOneKernel},
    {"edge-weak", {kSmall}},
    {"median-strong", {kMedian7}},
    {"median-weak", {kSmall}},
    {"monotone", kPoint},
    {"sepia", kPoint},
    {"negative", kPoint},
    {"tv", {0, 1, 3}},  // bright rows are those whose index is a multiple of 3
    {"plasma", kPoint},
    {"smudge", {kSmudge, 4, 4, TileFigure::None, true}},  // blocks at spacing 4
    {"relief", kOneKernel},
    {"solid", kOneKernel},
    {"black-white", {0, 1, 1, TileFigure::MeanLuminance}},
    {"matrix", {0, 4, 6, TileFigure::None, true}},  // 4 x 6 cells from the top-left
    {"sketch", {2 * kSmall, 1, 1, TileFigure::SketchCut}},
    {"oil", {kMedian7 + kKernel}},
    {"watercolour", {3 * kMedian7 + kSmudge, 4, 4, TileFigure::None, true}},
    {"print1", {kMedian7 + kKernel, 1, 1, TileFigure::Print1Mean}},
    {"print2", {5 * kKernel}},
    {"noise", {0, 1, 1, TileFigure::None, true}},
}};

// The median and edge passes print 1 runs before its threshold.
void Print1Filters(TNkDIB& image) {
    FastMedian7(image);
    std::lock_guard<std::mutex> lock(EffectStateLock());
    LoadKernelPreset(KernelPreset::Edge26);
    KernelFilter(image, 7);
}

// The effect on a crop, with the whole picture's figure where the effect needs one.
void RunOnCrop(TNkDIB& crop, const EffectEntry& effect, TileFigure figure, int32_t value) {
    switch (figure) {
        case TileFigure::None: {
            std::lock_guard<std::mutex> lock(EffectStateLock());
            effect.run(crop);
            return;
        }
        case TileFigure::MeanLuminance:
            Binarize(crop, value);
            return;
        case TileFigure::SketchCut:
            Median3(crop);
            RobertsEdge(crop);
            SketchStretch(crop, value);
            return;
        case TileFigure::Print1Mean:
            Print1Filters(crop);
            Binarize(crop, value);
            return;
    }
}

TNkDIB Crop(const TNkDIB& picture, const TileRect& r) {
    TNkDIB out = TNkDIB::Make24(r.width, r.height, false);
    for (int y = 0; y < r.height; ++y) {
        std::memcpy(out.MutRow(y), picture.Row(r.y + y) + 3 * size_t(r.x), 3 * size_t(r.width));
    }
    return out;
}

// [from, to) widened by the margin, clipped to [0, size), the start moved down to a
// multiple of align and the end up to one (or to the picture's end).
void Widen(int from, int to, int margin, int align, int size, int& begin, int& end) {
    begin = std::max(0, from - margin) / align * align;
    end = std::min(size, to + margin);
    if (end < size) end = std::min(size, (end + align - 1) / align * align);
}

}  // namespace

std::mutex& EffectStateLock() {
    static std::mutex lock;
    return lock;
}

const TileRecipe& RecipeOf(const EffectEntry& effect) {
    for (const NamedRecipe& r : kRecipes) {
        if (r.id == effect.id) return r.recipe;
    }
    return kPoint;
}

TileRect TileRegion(const TNkDIB& picture, int cx, int cy, int width, int height) {
    TileRect r;
    r.width = std::clamp(width, 1, picture.Width());
    r.height = std::clamp(height, 1, picture.Height());
    r.x = std::clamp(cx - r.width / 2, 0, picture.Width() - r.width);
    r.y = std::clamp(cy - r.height / 2, 0, picture.Height() - r.height);
    return r;
}

std::optional<int32_t> MeasureFigure(const TNkDIB& picture, TileFigure figure,
                                     const std::atomic<bool>* cancelled) {
    auto stop = [&] { return cancelled && cancelled->load(std::memory_order_relaxed); };
    switch (figure) {
        case TileFigure::None:
            return 0;
        case TileFigure::MeanLuminance:
            return MeanLuminance(picture);
        case TileFigure::SketchCut: {
            TNkDIB edges = picture;
            Median3(edges);
            if (stop()) return std::nullopt;
            RobertsEdge(edges);
            return SketchCut(edges);
        }
        case TileFigure::Print1Mean: {
            TNkDIB filtered = picture;
            Print1Filters(filtered);
            if (stop()) return std::nullopt;
            return MeanLuminance(filtered);
        }
    }
    return 0;
}

TNkDIB EffectTile(const TNkDIB& picture, const EffectEntry& effect, const TileRect& region,
                  int32_t figure) {
    const TileRecipe& recipe = RecipeOf(effect);
    TileRect crop;
    int right = 0, bottom = 0;
    Widen(region.x, region.x + region.width, recipe.margin, recipe.alignX, picture.Width(), crop.x, right);
    Widen(region.y, region.y + region.height, recipe.margin, recipe.alignY, picture.Height(), crop.y, bottom);
    crop.width = right - crop.x;
    crop.height = bottom - crop.y;

    TNkDIB work = Crop(picture, crop);
    RunOnCrop(work, effect, recipe.figure, figure);
    return Crop(work, {region.x - crop.x, region.y - crop.y, region.width, region.height});
}

}  // namespace lumora
