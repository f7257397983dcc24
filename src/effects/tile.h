// SPDX-License-Identifier: MIT
// Effect tiles: what an effect button would give in one small region of a picture,
// computed on that region plus the margin the effect reads, so a preview costs a few
// thousand pixels instead of the whole picture. Figures an effect takes from the whole
// picture (a mean, a histogram cut) are measured once and passed in.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "effects/effect_table.h"
#include "image/dib.h"

namespace lumora {

struct TileRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const TileRect&) const = default;
};

// A whole-picture figure some effects depend on.
enum class TileFigure {
    None,
    MeanLuminance,  // 白黒: the threshold
    SketchCut,      // スケッチ: the level a tenth of the edge picture's pixels reach
    Print1Mean,     // 版画１: the mean luminance after the median and edge passes
};

// How a tile of one effect is cut and finished.
struct TileRecipe {
    int margin = 0;            // pixels the effect's passes read beyond each pixel, summed
    int alignX = 1, alignY = 1;  // the crop starts on these multiples (rows, cells, blocks)
    TileFigure figure = TileFigure::None;
    bool random = false;       // draws from the generator: a tile shows one draw
};

// The recipe of an effect of the table; every button has one.
const TileRecipe& RecipeOf(const EffectEntry& effect);

// The region of about width x height pixels centred on (cx, cy), moved inside the
// picture and never larger than it.
TileRect TileRegion(const TNkDIB& picture, int cx, int cy, int width, int height);

// The figure measured on the whole picture; nothing when `cancelled` was set between
// passes. None gives 0.
std::optional<int32_t> MeasureFigure(const TNkDIB& picture, TileFigure figure,
                                     const std::atomic<bool>* cancelled = nullptr);

// The effect's pixels inside `region`, equal to the same region of the effect run on
// the whole picture (for random effects: of a run with the same draws where the draws
// do not depend on the picture's size). `figure` is MeasureFigure(picture,
// RecipeOf(effect).figure).
TNkDIB EffectTile(const TNkDIB& picture, const EffectEntry& effect, const TileRect& region,
                  int32_t figure);

// The kernel parameters and the generator are process-wide: whoever runs effects while
// tiles are being computed on other threads holds this around the run.
std::mutex& EffectStateLock();

}  // namespace lumora
