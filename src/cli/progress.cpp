// SPDX-License-Identifier: MIT
#include "cli/progress.h"

#include <cstdio>

namespace lumora {
namespace {

// Keeps one status line on the terminal with the files done, the current work, the time passed and
// an estimate of the time left. Changes of state end in Draw, which builds the line and writes it
// only if it differs from the one shown. Messages go through Print, which clears the line first
// and draws it again below. Finish belongs last, since a later draw brings the line back.
std::string Clock(double seconds) {
    const long s = static_cast<long>(seconds);
    char text[32];
    if (s >= 3600) {
        // 3725 seconds give 1:02:05.
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    }
    return text;
}

// Terminal columns of UTF-8 text: wide for anything outside ASCII (Japanese names).
int Columns(const std::string& text) {
    int n = 0;
    for (unsigned char c : text) {
        // Only the first byte of a longer character counts; the bytes 0x80 to 0xBF that follow add
        // nothing.
        if (c < 0x80) ++n;
        else if (c >= 0xC0) n += 2;
    }
    return n;
}

// The end of `text` that fits in `width` columns, "..." in front when cut.
std::string FitEnd(const std::string& text, int width) {
    if (Columns(text) <= width) return text;
    // No room for "..." and any text; this also catches a negative width on a narrow terminal.
    if (width <= 3) return "";
    size_t start = 0;
    while (start < text.size() && Columns(text.substr(start)) > width - 3) {
        ++start;
        while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    }
    return "..." + text.substr(start);
}

}  // namespace

Progress::Progress(std::ostream& err, bool enabled, size_t total, int columns)
    : err_(err), enabled_(enabled), total_(total), columns_(columns),
      start_(std::chrono::steady_clock::now()) {}

double Progress::Elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

std::string Progress::Line(size_t done, size_t total, const std::string& file,
                           const std::string& effect, double elapsed, int columns) {
    std::string head = std::to_string(done) + "/" + std::to_string(total) + " ";
    std::string tail = "  " + Clock(elapsed);
    // No estimate before the first file, which would divide by zero. With 2 of 6 done after 30
    // seconds, 30 / 2 * 4 gives ~1:00 left.
    if (done > 0 && done < total) {
        tail += ", ~" + Clock(elapsed / double(done) * double(total - done)) + " left";
    }
    std::string work = file;
    if (!effect.empty()) work += " (" + effect + ")";
    // One column stays free so that the line does not wrap.
    const int room = columns - 1 - Columns(head) - Columns(tail);
    return head + FitEnd(work, room) + tail;
}

void Progress::Draw() {
    if (!enabled_) return;
    const std::string line = Line(done_, total_, file_, effect_, Elapsed(), columns_);
    if (line == shown_) return;
    shown_ = line;
    err_ << "\r\033[K" << line << std::flush;
}

void Progress::Working(const std::string& file) {
    file_ = file;
    effect_.clear();
    Draw();
}

void Progress::Effect(const std::string& file, const std::string& effect) {
    file_ = file;
    effect_ = effect;
    Draw();
}

void Progress::FileDone() {
    ++done_;
    Draw();
}

void Progress::Print(const std::string& text) {
    if (!enabled_) {
        err_ << text << std::flush;
        return;
    }
    // The text should end in a newline, or the redraw wipes its last line.
    err_ << "\r\033[K" << text;
    // Otherwise Draw could find the line unchanged and leave it out.
    shown_.clear();
    Draw();
}

void Progress::Tick() { Draw(); }

void Progress::Finish() {
    if (!enabled_ || shown_.empty()) return;
    err_ << "\r\033[K" << std::flush;
    shown_.clear();
}

}  // namespace lumora
