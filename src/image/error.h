// SPDX-License-Identifier: MIT
#pragma once

#include <stdexcept>
#include <string>

namespace lumora {

// The one error type of the core. Its message is the exact text the user sees.
class LumoraError : public std::runtime_error {
public:
    explicit LumoraError(const std::string& message) : std::runtime_error(message) {}
};

// Largest image we accept from any source or create by resizing: 256 megapixels
// (768 MiB at 24 bits). Larger headers are refused before anything is allocated.
inline constexpr long long kMaxPixels = 256LL * 1024 * 1024;

// The message for images above kMaxPixels.
inline constexpr const char* kTooLargeMessage =
    "画像が大きすぎます (上限 268435456 画素)";

}  // namespace lumora
