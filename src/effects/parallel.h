// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <vector>

namespace lumora {

// Runs fn(begin, end) over [first, last) split into contiguous ranges, a few per worker,
// on up to EffectThreads() threads (the caller's included). Only for work whose result
// does not depend on how the rows are split. Small ranges run on the caller's thread.
// A worker thread that cannot be started (thread or memory limits) costs speed only:
// its range runs on the threads that did start or on the caller.
void ParallelRows(int first, int last, const std::function<void(int, int)>& fn,
                  long long workPerRow = 1);

// Runs fn(worker, task) once for every task in [0, tasks) on up to `threads` threads
// (the caller's included), each task taken by whichever thread is free next. worker
// (0 .. threads - 1) names the thread running the task, so scratch kept per worker is
// never used by two tasks at once. Failures to start threads and exceptions behave as
// in ParallelRows.
void ParallelTasks(int tasks, int threads, const std::function<void(int, int)>& fn);

// Bounds of bands over [first, last) for threads that each take the next band when they
// become free. Each band takes 1 / (2 x threads) of what is left, down to minRows
// (the last may be smaller), so when the host runs one thread slower than the
// other, the faster takes more bands and both finish within one small band of each other;
// the few large bands first keep the count, and with it any cost per band, low.
// One thread gets one band.
std::vector<int> ShrinkingBands(int first, int last, int threads, int minRows);
// minRows for ShrinkingBands over `rows` rows: at least `floor` (bands that cost rows
// of their own stay several times that high) and a 16th of a thread's share, but at most
// half of it, so every thread has bands to take.
int MinBandRows(int rows, int threads, int floor);

// Threads an effect may use. The default is the number of CPUs this process may run
// on (its affinity mask, as taskset or a container sets it), at most 8. The
// environment variable LUMORA_THREADS=N (1..256) replaces that default for both the
// window and lumora-fx; SetEffectThreads overrides both.
int EffectThreads();
// 1 forces single-threaded effects (benchmarks); 0 restores the default.
void SetEffectThreads(int threads);

// The default above, from a LUMORA_THREADS value (null or invalid: ignored) and the
// usable CPU count.
int DefaultEffectThreads(const char* setting, int usableCpus);
// CPUs in this process's affinity mask (at least 1).
int UsableCpus();

// Test seam: after `starts` more successful thread starts, every further start fails
// as if the system had no threads left; a negative value ends the failures.
void FailThreadStartsAfter(int starts);

}  // namespace lumora
