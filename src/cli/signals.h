// SPDX-License-Identifier: MIT
// lumora-fx under signals: a write past `ulimit -f` fails with an error instead of
// killing the process, and SIGINT/SIGTERM remove the temporary file of a save in
// progress (and stop the worker processes) before the process ends as the signal says.
#pragma once

#include <sys/types.h>

namespace lumora {

void InstallCliSignalHandlers();

// Worker processes that a SIGINT/SIGTERM of this process passes the signal on to.
// Slots are few and fixed so the handler can read them.
inline constexpr int kMaxWorkerSlots = 256;
void SetWorkerSlot(int slot, pid_t pid);  // pid 0 frees the slot

}  // namespace lumora
