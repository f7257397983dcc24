// SPDX-License-Identifier: MIT
#include "cli/messages.h"

#include <cstdio>

#include <jerror.h>

namespace lumora {
namespace {

// Turns the core's errors and libjpeg's warnings into English lines for the command line. For an
// error, the kind picks the wording, the detail fills in subject, number or text, and the system's
// reason follows in brackets if there is one. For a warning, libjpeg's own text comes first and
// its number picks the phrase on what became of the picture. Nothing is kept between calls.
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
            // With no system error number the read did not fail but came up short, hence
            // "truncated".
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
            // Number and text are each optional: subject "PNG", number 3 and text "bad data" give
            // "PNG error #3: bad data", and the subject alone gives "PNG error".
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
        case ErrorKind::JpegLongHeader:
            // Shifting right by 20 turns bytes into whole MiB.
            return "JPEG error: no picture data within the first " +
                   std::to_string(kMaxJpegHeaderBytes >> 20) + " MiB";
    }
    // Reached only by a kind the switch does not list. Having no default there lets compilers warn
    // when a new kind is left out.
    return error.what();
}

// What libjpeg does past a warning, as the picture shows it.
const char* Consequence(int number) {
    switch (number) {
        case JWRN_JPEG_EOF:     // the file ends: the rows not yet decoded are left grey
        case JWRN_HIT_MARKER:   // the data of a scan end early: the same for that scan
            return "the rest of the picture is grey";
        case JWRN_HUFF_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_EXTRANEOUS_DATA:
        case JWRN_BOGUS_PROGRESSION:
        case JWRN_NOT_SEQUENTIAL:
            return "parts of the picture may be wrong";
        default:
            return "the picture may not be as it was made";
    }
}

}  // namespace

std::string WarningMessage(const JpegWarning& warning) {
    std::string text = warning.text;
    // libjpeg writes sentences; the message continues one ("Premature" but "JPEG").
    if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z') {
        // Works on ASCII codes: 'P' is 80, and 80 - 65 + 97 is 112, 'p'.
        text[0] = char(text[0] - 'A' + 'a');
    }
    return text + "; " + Consequence(warning.number);
}

std::string EnglishMessage(const LumoraError& error) {
    std::string message = Words(error);
    const std::string reason = error.Reason();
    // A reason of "Permission denied" gives "cannot open the file (Permission denied)"; an empty
    // one adds no brackets.
    if (!reason.empty()) message += " (" + reason + ")";
    return message;
}

}  // namespace lumora
