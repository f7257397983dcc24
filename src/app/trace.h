// SPDX-License-Identifier: MIT
// Timing lines on stderr when LUMORA_TRACE=1: start-up to first paint, and the phases of
// every command (snapshot, run step, hand-over, paint). Off by default.
#pragma once

namespace lumora::app {

bool TraceEnabled();
// Milliseconds since the process was started (10 ms resolution of the kernel's record)
// and since main() began.
double MsSinceProcessStart();
double MsSinceMain();
void MarkMainEntered();
// Monotonic milliseconds, for phase timings.
double NowMs();
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace lumora::app
