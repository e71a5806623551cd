// The route journal: its text, the caps of a reader, how and where it is written, the route
// plan's notes, and the decisions of its replay at start against an in-memory IP helper, scripted
// processes and TAP driver on the virtual loop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/FrmLogin.h"
#include "app/Program.h"
#include "net/JournalReplay.h"
#include "net/RouteJournal.h"
#include "net/RoutePlan.h"
#include "os/fake/FakePlatform.h"
#include "support/MemoryNetwork.h"
#include "support/TestSupport.h"
#include "support/WindowFixture.h"
#include "ui/Loops.h"

namespace vesk::net {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::uint32_t A(const char* text) {
  return InetAddr(text);
}

// lstat does not follow links, so a planted link reports its own mode rather than its target's.
// The permission bits come back as the decimal text of the octal value: 0700 gives "448". That is
// why callers compare against std::to_string(0700) and not "700". Any lstat failure gives
// "missing".
std::string modeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? std::to_string(st.st_mode & 0777) : "missing";
}

// A record with a client and two sets. The second set has no interface name, and the expected text
// writes it as "-". The layout is: the format line, boot, network, client (pid, start time,
// device), each set as a via line (gateway, index, name) followed by its route lines, and a final
// end line.
TEST(JournalText, ReadsBackWhatItWrites) {
  JournalRecord r;
  r.bootId = "b7d2";
  r.networkId = "4026531840";
  r.client = JournalClient{4242, 777, "tap0901"};
  r.sets.push_back(
      {A("192.168.1.1"), 2, "eth0", {{A("1.0.0.0"), A("255.0.0.0")}, {A("8.8.8.0"), A("255.255.255.0")}}});
  r.sets.push_back({A("198.19.250.1"), 7, "", {{A("9.0.0.0"), A("255.0.0.0")}}});
  const std::string text = FormatJournal(r);
  EXPECT_EQ(text,
            "vesk-route-journal 1\nboot b7d2\nnetwork 4026531840\nclient 4242 777 tap0901\n"
            "via 192.168.1.1 2 eth0\nroute 1.0.0.0 255.0.0.0\nroute 8.8.8.0 255.255.255.0\n"
            "via 198.19.250.1 7 -\nroute 9.0.0.0 255.0.0.0\nend\n");
  // Parsing and formatting again must give the same text byte for byte. The "-" is read back as an
  // empty name, and the client's start time survives the trip.
  const auto back = ParseJournal(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(FormatJournal(*back), text);
  EXPECT_EQ(back->sets[1].ifName, "");
  EXPECT_EQ(back->client->startTime, 777u);
}

// Each case below must be refused, and the parser must fill in a non-empty reason. The exact caps
// are accepted, as the tail of the test shows.
TEST(JournalText, AnythingButOneWholeJournalIsRefused) {
  const std::string head = "vesk-route-journal 1\nboot b\nnetwork -\n";
  const std::string set = "via 10.0.0.1 2 eth0\nroute 1.0.0.0 255.0.0.0\n";
  // One via line followed by kJournalMaxRoutes + 1 route lines, which is one route past the
  // per-set cap.
  std::string manyRoutes = head + "via 10.0.0.1 2 eth0\n";
  for (std::size_t i = 0; i <= kJournalMaxRoutes; ++i) manyRoutes += "route 1.0.0.0 255.0.0.0\n";
  std::string manySets = head;
  // Holds kJournalMaxSets + 1 complete sets, which is one set past the cap.
  for (std::size_t i = 0; i <= kJournalMaxSets; ++i) manySets += set;
  struct Case {
    const char* name;
    std::string text;
  };
  // The NUL case passes an explicit length of 25. The std::string then keeps the embedded NUL and
  // everything after it instead of stopping at "et". The size-cap case pads with kJournalMaxBytes
  // blank lines, so only the byte cap can be what refuses it.
  const Case cases[] = {
      {"empty", ""},
      {"another format", "vesk-route-journal 2\nboot b\nnetwork -\nend\n"},
      {"no end line (cut short)", head + set},
      {"last line cut off", head + set + "end"},
      {"text after the end", head + set + "end\nroute 2.0.0.0 255.0.0.0\n"},
      {"route before any via", head + "route 1.0.0.0 255.0.0.0\nend\n"},
      {"route with a name", head + "via 10.0.0.1 2 eth0\nroute localhost 255.0.0.0\nend\n"},
      {"address with a leading zero", head + "via 10.0.0.01 2 eth0\nend\n"},
      {"address with a trailing blank", head + "via 10.0.0.1  2 eth0\nend\n"},
      {"CR LF lines", "vesk-route-journal 1\r\nboot b\r\nnetwork -\r\nend\r\n"},
      {"pid 0", head + "client 0 1 tap0901\nend\n"},
      {"negative pid", head + "client -5 1 tap0901\nend\n"},
      {"client without device", head + "client 5 1 -\nend\n"},
      {"two clients", head + "client 5 1 tap0901\nclient 6 1 tap0901\nend\n"},
      {"interface index out of range", head + "via 10.0.0.1 4294967296 eth0\nend\n"},
      {"two boot lines", head + "boot c\nend\n"},
      {"no network line", "vesk-route-journal 1\nboot b\nend\n"},
      {"unknown line", head + "delete everything\nend\n"},
      {"a NUL in a name", head + std::string("via 10.0.0.1 2 et\0h0\nend\n", 25)},
      {"one route past the cap", manyRoutes + "end\n"},
      {"one set past the cap", manySets + "end\n"},
      {"past the size cap", head + std::string(kJournalMaxBytes, '\n') + "end\n"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(ParseJournal(c.text, &why)) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
  }
  // The largest legal journal: exactly kJournalMaxRoutes routes, each with the longest address
  // texts. Asserting that it stays under kJournalMaxBytes shows the route cap and the byte cap
  // cannot contradict each other.
  std::string full = head + "via 10.0.0.1 2 eth0\n";
  for (std::size_t i = 0; i < kJournalMaxRoutes; ++i) full += "route 255.255.255.255 255.255.255.255\n";
  full += "end\n";
  EXPECT_LT(full.size(), kJournalMaxBytes);
  EXPECT_TRUE(ParseJournal(full));  // the caps themselves are allowed
}

// A platform whose state home lies in the test's directory, with an IP helper in memory.
struct JournalWorld {
  // Points the state home into the temp directory and gives the platform a boot id. The in-memory
  // helper gets a network id and three named interfaces, which the journal uses to fill in
  // interface names. A registered TAP device is also set up.
  JournalWorld() {
    fp.env.vars["XDG_STATE_HOME"] = state;
    fp.view().ipHelper = &ip;
    fp.systemInfo.boot = "boot-1";
    ip.network = "4026531999";
    ip.addIface(1, "lo");
    ip.addIface(2, "eth0");
    ip.addIface(7, "tap0901");
    fp.tap.registered = {{"tap0901", "{TAP}"}};
  }
  platform::Platform& p() { return fp.view(); }
  // The path the journal is expected to use: the network id set above becomes part of the file
  // name under state/vesk.
  std::string journalPath() { return state + "/vesk/routes-4026531999.journal"; }

  test::TempDir dir;
  // Members are initialised in declaration order, so dir must stay declared before state, which is
  // built from dir.str().
  std::string state = dir.str() + "/state";
  platform::fake::FakePlatform fp;
  test::MemoryNetwork ip;
  ui::VirtualLoop loop;
};

// Builds the destinations from raw text pairs. This lets tests hand the route plan odd text, such
// as a trailing blank.
std::vector<RouteDest> dests(const std::vector<std::pair<const char*, const char*>>& list) {
  std::vector<RouteDest> out;
  for (const auto& [d, m] : list) out.push_back({d, m});
  return out;
}

TEST(Journal, WrittenOwnerOnlyIntoAnOwnerOnlyDirectoryAndRemovedByClear) {
  JournalWorld w;
  RouteJournal j;
  // Opening creates the owner-only vesk directory at once. The journal file itself appears only
  // when something is first noted.
  ASSERT_TRUE(j.open(w.p()));
  EXPECT_EQ(j.path(), w.journalPath());
  EXPECT_EQ(modeOf(w.state + "/vesk"), std::to_string(0700));
  EXPECT_FALSE(fs::exists(j.path()));  // nothing noted, nothing written

  j.noteOpenVpnClient(4242, "tap0901");
  j.noteRoutes("192.168.1.1", 2, dests({{"1.0.0.0", "255.0.0.0"}, {"2.0.0.0 ", "255.0.0.0"}}));
  // A second note for the same gateway and interface index replaces the earlier list rather than
  // adding to it. That is why the first set ends up holding only 3.0.0.0.
  j.noteRoutes("192.168.1.1", 2, dests({{"3.0.0.0", "255.0.0.0"}}));  // the same way: replaces
  j.noteRoutes("198.19.250.1", 7, dests({{"4.0.0.0", "255.0.0.0"}}));
  // Every note rewrites the file; it is readable and writable by the owner only.
  EXPECT_EQ(modeOf(j.path()), std::to_string(0600));
  auto r = ParseJournal(test::readFile(j.path()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bootId, "boot-1");
  EXPECT_EQ(r->networkId, "4026531999");
  ASSERT_TRUE(r->client);
  EXPECT_EQ(r->client->pid, 4242);
  EXPECT_EQ(r->client->device, "tap0901");
  ASSERT_EQ(r->sets.size(), 2u);
  // The interface names are filled in from the IP helper's table: index 2 is eth0, index 7 is
  // tap0901.
  EXPECT_EQ(r->sets[0].ifName, "eth0");
  EXPECT_EQ(r->sets[0].routes,
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{A("3.0.0.0"), A("255.0.0.0")}}));
  EXPECT_EQ(r->sets[1].ifName, "tap0901");

  // Forgetting one way drops only its set. Forgetting the client drops only the client line. Clear
  // removes the file entirely.
  j.forgetRoutes("192.168.1.1", 2);
  r = ParseJournal(test::readFile(j.path()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->sets.size(), 1u);
  j.forgetOpenVpnClient();
  r = ParseJournal(test::readFile(j.path()));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->client);
  EXPECT_EQ(r->sets.size(), 1u);
  j.clear();
  EXPECT_FALSE(fs::exists(j.path()));
}

TEST(Journal, LongListsKeepTheNewestRoutesWithinTheCaps) {
  JournalWorld w;
  RouteJournal j;
  ASSERT_TRUE(j.open(w.p()));
  // The list is kJournalMaxRoutes + 10 long and is cut to the cap.
  std::vector<RouteDest> big(kJournalMaxRoutes + 10, RouteDest{"1.0.0.0", "255.0.0.0"});
  j.noteRoutes("192.168.1.1", 2, big);
  EXPECT_EQ(j.record().sets.at(0).routes.size(), kJournalMaxRoutes);
  for (std::uint32_t i = 0; i < kJournalMaxSets + 1; ++i)
    j.noteRoutes("10.0.0." + std::to_string(i + 1), 2, dests({{"1.0.0.0", "255.0.0.0"}}));
  ASSERT_EQ(j.record().sets.size(), kJournalMaxSets);
  EXPECT_EQ(IpToStr(j.record().sets.front().gateway), "10.0.0.2");  // the oldest ones gave way
  EXPECT_TRUE(ParseJournal(test::readFile(j.path())));
}

// A link as the directory, or a directory others may write to, makes open fail. A link at the
// journal's own name lets open succeed, but the write must replace the link rather than follow it.
TEST(Journal, NeverWrittenThroughALink) {
  struct Case {
    const char* name;
    std::function<void(JournalWorld&, const std::string& outside)> plant;
    bool opens;
  };
  const Case cases[] = {
      {"state directory is a link",
       [](JournalWorld& w, const std::string& outside) {
         fs::create_directories(w.state);
         fs::create_directory_symlink(outside, w.state + "/vesk");
       },
       false},
      {"state directory open to others",
       [](JournalWorld& w, const std::string&) {
         fs::create_directories(w.state + "/vesk");
         fs::permissions(w.state + "/vesk", fs::perms::all);
       },
       false},
      {"journal name is a link",
       [](JournalWorld& w, const std::string& outside) {
         fs::create_directories(w.state + "/vesk");
         fs::permissions(w.state + "/vesk", fs::perms::owner_all);
         fs::create_symlink(outside + "/target", w.journalPath());
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JournalWorld w;
    test::TempDir outside;
    test::writeFile(outside.file("target"), "theirs");
    c.plant(w, outside.str());
    RouteJournal j;
    EXPECT_EQ(j.open(w.p()), c.opens);
    j.noteRoutes("192.168.1.1", 2, dests({{"1.0.0.0", "255.0.0.0"}}));
    EXPECT_EQ(test::readFile(outside.file("target")), "theirs");
    // The outside directory must still hold only its one file, so nothing was created through the
    // link either.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1);
    if (c.opens) {
      // symlink_status inspects the name itself. A regular file there means the link was replaced,
      // not followed.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(j.path())));
    }
  }
}

// Without a state home, open fails and the later notes must be no-ops: not even the state
// directory gets created.
TEST(Journal, OffWithoutAStateHome) {
  JournalWorld w;
  w.fp.env.vars.erase("XDG_STATE_HOME");
  RouteJournal j;
  EXPECT_FALSE(j.open(w.p()));
  j.noteRoutes("192.168.1.1", 2, dests({{"1.0.0.0", "255.0.0.0"}}));
  j.noteOpenVpnClient(4242, "tap0901");
  EXPECT_FALSE(fs::exists(w.state));
}

// The IP helper answers the first batch of additions only after looking at the journal.
struct PeekingIpHelper : test::MemoryNetwork {
  std::function<void()> onFirstAdd;
  std::vector<std::uint32_t> createIpForwardEntries(std::span<const Row> rows) override {
    // std::exchange clears the hook before running it, so it fires for the first batch only. It is
    // also already cleared if it leads to further additions.
    if (onFirstAdd) std::exchange(onFirstAdd, nullptr)();
    return MemoryNetwork::createIpForwardEntries(rows);
  }
};

TEST(Journal, TheRoutePlanNotesItsListBeforeTheFirstRouteAndForgetsItAfterRecovery) {
  JournalWorld w;
  PeekingIpHelper ip;
  ip.ifaces = w.ip.ifaces;
  w.fp.view().ipHelper = &ip;
  const std::string routeFile = w.dir.file("veskrt");
  // A route file in the list's own section format with CRLF line ends, written in the platform's
  // ANSI code page.
  std::string list = "[加速模式]\r\n海外加速=MeToLocalGW\r\n[海外加速]\r\n";
  // The 600 routes are 11.x, 12.x and 13.x networks: i / 256 + 11 picks the first octet and i %
  // 256 the second. For example, i = 300 gives 12.44.0.0.
  for (int i = 0; i < 600; ++i)
    list += std::to_string(i / 256 + 11) + "." + std::to_string(i % 256) + ".0.0=255.255.0.0\r\n";
  list += "bad line=255.0.0.0\r\n";
  test::writeFile(routeFile, w.fp.codePage->toAnsi(list));
  RouteJournal j;
  ASSERT_TRUE(j.open(w.p()));
  std::size_t noted = 0;
  // Runs just before the first addition. By then the journal must already list all the routes
  // while the table is still empty, so a kill at that moment leaves everything recoverable.
  ip.onFirstAdd = [&] {
    auto r = ParseJournal(test::readFile(j.path()));
    ASSERT_TRUE(r);
    noted = r->sets.at(0).routes.size();
    EXPECT_TRUE(ip.routes.empty());
  };
  std::uint32_t metric = 0;
  changeRoutetable(ip, w.loop, *w.fp.codePage, routeFile, "海外加速", kMeToLocalGW, "192.168.1.1", 2, metric,
                   &j);
  EXPECT_EQ(noted, 600u);  // the whole list, the line that is no address left out
  EXPECT_EQ(ip.routes.size(), 600u);
  RecoveryRoutetable(ip, w.loop, *w.fp.codePage, routeFile, "海外加速", kMeToLocalGW, "192.168.1.1", 2, &j);
  EXPECT_TRUE(ip.routes.empty());
  // Recovery removes the routes and, with them, the journal file.
  EXPECT_FALSE(fs::exists(j.path()));
}

// --- replay ---------------------------------------------------------------------------------

// A killed run's journal: its client 4242 on tap0901, three routes via 192.168.1.1 on eth0 (2).
// The table holds the first as noted, the second via another next hop, the third not at all.
struct ReplayWorld : JournalWorld {
  // The record matches the world's boot and network ids. The table is seeded to the three states
  // named above. A fake process stands under pid 4242 with the image and start time that the
  // record holds.
  ReplayWorld() {
    record.bootId = "boot-1";
    record.networkId = "4026531999";
    record.client = JournalClient{4242, 777, "tap0901"};
    record.sets.push_back({A("192.168.1.1"),
                           2,
                           "eth0",
                           {{A("10.1.0.0"), A("255.255.0.0")},
                            {A("10.2.0.0"), A("255.255.0.0")},
                            {A("10.3.0.0"), A("255.255.0.0")}}});
    ip.routes = {AddRouteRow("10.1.0.0", "255.255.0.0", "192.168.1.1", 2, 5),
                 AddRouteRow("10.2.0.0", "255.255.0.0", "192.168.1.9", 2, 5)};
    client->image = "openvpn";
    client->startTime = 777;
    client->pid = 4242;
    // This registers the client as another running process. Cases clear this map to make it gone,
    // or change its image or start time to make the id point elsewhere.
    fp.processes.others[4242] = client;
  }
  std::shared_ptr<platform::fake::FakeProcesses::FakeProcess> client =
      std::make_shared<platform::fake::FakeProcesses::FakeProcess>();
  JournalRecord record;
  bool writeJournal = true;  // record, unless the case put something else there
};

// One replay scenario. It holds the expected report outcome and client outcome, the number of end
// requests, whether the client ended and whether the device was cleared, the route counts
// (deleted, absent, failed), whether the journal file remains, and the virtual time used.
struct ReplayCase {
  const char* name;
  std::function<void(ReplayWorld&)> arrange;
  ReplayOutcome outcome;
  ClientOutcome client;
  int askedToEnd;
  bool clientEnded;
  bool deviceCleared;
  std::size_t deleted, absent, failed;
  bool journalKept;
  int elapsedMs;
};
// gtest prints parameters with this overload, so failures name the case instead of dumping its
// bytes.
void PrintTo(const ReplayCase& c, std::ostream* os) {
  *os << c.name;
}  // stable test names

class Replay : public ::testing::TestWithParam<ReplayCase> {};

TEST_P(Replay, Decides) {
  const ReplayCase& c = GetParam();
  ReplayWorld w;
  // The owner-only directory is created first. This is the same check the journal applies when it
  // writes.
  fs::create_directories(w.state + "/vesk");
  fs::permissions(w.state + "/vesk", fs::perms::owner_all);
  if (c.arrange) c.arrange(w);
  // symlink_status counts a planted link as present, even a dangling one. So a case that placed a
  // link or its own text is never overwritten with the record.
  if (w.writeJournal && !fs::exists(fs::symlink_status(w.journalPath())))
    test::writeFile(w.journalPath(), FormatJournal(w.record));
  const std::string path = JournalPath(w.p());
  ASSERT_EQ(path, w.journalPath());

  const ReplayReport r = ReplayRouteJournal(w.p(), w.loop, path);
  EXPECT_EQ(r.outcome, c.outcome);
  EXPECT_EQ(r.client, c.client);
  EXPECT_EQ(w.client->askedToEnd, c.askedToEnd);
  EXPECT_EQ(w.client->ended, c.clientEnded);
  EXPECT_EQ(r.deviceCleared, c.deviceCleared);
  // The fake TAP driver logs one entry per clear, so this catches an extra clear as well as a
  // missing one.
  EXPECT_EQ(w.fp.tap.log.size(), c.deviceCleared ? 1u : 0u);
  EXPECT_EQ(r.routesDeleted, c.deleted);
  EXPECT_EQ(r.routesAbsent, c.absent);
  EXPECT_EQ(r.routesFailed, c.failed);
  EXPECT_EQ(fs::exists(fs::symlink_status(path)), c.journalKept);
  // The virtual clock shows how long replay waited. Only the client that ignores the request costs
  // anything: 3000 ms of grace before the kill.
  EXPECT_EQ(w.loop.now(), c.elapsedMs);
  if (fs::exists(w.dir.file("elsewhere"))) {
    EXPECT_EQ(test::readFile(w.dir.file("elsewhere")), FormatJournal(w.record));  // a link's target stays
  }
  // The route via another next hop is never touched.
  const auto other = AddRouteRow("10.2.0.0", "255.255.0.0", "192.168.1.9", 2, 5);
  EXPECT_TRUE(std::any_of(w.ip.routes.begin(), w.ip.routes.end(), [&](const auto& row) {
    return row.dest == other.dest && row.nextHop == other.nextHop;
  }));
}

using RO = ReplayOutcome;
using CO = ClientOutcome;
// Columns after the name are: arrangement, outcome, client outcome, end requests, client ended,
// device cleared, deleted, absent, failed, journal kept, elapsed ms. In the base world, 1 deleted
// and 2 absent means 10.1 was removed, while 10.2 (other next hop) and 10.3 (missing) both count
// as absent. When the interface name no longer matches, all 3 count as absent. Unreadable tables
// turn all 3 into failures. Other network and missing rights keep the file; every other case
// removes it.
INSTANTIATE_TEST_SUITE_P(
    Journal, Replay,
    ::testing::Values(
        ReplayCase{"NoJournal", [](ReplayWorld& w) { w.writeJournal = false; }, RO::NoJournal, CO::None, 0, false, false, 0, 0, 0, false, 0},
        ReplayCase{"ClientEndsWhenAsked", nullptr, RO::Replayed, CO::Ended, 1, true, true, 1, 2, 0, false, 0},
        ReplayCase{"ClientIgnoringTheRequestIsKilledAfterTheGrace",
                   [](ReplayWorld& w) { w.client->endsWhenAsked = false; }, RO::Replayed, CO::Killed, 1, true, true, 1,
                   2, 0, false, 3000},
        ReplayCase{"ClientGoneTheDeviceIsStillCleared", [](ReplayWorld& w) { w.fp.processes.others.clear(); },
                   RO::Replayed, CO::Gone, 0, false, true, 1, 2, 0, false, 0},
        ReplayCase{"IdNowNamesAnotherProgram", [](ReplayWorld& w) { w.client->image = "sleep"; }, RO::Replayed,
                   CO::NotOpenVpn, 0, false, true, 1, 2, 0, false, 0},
        ReplayCase{"AnotherOpenVpnHasTheId", [](ReplayWorld& w) { w.client->startTime = 999; }, RO::Replayed,
                   CO::OtherProcess, 0, false, true, 1, 2, 0, false, 0},
        ReplayCase{"NoClientNoDevice", [](ReplayWorld& w) { w.record.client.reset(); }, RO::Replayed, CO::None, 0,
                   false, false, 1, 2, 0, false, 0},
        ReplayCase{"InterfaceIndexNamesAnotherInterfaceNow", [](ReplayWorld& w) { w.ip.ifaces[1].name = "eth1"; },
                   RO::Replayed, CO::Ended, 1, true, true, 0, 3, 0, false, 0},
        ReplayCase{"TablesUnreadableNothingDeleted", [](ReplayWorld& w) { w.ip.failTableReads = true; },
                   RO::Replayed, CO::Ended, 1, true, true, 0, 0, 3, false, 0},
        ReplayCase{"EarlierBoot", [](ReplayWorld& w) { w.record.bootId = "boot-0"; }, RO::OtherBoot, CO::None, 0,
                   false, false, 0, 0, 0, false, 0},
        ReplayCase{"OtherNetwork", [](ReplayWorld& w) { w.record.networkId = "4026530000"; }, RO::OtherNetwork,
                   CO::None, 0, false, false, 0, 0, 0, true, 0},
        ReplayCase{"NoRightsKeptForLater", [](ReplayWorld& w) { w.fp.systemInfo.isElevated = false; },
                   RO::NoRights, CO::None, 0, false, false, 0, 0, 0, true, 0},
        ReplayCase{"Unreadable",
                   [](ReplayWorld& w) { test::writeFile(w.journalPath(), "vesk-route-journal 1\nkill 1\nend\n"); },
                   RO::Unreadable, CO::None, 0, false, false, 0, 0, 0, false, 0},
        ReplayCase{"ALinkAtItsNameIsRemovedUnread",
                   [](ReplayWorld& w) {
                     test::writeFile(w.dir.file("elsewhere"), FormatJournal(w.record));
                     fs::create_symlink(w.dir.file("elsewhere"), w.journalPath());
                   },
                   RO::Unreadable, CO::None, 0, false, false, 0, 0, 0, false, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// The program replays the journal when it starts: before the login window exists, so before the
// update check and the login use the network.
struct StartFixture : test::WindowFixture {};

TEST_F(StartFixture, AKilledRunsJournalIsReplayedBeforeTheLoginWindowExists) {
  const std::string state = dir.str() + "/state";
  fp.env.vars["XDG_STATE_HOME"] = state;
  test::MemoryNetwork ip;
  fp.view().ipHelper = &ip;
  JournalRecord rec;
  // The record leaves boot and network at their defaults and gives a start time of 0.
  rec.client = JournalClient{4242, 0, "tap0901"};
  auto client = std::make_shared<platform::fake::FakeProcesses::FakeProcess>();
  client->image = "openvpn";
  fp.processes.others[4242] = client;
  fp.tap.registered = {{"tap0901", "{TAP}"}};
  bool loginWindowExisted = true;
  // Samples whether the login window exists at the moment the device is cleared. It starts true,
  // so if the clear never happens the expectation below fails as well.
  fp.tap.onClear = [&] { loginWindowExisted = ctx->FrmLogin != nullptr; };
  fs::create_directories(state + "/vesk");
  fs::permissions(state + "/vesk", fs::perms::owner_all);
  // The journal is written under routes.journal, the name this setup is expected to replay from.
  test::writeFile(state + "/vesk/routes.journal", FormatJournal(rec));

  app::Program program(*ctx);
  ASSERT_EQ(program.start(), app::StartResult::Ran);
  EXPECT_TRUE(client->ended);
  EXPECT_FALSE(loginWindowExisted);
  EXPECT_FALSE(fs::exists(state + "/vesk/routes.journal"));
  // After replay the journal is opened again at the same path, ready to note the new connection's
  // routes.
  EXPECT_EQ(ctx->routeJournal.path(), state + "/vesk/routes.journal");  // open for the connection
}

}  // namespace
}  // namespace vesk::net
