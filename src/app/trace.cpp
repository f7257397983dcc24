// SPDX-License-Identifier: MIT
#include "app/trace.h"

#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace lumora::app {
namespace {

// Measures elapsed milliseconds and, when the environment asks for it, prints trace lines to
// stderr. Here -1 means MarkMainEntered has not run yet, and MsSinceMain then returns -1 too.
double mainEnteredMs = -1;

double ClockMs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

}  // namespace

bool TraceEnabled() {
    // Read once, at the first call; unset, empty and "0" mean off.
    static const bool enabled = [] {
        const char* v = std::getenv("LUMORA_TRACE");
        return v && *v && std::strcmp(v, "0") != 0;
    }();
    return enabled;
}

double NowMs() { return ClockMs(CLOCK_MONOTONIC); }

void MarkMainEntered() { mainEnteredMs = NowMs(); }

double MsSinceMain() { return mainEnteredMs < 0 ? -1 : NowMs() - mainEnteredMs; }

double MsSinceProcessStart() {
    // Field 22 of /proc/self/stat: start time in clock ticks since boot.
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in parentheses may itself hold spaces or ')', so counting starts after the
    // last one, at field 3.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    const double startMs = std::stod(field) * 1e3 / double(sysconf(_SC_CLK_TCK));
    // Boot time includes suspend, as the start ticks do; the monotonic clock would fall short
    // after a sleep.
    return ClockMs(CLOCK_BOOTTIME) - startMs;
}

void Trace(const char* format, ...) {
    if (!TraceEnabled()) return;
    std::fputs("lumora: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

}  // namespace lumora::app
