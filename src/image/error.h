// SPDX-License-Identifier: MIT
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace lumora {

// What went wrong, for a front end that words its messages itself (lumora-fx, in
// English). The window shows what() as it is.
enum class ErrorKind {
    Other,                 // what() is all there is to say
    CannotOpen,            // subject: the path
    CannotCreate,          // subject: the path
    ReadFailed,            // reading failed, or the data end before the headers say
    WriteFailed,
    EndsEarly,             // subject: the format ("PNG"); the file ends inside the picture
    TooLarge,              // more than kMaxPixels
    UnsupportedExtension,  // subject: the upper-cased extension
    Codec,                 // subject: the format ("JPEG"); number: the library's message
                           // number, 0 for none; text: the library's own (English) words
    JpegTooManyScans,
    JpegTooMuchWork,
    JpegTooMuchMemory,
    JpegLongHeader,
};

// The values a message of a kind needs besides the kind.
struct ErrorDetail {
    int systemError = 0;  // errno of the failed system call, 0 for none
    std::string subject{};
    std::string text{};
    int number = 0;
};

// The one error type of the core. Its message is the exact text the window shows; the
// kind and detail say the same for other front ends. File operations that fail for a
// reason the system names (disk full, permission, file too large) also carry its errno:
// the window shows what() alone, lumora-fx adds Reason().
class LumoraError : public std::runtime_error {
public:
    explicit LumoraError(const std::string& message, int systemError = 0)
        : std::runtime_error(message), detail_{systemError, {}, {}, 0} {}
    LumoraError(ErrorKind kind, const std::string& message, ErrorDetail detail = {})
        : std::runtime_error(message), kind_(kind), detail_(std::move(detail)) {}

    ErrorKind Kind() const noexcept { return kind_; }
    const ErrorDetail& Detail() const noexcept { return detail_; }
    // The errno of the failed system call, 0 when there is none.
    int SystemError() const noexcept { return detail_.systemError; }
    // strerror's text for SystemError(), "" when there is none.
    std::string Reason() const { return detail_.systemError ? std::strerror(detail_.systemError) : ""; }

private:
    ErrorKind kind_ = ErrorKind::Other;
    ErrorDetail detail_;
};

// Largest image we accept from any source or create by resizing: 256 megapixels
// (768 MiB at 24 bits). Larger headers are refused before anything is allocated.
inline constexpr long long kMaxPixels = 256LL * 1024 * 1024;

// The message for images above kMaxPixels.
inline constexpr const char* kTooLargeMessage =
    "画像が大きすぎます (上限 268435456 画素)";

inline LumoraError TooLargeError() { return LumoraError(ErrorKind::TooLarge, kTooLargeMessage); }

}  // namespace lumora
