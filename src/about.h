// SPDX-License-Identifier: MIT
// The version and one-line description that the window and lumora-fx both show.
#pragma once

namespace lumora {

inline constexpr const char* kProgramVersion = "1.0.0.0";
inline constexpr const char* kProgramDescription = "簡単画像処理ソフト";

}  // namespace lumora
