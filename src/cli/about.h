// SPDX-License-Identifier: MIT
// The program's version and one-line description, as the window's About text gives them.
#pragma once

namespace lumora {

inline constexpr const char* kProgramVersion = "1.0.0.0";
inline constexpr const char* kProgramDescription = "簡単画像処理ソフト";

}  // namespace lumora
