// SPDX-License-Identifier: MIT
#include "cli/signals.h"

#include <signal.h>
#include <sys/wait.h>

#include <atomic>

#include "image/fileio.h"

namespace lumora {
namespace {

std::atomic<pid_t> g_workers[kMaxWorkerSlots];

void OnStop(int sig) {
    for (auto& worker : g_workers) {
        const pid_t pid = worker.load(std::memory_order_relaxed);
        if (pid > 0) ::kill(pid, sig);
    }
    // Workers clear up their own saves; wait so that nothing of theirs outlives us.
    for (auto& worker : g_workers) {
        const pid_t pid = worker.load(std::memory_order_relaxed);
        if (pid > 0) ::waitpid(pid, nullptr, 0);
    }
    RemovePendingTempFiles();
    // End as the signal would have, so the caller sees what stopped us.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

void SetWorkerSlot(int slot, pid_t pid) {
    if (slot >= 0 && slot < kMaxWorkerSlots) g_workers[slot].store(pid, std::memory_order_relaxed);
}

void InstallCliSignalHandlers() {
    ::signal(SIGXFSZ, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal ignored by whoever started us (nohup, a background job) stays ignored.
        struct sigaction previous {};
        if (::sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &action, nullptr);
    }
}

}  // namespace lumora
