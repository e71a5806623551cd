#pragma once
// The fixture of the connect controller's window tests: the main window on the virtual loop,
// over the scripted dial-up service, a scripted OpenVPN client (fake processes and TAP driver)
// and a machine's network in memory. A dial that connects brings up a link interface; a client
// that starts gives the TAP adapter its address and routes two seconds later.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/ConnectTexts.h"
#include "app/FrmMain.h"
#include "common/ProfileFile.h"
#include "os/fake/FakeRas.h"
#include "support/MemoryNetwork.h"
#include "support/WindowFixture.h"

namespace vesk::test {

inline constexpr const char* kInterfacesKey =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces";
inline constexpr const char* kDialServer = "美国01";
inline constexpr const char* kOvpnServer = "美国03";
inline constexpr const char* kFreeServer = "免费01";
inline constexpr std::uint32_t kEth = 2, kTap = 7, kLink = 20;
inline constexpr const char* kLocalGateway = "198.18.0.1";
inline constexpr const char* kTapGateway = "198.19.250.1";

// What the window shows of the controller's state.
struct Controls {
  bool connectEnabled = false;
  std::string connectCaption;
  bool disconnectEnabled = false;
  bool radiosEnabled = false;  // all six; false when any is disabled
  bool timer1 = false;
  bool n2 = false;
  std::string status;
  bool operator==(const Controls&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Controls& c) {
  return os << "{connect " << c.connectEnabled << " \"" << c.connectCaption << "\", disconnect "
            << c.disconnectEnabled << ", radios " << c.radiosEnabled << ", Timer1 " << c.timer1 << ", N2 "
            << c.n2 << ", \"" << c.status << "\"}";
}

struct ConnectFixture : WindowFixture {
  void SetUp() override {
    namespace fs = std::filesystem;
    WindowFixture::SetUp();
    fs::create_directories(prog + "openvpn");
    writeFile(prog + "openvpn/openvpn", "#!/bin/sh\n");
    fs::permissions(prog + "openvpn/openvpn", fs::perms::owner_all);
    app.title = "VESK加速器 Ver:1.2";
    fp.view().ras = &ras;
    fp.view().ipHelper = &net;
    state.tempDir = work;
    state.programDir = prog;
    state.ServerStorePath = work + "/vesksv";
    state.RoutePath = work + "/veskrt";
    state.ConfigPath = work + "/veskcfg";
    state.UserInfoPath = work + "/veskuif.dat";
    state.WebUrl = "http://web";
    state.LoginUser = "alice";
    state.LoginPassword = "secret";
    state.accountInfo = {"VIP用户", "2027-01-01", "不限"};
    for (const char* key : {"{IF-A}", "{IF-B}"})
      fp.registry.openKey(platform::RegRoot::LocalMachine, std::string(kInterfacesKey) + "\\" + key, true);
    servers();
    routeFile("MeToRemoteGW");
    config("PPTP");

    net.addIface(1, "lo", "127.0.0.1", "255.0.0.0");
    net.addIface(kEth, "eth0", "198.18.0.2");
    net.addRoute("0.0.0.0", "0.0.0.0", kLocalGateway, kEth, 100);
    net.addRoute("198.18.0.0", "255.255.255.0", "0.0.0.0", kEth, 0);
    net.addIface(kTap, "tap0901").adapterName = fp.tap.installedInstanceId;
    fp.tap.registered = {{"tap0901", fp.tap.installedInstanceId}};

    ras.script = {{100, 5}, {500, 18}, {600, 8192}};
    ras.errorTexts = {{623, "fake: no such entry"}, {789, "fake: L2TP failed"}, {800, "fake: no answer"}};
    ras.onState = [this](platform::RasConnHandle h, std::uint32_t st, std::uint32_t err) {
      if (st == 8192 && err == 0 && linkUp) linkComesUp(h);
    };
    ras.onGone = [this](platform::RasConnHandle) { net.removeIface(kLink); };
    fp.processes.onStart = [this](platform::fake::FakeProcesses::FakeProcess& p) {
      p.onEnd = [this] { net.setAddress(kTap, ""); };
      if (clientUpAfterMs >= 0) loop.postDelayed(clientUpAfterMs, [this] { tapComesUp(); });
    };
  }
  void TearDown() override {
    main.reset();
    ctx.reset();
  }

  // ---- the scene ----
  void servers() {
    common::ProfileFile f(state.ServerStorePath, *fp.codePage);
    f.beginBatch();
    struct S {
      const char *name, *ip, *port, *proto, *area;
    };
    for (const S& s : {S{kDialServer, "198.18.1.1", "1723", "12", "美国"},
                       S{kOvpnServer, "198.18.1.5", "1194", "34", "美国"},
                       S{kFreeServer, "198.18.1.4", "1723", "12", "免费"}}) {
      f.writeString("NASLIST", s.name, s.ip);
      f.writeString("NASPORT", s.name, s.port);
      f.writeString("NASPROTO", s.name, s.proto);
      f.writeString("NASAREA", s.name, s.area);
    }
    f.endBatch();
  }
  // The overseas mode's method and its list (two networks); the global mode takes everything.
  void routeFile(const std::string& overseasMethod) {
    writeFile(state.RoutePath,
              fp.codePage->toAnsi("[加速模式]\r\n全部加速=AllToRemoteGW\r\n海外加速=" + overseasMethod +
                                  "\r\n[海外加速]\r\n198.18.100.0=255.255.255.0\r\n"
                                  "198.18.101.0=255.255.255.0\r\n"));
  }
  void config(const std::string& defaultProto) {
    writeFile(state.ConfigPath, "[zoradad]\r\nDefaultProto=" + defaultProto + "\r\n");
  }
  // The dial-up link's interface, with the service's routes for "use the remote gateway".
  void linkComesUp(platform::RasConnHandle) {
    net.addIface(kLink, "vesk-ppp0", ras.clientIp, "255.255.255.255");
    net.addRoute(ras.serverIp, "255.255.255.255", "0.0.0.0", kLink, 0);
    if (main && main->UseRemoteGateway) {
      net.addRoute("0.0.0.0", "128.0.0.0", "0.0.0.0", kLink, 0);
      net.addRoute("128.0.0.0", "128.0.0.0", "0.0.0.0", kLink, 0);
    }
    net.iface(kLink)->inOctets = 5000;
    net.iface(kLink)->outOctets = 1000;
  }
  // The OpenVPN client's link: the address, then its half-default routes (redirect-gateway def1).
  void tapComesUp() {
    net.setAddress(kTap, "198.19.250.2");
    net.addRoute("0.0.0.0", "128.0.0.0", kTapGateway, kTap, 0);
    net.addRoute("128.0.0.0", "128.0.0.0", kTapGateway, kTap, 0);
    net.addRoute("198.19.250.0", "255.255.255.0", "0.0.0.0", kTap, 0);
  }

  void create() {
    main = std::make_unique<app::TFrmMain>(*ctx);
    ctx->FrmMain = main.get();
    main->FormCreate();
    main->form.show();
    loop.runFor(10);  // the probe workers report
  }
  int row(const std::string& name) const {
    for (int i = 0; i < main->ListServer.count(); ++i)
      if (main->ListServer.item(i).caption == name) return i;
    return -1;
  }
  void select(const std::string& name) { main->ListServer.select(row(name)); }
  void linkMode(ui::RadioButton& r) { r.click(); }
  // Selects the server and the link mode and presses connect: returns once the attempt is over.
  void connect(const std::string& server, ui::RadioButton* mode = nullptr) {
    select(server);
    if (mode) mode->click();
    main->BtConnect.click();
  }
  // After a connect: the first tick of the watchdog.
  void tick() { loop.runFor(1000); }

  Controls controls() const {
    Controls c;
    c.connectEnabled = main->BtConnect.enabled();
    c.connectCaption = main->BtConnect.caption();
    c.disconnectEnabled = main->BtDisconnect.enabled();
    c.radiosEnabled = true;
    for (auto* r : {&main->RdPPTP, &main->RdL2TP, &main->RdOpenVPNTCP, &main->RdOpenVPNUDP,
                    &main->RB_jsmode_qjjs, &main->RB_jsmode_hwjs})
      c.radiosEnabled = c.radiosEnabled && r->enabled();
    c.timer1 = main->Timer1.enabled();
    c.n2 = main->N2.enabled();
    c.status = main->StatusBar1.text();
    return c;
  }
  std::vector<std::string> balloonTitles() const {
    std::vector<std::string> v;
    for (const auto& b : main->TrayIcon1.balloons()) v.push_back(b.title);
    return v;
  }
  bool ackFrequencySet() {
    auto key =
        fp.registry.openKey(platform::RegRoot::LocalMachine, std::string(kInterfacesKey) + "\\{IF-A}", false);
    return key && key->valueExists("TcpAcKFrequency");
  }
  std::string connectedMark(const std::string& server) const {
    return main->ListServer.subItem(row(server), app::ColConnected);
  }

  platform::fake::FakeRas ras{
      [this](int ms, std::function<void()> fn) { loop.postDelayed(ms, std::move(fn)); }};
  MemoryNetwork net;
  std::unique_ptr<app::TFrmMain> main;
  bool linkUp = true;          // a connected dial brings up its interface
  int clientUpAfterMs = 2000;  // the OpenVPN client's link comes up this long after its start; < 0: never
};

}  // namespace vesk::test
