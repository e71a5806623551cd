// vesk servers: start-up, login and the main window without a display; prints the area tabs and
// the server list once the latency probe has measured every row.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "app/FrmLogin.h"
#include "app/FrmMain.h"
#include "cli/Commands.h"
#include "cli/Headless.h"

namespace vesk::cli {

namespace {

void serversUsage(std::ostream& out) {
  out << "usage: vesk servers --user USER (--password PASSWORD | --password-stdin)\n"
         "                    [--area NAME] [--json] [--update=yes|no] [--program-dir DIR]\n"
         "\n"
         "Starts the program as the GUI does, logs in, creates the main window, waits until the\n"
         "latency probe has measured every listed server, prints the area tabs and the rows, and\n"
         "ends the program the normal way (its exit routines remove the working files).\n"
         "  --area NAME   choose that area tab first, as a click on it would\n"
         "  --json        one JSON object: {\"tabs\": [...], \"servers\": [{\"name\", \"info\",\n"
         "                \"latency\", \"load\", \"ip\", \"allow\", \"connected\", \"port\", \"proto\",\n"
         "                \"vip\", \"area\"}, ...]}, all values as the list holds them\n"
      << kUpdateOptionHelp
      << "A refused login prints the login window's failure message and exits 1; an unknown area\n"
         "exits 1 after naming the tabs there are.\n";
}

// Bounds the start-up up to the ready login window, as the login command does.
constexpr int kReadyLimitMs = 60000;
// Five attempts of one second for every batch of ten rows bound a pass; this is only a guard.
constexpr int kProbeLimitMs = 10 * 60 * 1000;

std::string json(const std::string& s) {
  std::string out = "\"";
  // Unsigned, so bytes from 0x80 up are not negative and do not fall under the c < 0x20 branch.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Prints the tabs and ListServer's rows in list order. The JSON form is built whole in a string
// stream and written at once. The text table leaves out the allow, connected, port and vip columns
// and marks a row whose allow column is "-1" with "(不可用)".
void printList(const app::TFrmMain& m, bool asJson) {
  const auto& list = m.ListServer;
  const auto& tabs = m.TabControl1.tabs();
  if (asJson) {
    std::ostringstream o;
    o << "{\"tabs\": [";
    for (std::size_t i = 0; i < tabs.size(); ++i) o << (i ? ", " : "") << json(tabs[i]);
    o << "], \"servers\": [";
    // Key names paired with column indexes; the name comes from the item's caption. Every value,
    // numbers included, is emitted as a JSON string.
    static const std::pair<const char*, int> kFields[] = {
        {"info", app::ColInfo},  {"latency", app::ColLatency}, {"load", app::ColLoad},
        {"ip", app::ColAddress}, {"allow", app::ColAllow},     {"connected", app::ColConnected},
        {"port", app::ColPort},  {"proto", app::ColProto},     {"vip", app::ColVip},
        {"area", app::ColArea}};
    for (int r = 0; r < list.count(); ++r) {
      o << (r ? ", " : "") << "{\"name\": " << json(list.item(r).caption);
      for (const auto& [key, col] : kFields) o << ", \"" << key << "\": " << json(list.subItem(r, col));
      o << "}";
    }
    o << "]}\n";
    std::cout << o.str();
    return;
  }
  std::cout << "tabs:";
  // Tabs A and B print as "tabs: A | B".
  for (std::size_t i = 0; i < tabs.size(); ++i) std::cout << (i ? " | " : " ") << tabs[i];
  std::cout << "\n";
  std::cout << "服务器\t说明\t延迟(ms)\t负载情况\t地址\t协议\t区域\n";
  for (int r = 0; r < list.count(); ++r) {
    std::cout << list.item(r).caption << "\t" << list.subItem(r, app::ColInfo) << "\t"
              << list.subItem(r, app::ColLatency) << "\t" << list.subItem(r, app::ColLoad) << "\t"
              << list.subItem(r, app::ColAddress) << "\t" << list.subItem(r, app::ColProto) << "\t"
              << list.subItem(r, app::ColArea) << (list.subItem(r, app::ColAllow) == "-1" ? "\t(不可用)" : "")
              << "\n";
  }
}

}  // namespace

// Same option handling and start-up as login. It then optionally switches area, waits for the
// latency probe, prints the list, and ends the program the normal way. An unknown area exits 1.
int cmdServers(std::vector<std::string> args) {
  if (takeFlag(args, "help") || takeFlag(args, "h")) {
    serversUsage(std::cout);
    return 0;
  }
  bool err = false;
  Credentials credentials = takeCredentials(args, err);
  auto programDir = takeOption(args, "program-dir", err);
  auto area = takeOption(args, "area", err);
  bool asJson = takeFlag(args, "json");
  HeadlessOptions options;
  if (!takeUpdateOption(args, options)) err = true;
  if (err) return 2;
  if (!args.empty()) {
    std::cerr << "vesk servers: unexpected '" << args[0] << "'\n";
    serversUsage(std::cerr);
    return 2;
  }
  if (!credentials.complete()) {
    serversUsage(std::cerr);
    return 2;
  }
  credentials.readPassword();

  if (programDir) options.programDir = *programDir;
  // With --json stdout carries the object alone: message boxes go to stderr.
  Headless h(options, asJson ? std::cerr : std::cout);
  if (int rc = h.startAndLogIn(credentials, kReadyLimitMs)) return rc;
  app::TFrmMain& main = *h.ctx->FrmMain;
  int rc = 0;
  // An unknown area only sets rc. The main window is still closed and finish still runs below, so
  // the exit routines run on this path as well.
  if (area) {
    const auto& tabs = main.TabControl1.tabs();
    auto it = std::find(tabs.begin(), tabs.end(), *area);
    if (it == tabs.end()) {
      std::cerr << "vesk servers: no area '" << *area << "'; there are:";
      for (const auto& t : tabs) std::cerr << " " << t;
      std::cerr << "\n";
      rc = 1;
    } else if (it != tabs.begin()) {
      main.TabControl1.clickTab(static_cast<int>(it - tabs.begin()));
    }
  }
  if (rc == 0) {
    // Done when the probe cursor has passed the last row and no probe is in flight. runUntil also
    // returns when the application ends or the limit passes; the list is printed in every case,
    // with whatever latencies it then holds.
    h.runUntil([&] { return main.ProbeCursor >= main.ListServer.count() && main.ProbesRunning == 0; },
               kProbeLimitMs);
    printList(main, asJson);
  }
  main.form.close();
  h.finish();
  return rc;
}

}  // namespace vesk::cli
