// SPDX-License-Identifier: MIT
// The one-line progress display of lumora-fx on a terminal: files done of all, the file
// (and effect) at work, time taken and time left. Rewritten in place with "\r" and
// cleared at the end. Disabled, it only passes the per-file lines through.
#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>

namespace lumora {

class Progress {
public:
    Progress(std::ostream& err, bool enabled, size_t total, int columns = 80);
    ~Progress() { Finish(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Working(const std::string& file);
    void Effect(const std::string& file, const std::string& effect);
    void FileDone();
    // Text that must stay (ends in "\n"): written above the progress line.
    void Print(const std::string& text);
    // Redraws when the shown seconds changed; for a timer.
    void Tick();
    void Finish();

    // The line for the given state, at most `columns` - 1 wide.
    static std::string Line(size_t done, size_t total, const std::string& file,
                            const std::string& effect, double elapsed, int columns);

private:
    void Draw();
    double Elapsed() const;

    std::ostream& err_;
    bool enabled_;
    size_t total_;
    int columns_;
    size_t done_ = 0;
    std::string file_;
    std::string effect_;
    std::string shown_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace lumora
