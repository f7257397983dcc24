// SPDX-License-Identifier: MIT
#include "cli/signals.h"

#include <signal.h>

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
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

}  // namespace lumora
