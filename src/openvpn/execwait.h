#pragma once
// execwait: run a program hidden and wait for it while the window stays alive; the word size of
// the system (which driver package fits it).
#include <string>

#include "platform/Processes.h"
#include "platform/SystemInfo.h"
#include "ui/MessageLoop.h"

namespace vesk::openvpn {

// How long ExecAndWait waits at most: a tool that hangs must not hold the window forever.
inline constexpr int kExecWaitMs = 120000;

// Starts file (with parameters, in folder, hidden) and waits until it ends, pumping the loop in
// steps of stepMs; stops waiting early when the application is shutting down or after maxWaitMs.
// True when the program was started; its exit code is not read.
bool ExecAndWait(platform::Processes& processes, ui::MessageLoop& loop, const std::string& file,
                 const std::string& folder, const std::string& parameters, int maxWaitMs = kExecWaitMs,
                 int stepMs = 100);

// True on a 64-bit system: for a 32-bit process, when it runs under WOW64 on an AMD64 or IA64
// system (a 32-bit system answers false without the native architecture being asked); a 64-bit
// process (process64) runs on a 64-bit system by definition.
bool IsWin64(const platform::SystemInfo& system, bool process64 = sizeof(void*) == 8);

}  // namespace vesk::openvpn
