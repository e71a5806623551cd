// Connects and disconnects the main window over OpenVPN-UDP in a lab of its own (scripts/lab.sh),
// with the shipped 4,304-route overseas list, on the real loop of the terminal front end: start-up
// and login against the lab's back end, then the connect and disconnect buttons, 5 times under
// each route method that adds the list:
//  - connect_overhead_s: from the OpenVPN client's "Initialization Sequence Completed" to the
//    window's status text turning to the connected text (goal ≤ 0.2 s);
//  - disconnect_s: from the disconnect click to the Idle status text, under "MeToLocalGW", where
//    the disconnect deletes the 4,304 routes itself (goal ≤ 1 s); disconnect_tunnel_s: the same
//    under "MeToRemoteGW" (the shipped mapping), where the routes go with the tunnel.
// The routing table of the client namespace is compared before and after each round; while
// connected it holds the list. Each disconnect is broken down by the client's own log lines.
// Medians (min, max); the last line has the medians. Root only; the lab is always taken down.
//
// How the moments are taken. The client runs through a wrapper in the program directory
// (openvpn/openvpn, which the driver prefers to the one on PATH) that execs the system's openvpn
// with --machine-readable-output: every log line then starts with the wall-clock time at which
// the client wrote it, in microseconds. exec keeps the process the driver started (pid and
// name), so the driver and the route journal see the client as ever. The window's moments are
// taken with the same clock by observers of the status bar and the tray icon, which run inside
// the change itself. An inotify watcher would stamp a line only once its thread got a core,
// which on two shared cores can come milliseconds late; the client's own stamp does not.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/ConnectTexts.h"
#include "app/FrmMain.h"
#include "cli/Headless.h"
#include "common/ProfileFile.h"
#include "net/AdapterInfo.h"
#include "net/Netproc.h"
#include "net/RoutePlan.h"
#include "openvpn/OpenVPN.h"
#include "support/Lab.h"
#include "support/Netns.h"
#include "support/TestSupport.h"

namespace {

using namespace vesk;
namespace fs = std::filesystem;

constexpr int kRounds = 5;           // connects per route method
constexpr std::size_t kList = 4304;  // networks of the shipped overseas list
constexpr double kConnectGoalS = 0.2;
constexpr double kDisconnectGoalS = 1.0;
constexpr int kReadyLimitMs = 60000;
constexpr int kFirstTickMs = 3000;         // the watchdog's first tick enables the disconnect button
constexpr const char* kServer = "美国03";  // the lab's OpenVPN-UDP server
constexpr const char* kOverseas = "海外加速";
constexpr const char* kInitDone = "Initialization Sequence Completed";

double wallNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct Stats {
  double median, min, max;
};

Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

void printStats(const char* name, const std::vector<double>& v) {
  const Stats s = stats(v);
  std::printf("%-34s median %.3f s  min %.3f  max %.3f  (%zu runs)\n", name, s.median, s.min, s.max,
              v.size());
}

// The client's log lines with their stamps ("<seconds>.<microseconds> <flags> <text>").
struct LogLine {
  double at;
  std::string text;
};

std::vector<LogLine> clientLog(const std::string& path) {
  std::ifstream in(path);
  std::vector<LogLine> lines;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    LogLine l{};
    std::string flags;
    if (!(fields >> l.at >> flags)) continue;  // a line without a stamp (not of this client)
    std::getline(fields, l.text);
    lines.push_back(l);
  }
  return lines;
}

std::string findOpenvpn() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(std::string(path ? path : "") + ":/usr/sbin:/sbin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path p = fs::path(dir) / "openvpn";
    if (!dir.empty() && dir[0] == '/' && ::access(p.c_str(), X_OK) == 0) return p.string();
  }
  throw std::runtime_error("no openvpn client on PATH");
}

// The lab's program directory with the timestamping wrapper; the route file is the lab's when
// it carries the whole list, else the one of the source tree.
void makeProgramDir(const test::Lab& lab, const std::string& prog) {
  fs::create_directories(prog + "openvpn");
  fs::copy_file(lab.programDir() + "/verudov.cfg", prog + "verudov.cfg");
  fs::copy_file(lab.programDir() + "/openvpn/ca.crt", prog + "openvpn/ca.crt");
  const std::string wrapper = prog + "openvpn/openvpn";
  test::writeFile(wrapper, "#!/bin/sh\nexec " + findOpenvpn() + " --machine-readable-output \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  auto listed = [](const std::string& file) {
    return common::ProfileFile(file, test::cp936()).readSectionLines(kOverseas).size();
  };
  std::string routes = lab.programDir() + "/route.dat";
  if (listed(routes) != kList) routes = test::sourceDir() + "/packaging/route.dat";
  if (listed(routes) != kList)
    throw std::runtime_error("route.dat does not list " + std::to_string(kList) + " networks");
  fs::copy_file(routes, prog + "route.dat");
}

// The lab's environment (temp, XDG_* directories), as `scripts/lab.sh exec` sets it.
void takeLabEnvironment(const test::Lab& lab) {
  std::ifstream in(lab.value("LAB_ENV"));
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) ::setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
  }
}

struct Round {
  double overhead;       // "Initialization Sequence Completed" → connected status text
  double routesApplied;  // connected status text → the connect click returned (routes in place)
  double check;          // one adapter list, the driver's check at each step, with the list in place
  double disconnect;     // disconnect click → Idle status text
  // The disconnect by the client's log: click → its first line after the click (the list's
  // routes taken out, the request delivered); → its last line (its own exit); → the driver has
  // seen it gone and the adapter clear (the balloon); → Idle.
  double toClient, clientExit, noticed, rest;
};

class Bench {
 public:
  explicit Bench(const std::string& prog) : prog_(prog) {
    cli::HeadlessOptions options;
    options.programDir = prog;
    options.update = cli::UpdateAnswer::No;
    h_.emplace(options, std::cerr);
    cli::Credentials who;
    who.user = "demo";
    who.password = "demo123";
    if (h_->startAndLogIn(who, kReadyLimitMs) != 0) throw std::runtime_error("the login in the lab failed");
    app::TFrmMain& w = main();
    for (int r = 0; r < w.ListServer.count(); ++r)
      if (w.ListServer.item(r).caption == kServer) w.ListServer.select(r);
    if (w.context().state.SelectedServerName != kServer)
      throw std::runtime_error("no server 美国03 in the lab");
    w.RdOpenVPNUDP.click();
    watching_.push_back(w.StatusBar1.observe([this](ui::Component&, ui::Prop p) {
      if (p != ui::Prop::Text) return;
      const std::string& text = main().StatusBar1.text();
      if (text == app::ConnectedStatus(kServer) && !connectedAt_) connectedAt_ = wallNow();
      if (text == app::kStatusIdle && !idleAt_) idleAt_ = wallNow();
    }));
    watching_.push_back(main().TrayIcon1.observe([this](ui::Component&, ui::Prop p) {
      if (p == ui::Prop::Balloon && !balloonAt_) balloonAt_ = wallNow();
    }));
  }
  ~Bench() {
    watching_.clear();
    if (h_->app.terminated()) return;
    main().form.close();  // disconnects first when a failed round left the link up
    h_->finish();
  }

  app::TFrmMain& main() { return *h_->ctx->FrmMain; }
  int stepMs() { return main().openVpnTiming.stepMs; }

  // The overseas mode's route method, as the route file says it; the window reads it again.
  void useMethod(const std::string& method) {
    auto& st = main().context().state;
    if (!common::ProfileFile(st.RoutePath, test::cp936()).writeString("加速模式", kOverseas, method))
      throw std::runtime_error("cannot write the route method");
    main().RB_jsmode_hwjs.click();
    if (main().RouteMethod != method) throw std::runtime_error("the window did not take " + method);
  }

  Round round() {
    app::TFrmMain& w = main();
    Round r{};
    const auto before = table();
    connectedAt_.reset();
    w.BtConnect.click();  // returns when the attempt is over, the routes in place
    const double clicked = wallNow();
    if (!w.Timer1.enabled() || !connectedAt_)
      throw std::runtime_error("the connect failed: " + (h_->dialogs.shown.empty()
                                                             ? std::string("no message")
                                                             : h_->dialogs.shown.back()));
    const auto log = clientLog(logPath());
    const auto init = std::find_if(
        log.begin(), log.end(), [](const LogLine& l) { return l.text.find(kInitDone) != std::string::npos; });
    if (init == log.end())
      throw std::runtime_error("the client's log has no \"" + std::string(kInitDone) + "\"");
    r.overhead = *connectedAt_ - init->at;
    r.routesApplied = clicked - *connectedAt_;
    if (const auto during = table().size(); during < before.size() + kList)
      throw std::runtime_error("connected, the table holds " + std::to_string(during) + " routes, not the " +
                               std::to_string(before.size()) + " before and the list's " +
                               std::to_string(kList));
    r.check = checkCost();
    if (!h_->runUntil([&] { return w.BtDisconnect.enabled(); }, kFirstTickMs))
      throw std::runtime_error("the disconnect button stayed disabled");

    idleAt_.reset();
    balloonAt_.reset();
    const double click = wallNow();
    w.BtDisconnect.click();
    if (!idleAt_ || !balloonAt_) throw std::runtime_error("the disconnect did not reach Idle");
    r.disconnect = *idleAt_ - click;
    std::optional<double> first, last;
    for (const LogLine& l : clientLog(logPath())) {
      if (l.at < click) continue;
      if (!first) first = l.at;
      last = l.at;
    }
    if (!first) throw std::runtime_error("the client wrote nothing after the disconnect click");
    r.toClient = *first - click;
    r.clientExit = *last - *first;
    r.noticed = *balloonAt_ - *last;
    r.rest = *idleAt_ - *balloonAt_;
    if (const auto after = table(); after != before)
      throw std::runtime_error("the routing table after the disconnect (" + std::to_string(after.size()) +
                               " routes) is not the one before (" + std::to_string(before.size()) + ")");
    return r;
  }

 private:
  std::string logPath() const { return prog_ + openvpn::kClientFolder + "/" + openvpn::kLogFile; }

  // What each step of the driver's waits costs: the adapter list (links, addresses, routes).
  double checkCost() {
    std::vector<double> v;
    for (int i = 0; i < 9; ++i) {
      const double t0 = wallNow();
      if (net::GetAdaptersList(*h_->platform->view().ipHelper).empty())
        throw std::runtime_error("no adapters");
      v.push_back(wallNow() - t0);
    }
    return stats(v).median;
  }

  std::vector<std::string> table() {
    std::vector<platform::MibIpForwardRow> rows;
    if (h_->platform->view().ipHelper->getIpForwardTable(rows, true) != 0)
      throw std::runtime_error("cannot read the routing table");
    std::vector<std::string> out;
    for (const auto& r : rows)
      out.push_back(net::IpToStr(r.dest) + "/" + net::IpToStr(r.mask) + " via " + net::IpToStr(r.nextHop) +
                    " if " + std::to_string(r.ifIndex) + " metric " + std::to_string(r.metric1));
    return out;
  }

  std::string prog_;
  std::optional<cli::Headless> h_;
  std::vector<ui::Connection> watching_;
  std::optional<double> connectedAt_, idleAt_, balloonAt_;
};

int run() {
  test::Lab lab;
  takeLabEnvironment(lab);
  test::TempDir dir;
  const std::string prog = dir.str() + "/prog/";
  makeProgramDir(lab, prog);

  struct Method {
    const char* name;
    std::vector<Round> rounds;
  };
  Method methods[] = {{net::kMeToRemoteGW, {}}, {net::kMeToLocalGW, {}}};
  int stepMs = 0;
  {
    // The platform is made inside the client namespace: its netlink socket and the client live there.
    auto inside = lab.enterClient();
    Bench bench(prog);
    stepMs = bench.stepMs();
    for (Method& m : methods) {
      bench.useMethod(m.name);
      for (int i = 1; i <= kRounds; ++i) {
        const Round r = bench.round();
        std::printf(
            "%-12s %d: overhead %.3f s, routes applied %.3f s; disconnect %.3f s = to the client %.3f"
            " + its exit %.3f + seen gone %.3f + rest %.3f\n",
            m.name, i, r.overhead, r.routesApplied, r.disconnect, r.toClient, r.clientExit, r.noticed,
            r.rest);
        std::fflush(stdout);
        m.rounds.push_back(r);
      }
    }
  }

  auto field = [](const std::vector<Round>& rounds, double Round::*f) {
    std::vector<double> v;
    for (const Round& r : rounds) v.push_back(r.*f);
    return v;
  };
  std::vector<double> overhead;
  for (const Method& m : methods)
    for (double v : field(m.rounds, &Round::overhead)) overhead.push_back(v);
  std::printf("list %zu routes, OpenVPN-UDP, %d rounds per method; the driver's wait step is %d ms\n", kList,
              kRounds, stepMs);
  printStats("connect overhead", overhead);
  for (const Method& m : methods) {
    const std::string name = m.name;
    printStats((name + " routes applied").c_str(), field(m.rounds, &Round::routesApplied));
    printStats((name + " one adapter list").c_str(), field(m.rounds, &Round::check));
    printStats((name + " disconnect").c_str(), field(m.rounds, &Round::disconnect));
    printStats((name + "   to the client").c_str(), field(m.rounds, &Round::toClient));
    printStats((name + "   its exit").c_str(), field(m.rounds, &Round::clientExit));
    printStats((name + "   seen gone").c_str(), field(m.rounds, &Round::noticed));
  }
  const double c = stats(overhead).median;
  const double local = stats(field(methods[1].rounds, &Round::disconnect)).median;
  const double tunnel = stats(field(methods[0].rounds, &Round::disconnect)).median;
  std::printf("goals: connect_overhead_s <= %.1f, disconnect_s <= %.0f\n", kConnectGoalS, kDisconnectGoalS);
  std::printf("connect_overhead_s=%.3f disconnect_s=%.3f disconnect_tunnel_s=%.3f\n", c, local, tunnel);
  return 0;
}

}  // namespace

int main() {
  if (!test::runningAsRoot()) {
    std::puts("bench_connect: needs root (a lab of network namespaces); skipped");
    return 0;
  }
  try {
    return run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_connect: %s\n", e.what());
    return 1;
  }
}
