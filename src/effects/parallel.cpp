// SPDX-License-Identifier: MIT
#include "effects/parallel.h"

#include <sched.h>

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
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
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
    // The ranges are fixed up front, a few per worker; since fn's result does not depend
    // on the split, nothing depends on who ran what.
    const int ranges = static_cast<int>(std::min<long long>(rows, 4LL * workers));
    std::vector<int> bounds(ranges + 1);
    for (int i = 0; i <= ranges; ++i)
        bounds[i] = first + static_cast<int>(static_cast<long long>(rows) * i / ranges);
    ParallelTasks(ranges, workers, [&](int, int i) { fn(bounds[i], bounds[i + 1]); });
}

}  // namespace lumora
