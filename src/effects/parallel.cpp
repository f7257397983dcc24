// SPDX-License-Identifier: MIT
#include "effects/parallel.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

namespace lumora {
namespace {
int g_threads = 0;
constexpr long long kMinWorkPerThread = 1 << 16;
}  // namespace

int EffectThreads() {
    if (g_threads > 0) return g_threads;
    const unsigned hw = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(hw == 0 ? 1u : hw, 1u, 8u));
}

void SetEffectThreads(int threads) { g_threads = std::max(0, threads); }

void ParallelRows(int first, int last, const std::function<void(int, int)>& fn,
                  long long workPerRow) {
    const int rows = last - first;
    if (rows <= 0) return;
    long long byWork = static_cast<long long>(rows) * std::max(1LL, workPerRow) / kMinWorkPerThread;
    int workers = static_cast<int>(std::min<long long>({EffectThreads(), rows, std::max(1LL, byWork)}));
    if (workers <= 1) {
        fn(first, last);
        return;
    }
    std::vector<std::thread> threads;
    std::vector<std::exception_ptr> errors(workers);
    threads.reserve(workers - 1);
    int begin = first;
    for (int i = 0; i < workers; ++i) {
        const int end = first + static_cast<int>(static_cast<long long>(rows) * (i + 1) / workers);
        if (i + 1 < workers) {
            threads.emplace_back([&fn, &errors, i, begin, end] {
                try {
                    fn(begin, end);
                } catch (...) {
                    errors[i] = std::current_exception();
                }
            });
        } else {
            try {
                fn(begin, end);
            } catch (...) {
                errors[i] = std::current_exception();
            }
        }
        begin = end;
    }
    for (auto& t : threads) t.join();
    // An exception in any worker reaches the caller as if the rows had run here.
    for (auto& e : errors) {
        if (e) std::rethrow_exception(e);
    }
}

}  // namespace lumora
