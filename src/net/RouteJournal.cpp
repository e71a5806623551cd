/*
 * Turns a JournalRecord into the line format and back, finds the journal file for each network,
 * and keeps RouteJournal's in-memory record in step with that file. open must succeed first,
 * because it sets p_, and every later call returns at once while p_ is null. Each note, forget or
 * clear call edits record_ and then calls save. ParseJournal accepts only the shape FormatJournal
 * writes, within the caps, and refuses the whole text at the first line that does not fit.
 */
#include "net/RouteJournal.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "common/DebugLog.h"
#include "common/WorkFiles.h"

namespace vesk::net {

namespace {

// An empty value is written as "-" so every line keeps its field count, and unfield undoes this on
// reading.
std::string field(const std::string& s) {
  return s.empty() ? "-" : s;
}
std::string unfield(std::string_view s) {
  return s == "-" ? std::string() : std::string(s);
}

// The fields of a line, split at single blanks.
std::vector<std::string_view> fieldsOf(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    // On the last field blank is npos, and substr clamps the overlong count to the rest of the
    // line. Two blanks in a row give an empty field, so "via  1" splits into "via", "" and "1".
    const auto blank = line.find(' ', start);
    out.push_back(line.substr(start, blank - start));
    if (blank == std::string_view::npos) return out;
    start = blank + 1;
  }
}

template <typename T>
bool number(std::string_view s, T& value) {
  // More than 20 characters cannot be a 64-bit decimal, so longer text is refused before
  // from_chars. end must reach the last character, so "12x" fails.
  if (s.empty() || s.size() > 20) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size();
}

bool address(std::string_view s, std::uint32_t& value) {
  // Exactly the form the writer gives: no blanks, no other notation.
  if (!IsDottedQuad(s) || s.back() == ' ') return false;
  value = InetAddr(s);
  return true;
}

// A name field (interface, device, ids): printable, no blank, of a sane length.
bool token(std::string_view s) {
  // Bytes from 0x80 up pass, so names in a multi-byte encoding are kept. Control bytes, blanks and
  // DEL are refused.
  return !s.empty() && s.size() <= 256 && std::all_of(s.begin(), s.end(), [](char c) {
    return static_cast<unsigned char>(c) > ' ' && c != 0x7F;
  });
}

}  // namespace

std::string FormatJournal(const JournalRecord& r) {
  std::string text;
  std::size_t routes = 0;
  for (const auto& set : r.sets) routes += set.routes.size();
  text.reserve(128 + routes * 32);
  text += kJournalMagic;
  text += "\nboot " + field(r.bootId) + "\nnetwork " + field(r.networkId) + "\n";
  if (r.client)
    text += "client " + std::to_string(r.client->pid) + " " + std::to_string(r.client->startTime) + " " +
            field(r.client->device) + "\n";
  for (const auto& set : r.sets) {
    text +=
        "via " + IpToStr(set.gateway) + " " + std::to_string(set.ifIndex) + " " + field(set.ifName) + "\n";
    for (const auto& [dest, mask] : set.routes) {
      text += "route ";
      text += IpToStr(dest);
      text += ' ';
      text += IpToStr(mask);
      text += '\n';
    }
  }
  text += "end\n";
  return text;
}

std::optional<JournalRecord> ParseJournal(std::string_view text, std::string* why) {
  auto fail = [why](std::string reason) -> std::optional<JournalRecord> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  if (text.size() > kJournalMaxBytes)
    return fail("larger than " + std::to_string(kJournalMaxBytes) + " bytes");
  JournalRecord r;
  std::size_t lineNo = 0, routes = 0;
  bool ended = false, sawBoot = false, sawNetwork = false;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    // Every line, the last included, must end in a newline, so a text cut off partway is refused
    // rather than read in part.
    if (nl == std::string_view::npos) return fail("the last line is cut off");
    const std::string_view line = text.substr(start, nl - start);
    start = nl + 1;
    ++lineNo;
    const std::string at = "line " + std::to_string(lineNo) + ": ";
    // Nothing may follow the end line, not even an empty line.
    if (ended) return fail(at + "text after the end");
    if (lineNo == 1) {
      if (line != kJournalMagic) return fail("not a route journal of this version");
      continue;
    }
    // fieldsOf returns at least one field, so f[0] exists even for an empty line, which then falls
    // to the unknown-line branch.
    const auto f = fieldsOf(line);
    const std::string_view kind = f[0];
    // token accepts "-", which unfield turns back into an empty id, so an empty boot or network id
    // survives a round trip. The saw flags refuse a second line of either kind.
    if (kind == "boot" && f.size() == 2 && !sawBoot && token(f[1])) {
      r.bootId = unfield(f[1]);
      sawBoot = true;
    } else if (kind == "network" && f.size() == 2 && !sawNetwork && token(f[1])) {
      r.networkId = unfield(f[1]);
      sawNetwork = true;
    } else if (kind == "client" && f.size() == 4 && !r.client) {
      JournalClient c;
      // The device must be named. A client line holding "-" is refused, just as noteOpenVpnClient
      // never records an empty device.
      if (!number(f[1], c.pid) || c.pid <= 0 || !number(f[2], c.startTime) || !token(f[3]) || f[3] == "-")
        return fail(at + "a client line that does not read");
      c.device = std::string(f[3]);
      r.client = std::move(c);
    } else if (kind == "via" && f.size() == 4) {
      // The cap is checked before the set is added, so the seventeenth via line fails.
      if (r.sets.size() == kJournalMaxSets)
        return fail(at + "more than " + std::to_string(kJournalMaxSets) + " sets");
      JournalRouteSet set;
      if (!address(f[1], set.gateway) || !number(f[2], set.ifIndex) || !token(f[3]))
        return fail(at + "a via line that does not read");
      set.ifName = unfield(f[3]);
      r.sets.push_back(std::move(set));
    } else if (kind == "route" && f.size() == 3) {
      if (r.sets.empty()) return fail(at + "a route before any via line");
      // routes counts the route lines of all sets together, so the cap holds for the whole
      // journal.
      if (++routes > kJournalMaxRoutes)
        return fail(at + "more than " + std::to_string(kJournalMaxRoutes) + " routes");
      std::uint32_t dest = 0, mask = 0;
      if (!address(f[1], dest) || !address(f[2], mask)) return fail(at + "a route that does not read");
      r.sets.back().routes.emplace_back(dest, mask);
    } else if (kind == "end" && f.size() == 1) {
      ended = true;
    } else {
      return fail(at + "unknown or repeated line");
    }
  }
  if (!ended) return fail(lineNo == 0 ? "empty" : "no end line");
  if (!sawBoot || !sawNetwork) return fail("no boot or network line");
  return r;
}

std::string JournalPath(platform::Platform& p, std::string* why) {
  const std::string home = p.env ? p.env->stateHome() : std::string();
  if (home.empty() || !p.files) {
    if (why) *why = "no state directory is known";
    return {};
  }
  const platform::PrivateDir dir = p.files->prepareUserDir(home, kJournalDirName);
  if (!dir.ok()) {
    if (why) *why = common::workDirRefusal(dir);
    return {};
  }
  // Each network id gets its own file named "routes-" + id + ".journal". With no id, the name is
  // "routes.journal".
  const std::string network = p.ipHelper ? p.ipHelper->networkId() : std::string();
  return platform::joinPath(dir.path, network.empty() ? "routes.journal" : "routes-" + network + ".journal");
}

// record_ starts empty because a journal already on disk is not read here. The first save replaces
// that journal, or removes it if nothing was noted.
bool RouteJournal::open(platform::Platform& p) {
  std::string why;
  path_ = JournalPath(p, &why);
  if (path_.empty()) {
    common::debugLog("route journal off: " + why);
    p_ = nullptr;
    return false;
  }
  p_ = &p;
  record_ = {};
  return true;
}

// A record with no client and no sets is kept as no file at all. remove reports no error when the
// file is already gone.
void RouteJournal::save() {
  if (record_.empty()) {
    std::error_code ec;
    std::filesystem::remove(path_, ec);  // the name itself, a link included, never its target
    if (ec) common::debugLog("route journal " + path_ + " not removed: " + ec.message());
    return;
  }
  // Written anew for each state: the boot and the network are those of this run.
  record_.bootId = p_->systemInfo ? p_->systemInfo->bootId() : std::string();
  record_.networkId = p_->ipHelper ? p_->ipHelper->networkId() : std::string();
  std::string error;
  // A journal that cannot be written does not stop the connect: it is what the user asked for,
  // and a disconnect still undoes it; only a crash would strand it.
  if (!common::writeReplacing(path_, FormatJournal(record_), {.ownerOnly = true}, &error))
    common::debugLog("route journal not written: " + error);
}

void RouteJournal::noteRoutes(const std::string& gateway, std::uint32_t ifIndex,
                              std::span<const RouteDest> routes) {
  if (!p_ || routes.empty()) return;
  JournalRouteSet set;
  set.gateway = InetAddr(gateway);
  set.ifIndex = ifIndex;
  if (p_->ipHelper) {
    TMIBIfArray table;
    // The loop does not stop at a match, so the name comes from the last row with this index.
    for (const auto& row : ReadIfTable(*p_->ipHelper, table))
      if (row.index == ifIndex) set.ifName = row.name;
  }
  if (!token(set.ifName)) set.ifName.clear();  // a name the format cannot hold is not checked at replay
  std::erase_if(record_.sets,
                [&](const JournalRouteSet& s) { return s.gateway == set.gateway && s.ifIndex == ifIndex; });
  // Older sets give way to the newest one when the caps are reached.
  std::size_t others = 0;
  for (const auto& s : record_.sets) others += s.routes.size();
  // The oldest sets are dropped first, until one more set fits under kJournalMaxSets and the
  // routes fit under kJournalMaxRoutes. For example, with 16 sets held the front set is dropped,
  // leaving 15 plus the new one. A list longer than 65536 routes empties all sets, since even zero
  // other routes exceed the cap, and is then cut to 65536.
  while (!record_.sets.empty() &&
         (record_.sets.size() + 1 > kJournalMaxSets || others + routes.size() > kJournalMaxRoutes)) {
    others -= record_.sets.front().routes.size();
    common::debugLog("route journal full: an older set of " +
                     std::to_string(record_.sets.front().routes.size()) + " routes is left out");
    record_.sets.erase(record_.sets.begin());
  }
  const std::size_t n = std::min(routes.size(), kJournalMaxRoutes);
  if (n < routes.size())
    common::debugLog("route journal full: " + std::to_string(routes.size() - n) + " routes are left out");
  set.routes.reserve(n);
  for (const auto& r : routes.first(n)) set.routes.emplace_back(InetAddr(r.dest), InetAddr(r.mask));
  record_.sets.push_back(std::move(set));
  save();
}

void RouteJournal::forgetRoutes(const std::string& gateway, std::uint32_t ifIndex) {
  if (!p_) return;
  const std::uint32_t gw = InetAddr(gateway);
  const auto before = record_.sets.size();
  std::erase_if(record_.sets,
                [&](const JournalRouteSet& s) { return s.gateway == gw && s.ifIndex == ifIndex; });
  // save runs only when a set was removed, so forgetting routes that were never noted leaves the
  // file untouched.
  if (record_.sets.size() != before) save();
}

void RouteJournal::noteOpenVpnClient(long pid, const std::string& device) {
  if (!p_ || pid <= 0 || !token(device) || device == "-") {
    common::debugLog("route journal: no client noted for pid " + std::to_string(pid) + ", device '" + device +
                     "'");
    return;
  }
  // startTime stays 0, meaning unknown, when there is no processes service or the process cannot
  // be opened.
  JournalClient c{pid, 0, device};
  // The start time tells our client from a process that gets its id after it has ended.
  if (p_->processes)
    if (auto process = p_->processes->openProcess(pid)) c.startTime = process->startTime();
  record_.client = std::move(c);
  save();
}

void RouteJournal::forgetOpenVpnClient() {
  if (!p_ || !record_.client) return;
  record_.client.reset();
  save();
}

void RouteJournal::clear() {
  if (!p_) return;
  record_ = {};
  save();
}

void RouteJournal::clearRoutes() {
  if (!p_) return;
  // Any client remains and is saved. Without a client the record is empty, so the file is removed.
  record_.sets.clear();
  save();
}

}  // namespace vesk::net
