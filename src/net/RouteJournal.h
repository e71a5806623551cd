#pragma once
// The route journal: what a connection puts into the system that would outlive the program if it
// died — the routes of the route plan (those via the local gateway stay on the physical
// interface), the OpenVPN client, and what that client leaves on its tunnel device. It is written
// before the routes are added and removed by a clean disconnect; a journal found at the next
// start was left by a program that was killed, and is replayed (JournalReplay.h).
//
// Place: "<state home>/vesk/routes-<network id>.journal" ("routes.journal" where the system has one
// network stack). The directory is created owner-only and checked as the working directory is
// (this user's, not a link, closed to others); the file is owner-only and replaced whole, never
// written through a link. One file per network namespace: what a run in one namespace left is
// never applied to another. Not synced to disk: it guards against the process dying, and routes
// and processes do not survive the machine going down either.
//
// Format: text lines, fields separated by one blank, "-" for an empty field:
//   vesk-route-journal 1
//   boot <boot id>
//   network <network id>
//   client <pid> <start time> <device>                  at most once
//   via <gateway> <interface index> <interface name>    starts a set of routes
//   route <destination> <mask>                          a route of the set above
//   end
// Addresses are dotted quads. A reader takes the journal whole or not at all (caps below).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/Netproc.h"
#include "platform/Platform.h"

namespace vesk::net {

inline constexpr const char* kJournalDirName = "vesk";
inline constexpr const char* kJournalMagic = "vesk-route-journal 1";
// Caps of a journal, written and read: the shipped list has some 4,300 routes.
inline constexpr std::size_t kJournalMaxRoutes = 65536;  // all sets together
inline constexpr std::size_t kJournalMaxSets = 16;
inline constexpr std::size_t kJournalMaxBytes = 4u << 20;  // a full journal takes about 2.5 MiB

struct JournalRouteSet {
  std::uint32_t gateway = 0;  // network order, as the IP helper keeps addresses
  std::uint32_t ifIndex = 0;
  std::string ifName;  // the interface's name when the routes were noted; empty: unknown
  std::vector<std::pair<std::uint32_t, std::uint32_t>> routes;  // destination, mask
};

struct JournalClient {
  long pid = 0;
  std::uint64_t startTime = 0;  // 0: unknown
  std::string device;           // the tunnel device, as the TAP driver names it
};

struct JournalRecord {
  std::string bootId;
  std::string networkId;
  std::optional<JournalClient> client;
  std::vector<JournalRouteSet> sets;
  bool empty() const { return !client && sets.empty(); }
};

std::string FormatJournal(const JournalRecord& record);
// Nullopt, with the reason in *why, for a text that is not one whole journal within the caps.
std::optional<JournalRecord> ParseJournal(std::string_view text, std::string* why = nullptr);

// Where the journal of this network lives: the state directory is prepared on the way. Empty,
// with the reason in *why, when there is no usable state directory.
std::string JournalPath(platform::Platform& p, std::string* why = nullptr);

class RouteJournal {
 public:
  // Journals nothing until opened.
  RouteJournal() = default;
  RouteJournal(const RouteJournal&) = delete;
  RouteJournal& operator=(const RouteJournal&) = delete;

  // Names the file (JournalPath) and remembers the platform. False, with the reason in the debug
  // log, when there is no usable state directory: every call below then does nothing.
  bool open(platform::Platform& p);
  bool isOpen() const { return p_ != nullptr; }
  const std::string& path() const { return path_; }
  const JournalRecord& record() const { return record_; }

  // The route plan, before it adds routes: they go via gateway on ifIndex. A set with the same
  // gateway and interface is replaced. Routes past the caps are left out (and logged).
  void noteRoutes(const std::string& gateway, std::uint32_t ifIndex, std::span<const RouteDest> routes);
  // The route plan, after it removed them again.
  void forgetRoutes(const std::string& gateway, std::uint32_t ifIndex);
  // The OpenVPN driver, as soon as it has started the client (before the wait for its link): its
  // process id and its tunnel device (the TAP adapter's hardware id).
  void noteOpenVpnClient(long pid, const std::string& device);
  // The OpenVPN connect path, when the attempt ended without a link and the client has ended:
  // the client is taken out, anything else noted stays.
  void forgetOpenVpnClient();
  // The disconnect, once the link is down and the routes restored: nothing is left to undo.
  void clear();
  // The same, but the client stays named: it outlived the driver's stop (the program is ending),
  // and the next start stops it.
  void clearRoutes();

 private:
  void save();

  platform::Platform* p_ = nullptr;
  std::string path_;
  JournalRecord record_;
};

}  // namespace vesk::net
