#pragma once
// At start, before the login window is ready: undoes what a killed run left in the system, as its
// route journal (RouteJournal.h) lists it.
//
//  1. The OpenVPN client it names is stopped — only while that id still names an openvpn
//     process that started when the journal says (another process may have the id by now):
//     asked to end, killed when it has not ended after stopGraceMs, given killWaitMs more.
//  2. Its tunnel device loses every address and every route through it (the TAP driver's
//     clearAddresses), as a killed client leaves them on a device that outlives it.
//  3. Each listed route that is still in the table with the recorded next hop and interface is
//     deleted; a route to the same destination via another next hop or interface is never
//     touched. A set whose interface is gone, or whose index now names another interface, is
//     skipped: its routes went with the interface.
//
// The journal is then removed, whatever failed (failures are reported in the notes). It is kept
// only when this run lacks the rights to change routes and processes, for a later start that
// has them. A journal of another boot names nothing that still exists and is removed unread; one
// that does not read is removed as well. Every wait is bounded and pumps the message loop.
#include <cstddef>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "ui/MessageLoop.h"

namespace vesk::net {

struct ReplayLimits {
  int stepMs = 100;        // pump step of the waits
  int stopGraceMs = 3000;  // asked to end, the client gets this long
  int killWaitMs = 2000;   // killed, this long to be gone
};

enum class ReplayOutcome {
  NoJournal,     // nothing was stranded
  Unreadable,    // not a journal within the caps: removed, nothing done
  OtherBoot,     // written before the machine restarted: removed, nothing done
  OtherNetwork,  // written for another network stack: left alone
  NoRights,      // this run may not change routes or processes: kept for a later start
  Replayed,
};

enum class ClientOutcome {
  None,          // the journal names no client
  Gone,          // no process has the id any more
  NotOpenVpn,    // the id names a process that is not openvpn: left alone
  OtherProcess,  // an openvpn that started at another time than ours: left alone
  Ended,         // asked to end, it did
  Killed,        // it had to be killed
  StillRunning,  // it outlived the kill's wait (or could not be signalled)
};

struct ReplayReport {
  ReplayOutcome outcome = ReplayOutcome::NoJournal;
  ClientOutcome client = ClientOutcome::None;
  bool deviceCleared = false;
  std::size_t routesListed = 0;
  std::size_t routesDeleted = 0;
  std::size_t routesAbsent = 0;    // not in the table as listed (gone, or another next hop)
  std::size_t routesFailed = 0;    // the deletion was refused
  std::vector<std::string> notes;  // for the debug log
};

ReplayReport ReplayRouteJournal(platform::Platform& p, ui::MessageLoop& loop, const std::string& path,
                                const ReplayLimits& limits = {});

}  // namespace vesk::net
