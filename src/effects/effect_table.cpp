// SPDX-License-Identifier: MIT
#include "effects/effect_table.h"

#include <array>

#include "effects/composite.h"
#include "effects/kernel.h"
#include "effects/matrix.h"
#include "effects/point.h"
#include "effects/rank.h"
#include "effects/shrink.h"

namespace lumora {
namespace {

// The buttons pass 1.1 and 0.9 as their nearest single-precision values.
constexpr float kUp = 1.1f;
// One press up and one down do not cancel: 1.1 x 0.9 leaves a factor of about 0.99. QuickRange in
// hsv_rows.cpp compares factors with exactly 1.1f and 0.9f, so a value changed here no longer
// matches there.
constexpr float kDown = 0.9f;

// KernelFilter is given no kernel, so the preset has to be loaded first; swapping the two calls
// would filter with whatever was loaded before. Every preset runs with the same second argument,
// 7.
void Filter(TNkDIB& image, KernelPreset preset) {
    LoadKernelPreset(preset);
    KernelFilter(image, 7);
}

// The threshold follows the picture instead of being fixed, and is taken before Binarize
// overwrites the pixels it is computed from.
void BlackWhite(TNkDIB& image) {
    const int32_t t = MeanLuminance(image);
    Binarize(image, t);
}

// Left edges of the three button columns, 72 apart.
constexpr int kLeft = 8, kMiddle = 80, kRight = 152;

// Order and count both matter. EffectButtons cuts the table off after 36 entries, so shrink has to
// stay last and a new button goes before it, with 37 here and 36 there raised together. An array
// size larger than the list would still compile, but leave entries with a null id, which
// FindEffect cannot compare. The lambdas capture nothing, which lets them convert to the plain
// function pointer in run.
const std::array<EffectEntry, 37> kEffects = {{
    {"saturation-up", "色を濃く▲", "SpeedButton10", kLeft, 72,
     [](TNkDIB& i) { ScaleSaturation(i, kUp); }},
    {"saturation-down", "色を淡く▼", "SpeedButton11", kLeft, 96,
     [](TNkDIB& i) { ScaleSaturation(i, kDown); }},
    {"brightness-up", "明るく▲", "SpeedButton12", kMiddle, 72,
     [](TNkDIB& i) { ScaleValue(i, kUp); }},
    {"brightness-down", "暗く▼", "SpeedButton13", kMiddle, 96,
     [](TNkDIB& i) { ScaleValue(i, kDown); }},
    {"hue-up", "色相▲", "SpeedButton14", kRight, 72, [](TNkDIB& i) { ShiftHue(i, 20.0f); }},
    {"hue-down", "色相▼", "SpeedButton15", kRight, 96, [](TNkDIB& i) { ShiftHue(i, -20.0f); }},
    {"red-up", "赤▲", "SpeedButton16", kLeft, 124, [](TNkDIB& i) { ScaleRGB(i, kUp, 1, 1); }},
    {"red-down", "赤▼", "SpeedButton17", kLeft, 148, [](TNkDIB& i) { ScaleRGB(i, kDown, 1, 1); }},
    {"green-up", "緑▲", "SpeedButton18", kMiddle, 124, [](TNkDIB& i) { ScaleRGB(i, 1, kUp, 1); }},
    {"green-down", "緑▼", "SpeedButton19", kMiddle, 148,
     [](TNkDIB& i) { ScaleRGB(i, 1, kDown, 1); }},
    {"blue-up", "青▲", "SpeedButton20", kRight, 124, [](TNkDIB& i) { ScaleRGB(i, 1, 1, kUp); }},
    {"blue-down", "青▼", "SpeedButton21", kRight, 148, [](TNkDIB& i) { ScaleRGB(i, 1, 1, kDown); }},
    {"blur-strong", "ぼかし(強)", "SpeedButton100", kLeft, 176,
     [](TNkDIB& i) { Filter(i, KernelPreset::Blur7); }},
    {"blur-weak", "ぼかし(弱)", "SpeedButton101", kLeft, 200,
     [](TNkDIB& i) { Filter(i, KernelPreset::Blur3); }},
    {"sharpen-strong", "ｼｬｰﾌﾟ(強)", "SpeedButton102", kLeft, 224,
     [](TNkDIB& i) { Filter(i, KernelPreset::Sharpen3); }},
    {"sharpen-weak", "ｼｬｰﾌﾟ(弱)", "SpeedButton103", kLeft, 248, UnsharpMask},
    {"edge-strong", "エッヂ(強)", "SpeedButton104", kLeft, 272,
     [](TNkDIB& i) { Filter(i, KernelPreset::Edge24); }},
    {"edge-weak", "エッヂ(弱)", "SpeedButton105", kLeft, 296, RobertsEdge},
    {"median-strong", "ﾒﾃﾞｨｱﾝ(強)", "SpeedButton106", kLeft, 320, Median7},
    {"median-weak", "ﾒﾃﾞｨｱﾝ(弱)", "SpeedButton107", kLeft, 344, Median3},
    {"monotone", "モノトーン", "SpeedButton200", kMiddle, 176, Monotone},
    {"sepia", "セピア", "SpeedButton201", kMiddle, 200, Sepia},
    {"negative", "ネガ／ポジ", "SpeedButton202", kMiddle, 224, NegaPosi},
    {"tv", "テレビ", "SpeedButton203", kMiddle, 248, TVEffect},
    {"plasma", "プラズマ", "SpeedButton204", kMiddle, 272, Plasma},
    {"smudge", "にじみ", "SpeedButton205", kMiddle, 296, [](TNkDIB& i) { Smudge(i, 4); }},
    {"relief", "レリーフ", "SpeedButton206", kMiddle, 320,
     [](TNkDIB& i) { Filter(i, KernelPreset::Relief); }},
    {"solid", "立体化", "SpeedButton207", kMiddle, 344,
     [](TNkDIB& i) { Filter(i, KernelPreset::Solid); }},
    {"black-white", "白黒", "SpeedButton208", kRight, 176, BlackWhite},
    {"matrix", "マトリックス", "SpeedButton209", kRight, 200, MatrixEffect},
    {"sketch", "スケッチ", "SpeedButton210", kRight, 224, Sketch},
    {"oil", "油絵", "SpeedButton211", kRight, 248, OilPainting},
    {"watercolour", "水彩画", "SpeedButton212", kRight, 272, Watercolour},
    {"print1", "版画１", "SpeedButton213", kRight, 296, Print1},
    {"print2", "版画２", "SpeedButton214", kRight, 320, Print2},
    {"noise", "ノイズ", "SpeedButton999", kRight, 344, [](TNkDIB& i) { AddNoise(i, 2); }},
    {"shrink", "縮小", "SpeedButton04", 80, 32, ShrinkImage},
}};

}  // namespace

std::span<const EffectEntry> EffectTable() { return kEffects; }

// Selects by position alone: of 37 entries the first 36 remain and shrink drops out.
std::span<const EffectEntry> EffectButtons() { return std::span(kEffects).first(36); }

// Searches the whole table, so shrink is found as well as the buttons. The result points into the
// static table: it stays valid while the program runs and must not be freed.
const EffectEntry* FindEffect(std::string_view id) {
    for (const EffectEntry& e : kEffects) {
        // Compares characters, not pointers, and case counts: "sepia" matches, "Sepia" does not.
        // With duplicate ids the earlier entry wins.
        if (id == e.id) return &e;
    }
    // An unknown or empty id ends here, so callers have to check for null before using run.
    return nullptr;
}

}  // namespace lumora
