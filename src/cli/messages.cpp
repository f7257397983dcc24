// SPDX-License-Identifier: MIT
#include "cli/messages.h"

namespace lumora {
namespace {

std::string Words(const LumoraError& error) {
    const ErrorDetail& d = error.Detail();
    switch (error.Kind()) {
        case ErrorKind::Other:
            return error.what();
        case ErrorKind::CannotOpen:
            return "cannot open the file";
        case ErrorKind::CannotCreate:
            return "cannot create the file";
        case ErrorKind::ReadFailed:
            return d.systemError ? "cannot read the file"
                                 : "truncated: the data end before their headers say";
        case ErrorKind::WriteFailed:
            return "cannot write the file";
        case ErrorKind::EndsEarly:
            return d.subject + " error: the data end before the picture does";
        case ErrorKind::TooLarge:
            return "the picture is too large (at most " + std::to_string(kMaxPixels) + " pixels)";
        case ErrorKind::UnsupportedExtension:
            return "cannot read files of type '" + d.subject + "'";
        case ErrorKind::Codec: {
            std::string words = d.subject + " error";
            if (d.number != 0) words += " #" + std::to_string(d.number);
            if (!d.text.empty()) words += ": " + d.text;
            return words;
        }
        case ErrorKind::JpegTooManyScans:
            return "JPEG error: too many scans";
        case ErrorKind::JpegTooMuchWork:
            return "JPEG error: the scans need too much work to decode";
        case ErrorKind::JpegTooMuchMemory:
            return "JPEG error: decoding needs too much memory";
    }
    return error.what();
}

}  // namespace

std::string EnglishMessage(const LumoraError& error) {
    std::string message = Words(error);
    const std::string reason = error.Reason();
    if (!reason.empty()) message += " (" + reason + ")";
    return message;
}

}  // namespace lumora
