// SPDX-License-Identifier: MIT
// The one table of effects. The window builds its buttons from it, lumora-fx lists and
// runs it, the tests loop over it.
#pragma once

#include <span>
#include <string_view>

#include "image/dib.h"

namespace lumora {

struct EffectEntry {
    const char* id;        // lumora-fx name
    const char* caption;   // button caption
    const char* button;    // designer name of the button
    int left;              // button position in the tool panel
    int top;
    void (*run)(TNkDIB& image);  // the run step, in place on the working image
};

// The 36 effect buttons followed by the shrink command (which sits among the command
// buttons but runs in the same frame).
std::span<const EffectEntry> EffectTable();
// The 36 effect buttons alone.
std::span<const EffectEntry> EffectButtons();
const EffectEntry* FindEffect(std::string_view id);

}  // namespace lumora
