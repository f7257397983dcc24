// SPDX-License-Identifier: MIT
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>

namespace lumora {

// The one error type of the core. Its message is the exact text the user sees.
// File operations that fail for a reason the system names (disk full, permission,
// file too large) also carry its errno: the window shows what() alone, lumora-fx
// adds Reason().
class LumoraError : public std::runtime_error {
public:
    explicit LumoraError(const std::string& message, int systemError = 0)
        : std::runtime_error(message), systemError_(systemError) {}
    // The errno of the failed system call, 0 when there is none.
    int SystemError() const noexcept { return systemError_; }
    // strerror's text for SystemError(), "" when there is none.
    std::string Reason() const { return systemError_ ? std::strerror(systemError_) : ""; }

private:
    int systemError_;
};

// Largest image we accept from any source or create by resizing: 256 megapixels
// (768 MiB at 24 bits). Larger headers are refused before anything is allocated.
inline constexpr long long kMaxPixels = 256LL * 1024 * 1024;

// The message for images above kMaxPixels.
inline constexpr const char* kTooLargeMessage =
    "画像が大きすぎます (上限 268435456 画素)";

}  // namespace lumora
