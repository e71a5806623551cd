/*
 * Undoes a stranded route journal in a fixed order. The file is read within a size cap and parsed,
 * then judged by boot id, network id and rights; only after that is the recorded OpenVPN client
 * stopped, its device cleared and the listed routes deleted. A Replay value carries the platform,
 * the loop and the limits through these steps and gathers every count and note into the one
 * ReplayReport returned on every path. The file is removed after a replay or a rejected content,
 * and kept for another network or missing rights.
 */
#include "net/JournalReplay.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

#include "common/Text.h"
#include "net/Netproc.h"
#include "net/RouteJournal.h"
#include "net/RoutePlan.h"
#include "ui/ProcessWait.h"

namespace vesk::net {

namespace {

namespace fs = std::filesystem;

// Holds references only, so it must not outlive the ReplayRouteJournal call that builds it; its
// methods write their outcome into report instead of returning it.
struct Replay {
  platform::Platform& p;
  ui::MessageLoop& loop;
  const ReplayLimits& limits;
  ReplayReport report;

  void note(std::string text) { report.notes.push_back(std::move(text)); }

  bool waitForEnd(platform::ProcessHandle& process, int maxMs) {
    return ui::waitForProcessEnd(loop, process, maxMs, limits.stepMs);
  }

  // A process is touched only after three checks: the id still opens one, its image is openvpn,
  // and its start time matches the journal's. When askToEnd fails, or the process is still there
  // after stopGraceMs, it is terminated and given killWaitMs; whether terminate succeeded only
  // picks the wording of the StillRunning note.
  void stopClient(const JournalClient& c) {
    const std::string who = "openvpn client " + std::to_string(c.pid);
    auto process = p.processes ? p.processes->openProcess(c.pid) : nullptr;
    if (!process) {
      report.client = ClientOutcome::Gone;
      note(who + ": no longer running");
      return;
    }
    const std::string image = process->imageName();
    if (!common::equalsNoCase(image, "openvpn") && !common::equalsNoCase(image, "openvpn.exe")) {
      report.client = ClientOutcome::NotOpenVpn;
      note(who + ": the id now names '" + process->imageName() + "', left alone");
      return;
    }
    // A journal start time of 0 skips this check, so the image name alone decides.
    if (c.startTime != 0 && process->startTime() != c.startTime) {
      report.client = ClientOutcome::OtherProcess;
      note(who + ": another openvpn has the id now, left alone");
      return;
    }
    // Asked to end, the client takes its routes and address away itself.
    if (process->askToEnd() && waitForEnd(*process, limits.stopGraceMs)) {
      report.client = ClientOutcome::Ended;
      note(who + ": ended");
      return;
    }
    const bool killed = process->terminate(0);
    if (waitForEnd(*process, limits.killWaitMs)) {
      report.client = ClientOutcome::Killed;
      note(who + ": killed");
    } else {
      report.client = ClientOutcome::StillRunning;
      note(who + (killed ? ": still running after the kill" : ": cannot be signalled"));
    }
  }

  // Without a TAP interface on the platform this does nothing and adds no note; deviceCleared
  // stays false whenever the device is missing.
  void clearDevice(const std::string& device) {
    if (!p.tap) return;
    if (!p.tap->findInstance(device)) {
      note("device " + device + ": not there");
      return;
    }
    report.deviceCleared = p.tap->clearAddresses(device);
    note("device " + device + (report.deviceCleared ? ": cleared" : ": could not be cleared"));
  }

  void deleteRoutes(const std::vector<JournalRouteSet>& sets) {
    for (const auto& set : sets) report.routesListed += set.routes.size();
    if (report.routesListed == 0) return;
    std::vector<platform::MibIpForwardRow> table;
    std::vector<platform::MibIfRow> links;
    if (!p.ipHelper || p.ipHelper->getIpForwardTable(table, false) != platform::kNoError ||
        p.ipHelper->getIfTable(links, false) != platform::kNoError) {
      // Unchecked deletions could hit a route of the same destination that is not ours.
      report.routesFailed = report.routesListed;
      note("routes: the tables cannot be read, none deleted");
      return;
    }
    using Key = std::array<std::uint32_t, 4>;
    // Every current route keyed by destination, mask, next hop and interface, so a listed route is
    // deleted only when all four still match.
    std::set<Key> present;
    for (const auto& row : table) present.insert({row.dest, row.mask, row.nextHop, row.ifIndex});

    std::vector<platform::MibIpForwardRow> rows;
    for (const auto& set : sets) {
      const auto link =
          std::find_if(links.begin(), links.end(), [&](const auto& l) { return l.index == set.ifIndex; });
      // The index alone is not trusted: when a name was recorded, an index that now names another
      // interface counts as gone too.
      if (link == links.end() || (!set.ifName.empty() && link->name != set.ifName)) {
        report.routesAbsent += set.routes.size();
        note("routes via " + IpToStr(set.gateway) + ": interface " + std::to_string(set.ifIndex) + " (" +
             set.ifName + ") is gone");
        continue;
      }
      for (const auto& [dest, mask] : set.routes) {
        if (!present.count({dest, mask, set.gateway, set.ifIndex})) {
          ++report.routesAbsent;
          continue;
        }
        platform::MibIpForwardRow row;
        row.dest = dest;
        row.mask = mask;
        row.nextHop = set.gateway;
        row.ifIndex = set.ifIndex;
        rows.push_back(row);
      }
    }
    // Deletions go in slices of at most kRouteBatch rows with the loop pumped after each, so a
    // long list does not freeze the window; each returned code is counted as deleted, absent or
    // refused.
    for (std::size_t first = 0; first < rows.size(); first += kRouteBatch) {
      const std::size_t n = std::min(kRouteBatch, rows.size() - first);
      for (auto code : p.ipHelper->deleteIpForwardEntries(std::span(rows).subspan(first, n))) {
        if (code == platform::kNoError)
          ++report.routesDeleted;
        else if (code == platform::kErrorNotFound)
          ++report.routesAbsent;  // gone between the read and the deletion
        else
          ++report.routesFailed;
      }
      loop.processMessages();
    }
    note("routes: " + std::to_string(report.routesDeleted) + " deleted, " +
         std::to_string(report.routesAbsent) + " not there, " + std::to_string(report.routesFailed) +
         " refused");
  }
};

// The journal's text: nullopt when there is none; a note (and empty text) when it cannot be used.
std::optional<std::string> readJournal(const std::string& path, std::string& why) {
  std::error_code ec;
  // symlink_status does not follow a link, so a link at the path is reported as not a regular file
  // instead of being read through.
  const auto status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) return std::nullopt;
  if (!fs::is_regular_file(status)) {
    why = "not a regular file";
    return std::string();
  }
  const auto size = fs::file_size(path, ec);
  if (ec || size > kJournalMaxBytes) {
    why = ec ? ec.message() : "larger than " + std::to_string(kJournalMaxBytes) + " bytes";
    return std::string();
  }
  std::ifstream in(path, std::ios::binary);
  std::string text(size, '\0');
  if (!in.read(text.data(), static_cast<std::streamsize>(size))) {
    why = "cannot be read";
    return std::string();
  }
  return text;
}

}  // namespace

ReplayReport ReplayRouteJournal(platform::Platform& p, ui::MessageLoop& loop, const std::string& path,
                                const ReplayLimits& limits) {
  Replay r{p, loop, limits, {}};
  auto remove = [&r, &path] {
    std::error_code ec;
    fs::remove(path, ec);  // the name only, a link included
    if (ec) r.note("journal " + path + " not removed: " + ec.message());
  };
  std::string why;
  const auto text = readJournal(path, why);
  if (!text) return r.report;
  std::optional<JournalRecord> record;
  // A reason from readJournal skips parsing, and the empty text then takes the Unreadable branch
  // with that reason.
  if (why.empty()) record = ParseJournal(*text, &why);
  if (!record) {
    r.report.outcome = ReplayOutcome::Unreadable;
    r.note("journal " + path + " ignored: " + why);
    remove();
    return r.report;
  }
  const std::string boot = p.systemInfo ? p.systemInfo->bootId() : std::string();
  // Compared only when both ids are known; an empty id on either side lets the journal on to the
  // network check.
  if (!record->bootId.empty() && !boot.empty() && record->bootId != boot) {
    r.report.outcome = ReplayOutcome::OtherBoot;
    r.note("journal " + path + " is of an earlier boot: nothing it names is left");
    remove();
    return r.report;
  }
  const std::string network = p.ipHelper ? p.ipHelper->networkId() : std::string();
  // Unlike the boot check this compares empty ids too, so a journal with a network id is left
  // alone when the stack reports none.
  if (record->networkId != network) {
    r.report.outcome = ReplayOutcome::OtherNetwork;
    r.note("journal " + path + " is of network " + record->networkId + ", this is " + network +
           ": left alone");
    return r.report;
  }
  // Without systemInfo the rights are not checked and the replay goes ahead.
  if (p.systemInfo && !p.systemInfo->elevated()) {
    r.report.outcome = ReplayOutcome::NoRights;
    r.note("journal " + path + " kept: undoing it needs the rights to change routes and processes");
    return r.report;
  }
  r.report.outcome = ReplayOutcome::Replayed;
  // The client goes first: ended, it removes its own routes and address, and clearing the device
  // then takes what a killed one left, so many listed routes are afterwards counted absent rather
  // than deleted.
  if (record->client) {
    r.stopClient(*record->client);
    r.clearDevice(record->client->device);
  }
  r.deleteRoutes(record->sets);
  remove();
  return r.report;
}

}  // namespace vesk::net
