// SPDX-License-Identifier: MIT
#include "effects/parallel.h"

#ifdef __EMSCRIPTEN__
#include <emscripten/threading.h>
#else
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace lumora {
namespace {
std::atomic<int> g_threads{0};
std::atomic<int> g_startsBeforeFailure{-1};
constexpr long long kMinWorkPerThread = 1 << 16;
constexpr int kDefaultMaxThreads = 8;
constexpr int kMaxThreads = 256;

// Starts a thread, or throws as std::thread does when the system has none left.
template <class Fn>
void StartThread(std::vector<std::thread>& threads, Fn&& fn) {
    int left = g_startsBeforeFailure.load(std::memory_order_relaxed);
    while (left >= 0) {
        if (left == 0) throw std::system_error(EAGAIN, std::generic_category(), "thread start");
        if (g_startsBeforeFailure.compare_exchange_weak(left, left - 1)) break;
    }
    threads.emplace_back(std::forward<Fn>(fn));
}
}  // namespace

int UsableCpus() {
#ifdef __EMSCRIPTEN__
    // With threads, the browser's (or node's) count of logical processors; without,
    // there is only this one.
#ifdef __EMSCRIPTEN_PTHREADS__
    return std::max(1, emscripten_num_logical_cores());
#else
    return 1;
#endif
#else
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
#endif
}

int DefaultEffectThreads(const char* setting, int usableCpus) {
    if (setting && *setting) {
        int n = 0;
        const char* end = setting + std::strlen(setting);
        const auto [ptr, ec] = std::from_chars(setting, end, n);
        if (ec == std::errc() && ptr == end && n >= 1) return std::min(n, kMaxThreads);
    }
    return std::clamp(usableCpus, 1, kDefaultMaxThreads);
}

int EffectThreads() {
    const int set = g_threads.load(std::memory_order_relaxed);
    if (set > 0) return set;
    return DefaultEffectThreads(std::getenv("LUMORA_THREADS"), UsableCpus());
}

void SetEffectThreads(int threads) {
    g_threads.store(std::clamp(threads, 0, kMaxThreads), std::memory_order_relaxed);
}

void FailThreadStartsAfter(int starts) {
    g_startsBeforeFailure.store(std::max(-1, starts), std::memory_order_relaxed);
}

void ParallelTasks(int tasks, int threads, const std::function<void(int, int)>& fn) {
    if (tasks <= 0) return;
    threads = std::clamp(threads, 1, tasks);
    if (threads == 1) {
        for (int i = 0; i < tasks; ++i) fn(0, i);
        return;
    }
    // Whoever is free takes the next task, so a worker that the system pauses (a busy
    // machine) or that could not be started holds back little.
    std::vector<std::exception_ptr> errors(tasks);
    std::atomic<int> next{0};
    auto work = [&](int worker) {
        for (int i; (i = next.fetch_add(1, std::memory_order_relaxed)) < tasks;) {
            try {
                fn(worker, i);
            } catch (...) {
                errors[i] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> started;
    try {
        started.reserve(threads - 1);
        for (int i = 1; i < threads; ++i) StartThread(started, [&work, i] { work(i); });
    } catch (const std::system_error&) {
        // No more threads to be had: the tasks left go to those already running.
    } catch (const std::bad_alloc&) {
    }
    work(0);
    for (auto& t : started) t.join();
    // An exception in any task reaches the caller as if the tasks had run here.
    for (auto& e : errors) {
        if (e) std::rethrow_exception(e);
    }
}

std::vector<int> ShrinkingBands(int first, int last, int threads, int minRows) {
    if (threads <= 1 || last - first <= 1) return {first, std::max(first, last)};
    std::vector<int> bounds{first};
    const long long parts = 2LL * std::max(1, threads);
    for (int at = first; at < last;) {
        const int left = last - at;
        const long long size = std::max<long long>({1, minRows, (left + parts - 1) / parts});
        at += int(std::min<long long>(left, size));
        bounds.push_back(at);
    }
    return bounds;
}

int MinBandRows(int rows, int threads, int floor) {
    const int share = (rows + std::max(1, threads) - 1) / std::max(1, threads);
    return std::max(1, std::min(std::max(floor, share / 16), (share + 1) / 2));
}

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
    // The ranges are fixed up front; since fn's result does not depend on the split,
    // nothing depends on who ran what. Each holds a quarter of the work that pays for a
    // thread where the rows allow.
    const long long byRange = (kMinWorkPerThread / 4 + std::max(1LL, workPerRow) - 1) / std::max(1LL, workPerRow);
    const std::vector<int> bounds =
        ShrinkingBands(first, last, workers, MinBandRows(rows, workers, int(std::min<long long>(byRange, rows))));
    ParallelTasks(int(bounds.size()) - 1, workers, [&](int, int i) { fn(bounds[i], bounds[i + 1]); });
}

}  // namespace lumora
