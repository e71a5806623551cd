#pragma once
// Waiting for a started program to end while the loop keeps running.
#include "platform/Processes.h"
#include "ui/MessageLoop.h"

namespace vesk::ui {

// Pumps loop in steps of stepMs until process has ended: true then. False when maxMs have passed
// or the loop is shutting down first (the process may still run).
bool waitForProcessEnd(MessageLoop& loop, platform::ProcessHandle& process, int maxMs, int stepMs);

}  // namespace vesk::ui
