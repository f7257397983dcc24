// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

namespace lumora {

// Runs fn(begin, end) over [first, last) split into contiguous ranges, one per worker,
// on up to EffectThreads() threads (the caller's included). Only for work whose result
// does not depend on how the rows are split. Small ranges run on the caller's thread.
void ParallelRows(int first, int last, const std::function<void(int, int)>& fn,
                  long long workPerRow = 1);

int EffectThreads();
// 1 forces single-threaded effects (benchmarks); 0 restores the default (all cores, max 8).
void SetEffectThreads(int threads);

}  // namespace lumora
