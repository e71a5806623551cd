// The main window's connect controller: the connect button (which cancels a running connect),
// the dial-up and OpenVPN connect paths, the disconnect button, the link-mode choice.
#include <filesystem>

#include "app/ConnectTexts.h"
#include "app/FrmMain.h"
#include "common/Phonebook.h"
#include "common/ProfileFile.h"
#include "common/Repair.h"
#include "common/Settings.h"
#include "common/WorkFiles.h"
#include "net/RoutePlan.h"

namespace vesk::app {

namespace {

constexpr int kWaitStepMs = 100;
constexpr std::uint16_t kStateConnected = 8192;
constexpr std::uint16_t kFirstErrorState = 600;
// Present once the TAP driver has been reinstalled from this working directory.
constexpr const char* kReinstallMarker = "fcused";

bool usesRemoteGateway(const std::string& routeMethod) {
  return routeMethod == net::kAllToRemoteGW || routeMethod == net::kMeToLocalGW;
}

}  // namespace

std::string DialErrorMessage(std::uint32_t code, const std::string& linkMode, const std::string& statusStr) {
  switch (code) {
    case 619:
      return "错误619: "
             "因网略故障或ISP限制导致无法连接，\r\n请尝试使用L2TP方式连接,"
             "\r\n如仍出现此错误，请检查您的网络！";
    case 633:
      return "错误633: 请尝试重启计算机后重新连接，问题依旧请联系客服处理。";
    case 651:
      return "错误651: 连接时网络设备报错，请重启程序再次连接。如仍失败请重启电脑！";
    case 691:
      return "错误691: 请检查您的账号流量是否用完或套餐是否到期！";
    case 789:
      if (linkMode == "L2TP")
        return "错误789: 你的系统对L2TP支持有问题，程序已经自动修复此漏洞，重启计算机后生效。";
      break;
    case 807:
      return "错误807: 线路负载较高，请尝试L2TP方式，或者稍后尝试连接。如问题依然存在请联系客服。";
    default:
      break;
  }
  return "错误" + std::to_string(code) + ":" + statusStr;
}

std::string ConnectingStatus(const std::string& server, bool reconnect) {
  return reconnect ? kStatusReconnectingPrefix + server + kStatusReconnectingSuffix
                   : kStatusConnectingPrefix + server + kStatusConnectingSuffix;
}

std::string ConnectedStatus(const std::string& server) {
  return kStatusConnectedPrefix + server + kStatusConnectedSuffix;
}

// ---- link mode ----

void TFrmMain::LoadDefaultPara() {
  common::ProfileFile cfg(ctx_.state.ConfigPath, *ctx_.platform.codePage);
  LinkMode = cfg.readString("zoradad", "DefaultProto", "PPTP");
  if (LinkMode == "PPTP")
    RdPPTP.setChecked(true);
  else if (LinkMode == "L2TP")
    RdL2TP.setChecked(true);
  else if (LinkMode == "OpenVPN-TCP")
    RdOpenVPNTCP.setChecked(true);
  else
    RdOpenVPNUDP.setChecked(true);
  CheckLinkmode();
}

void TFrmMain::CheckLinkmode() {
  if (RdPPTP.checked())
    LinkMode = "PPTP";
  else if (RdL2TP.checked())
    LinkMode = "L2TP";
  else if (RdOpenVPNTCP.checked())
    LinkMode = "OpenVPN-TCP";
  else
    LinkMode = "OpenVPN-UDP";
  if (LinkMode == "OpenVPN-TCP") OvpnProto = "TCP";
  if (LinkMode == "OpenVPN-UDP") OvpnProto = "UDP";
}

void TFrmMain::RdPPTPClick() {
  CheckLinkmode();
}

// ---- helpers ----

bool TFrmMain::isOpenVpnMode() const {
  return LinkMode.find("OpenVPN") != std::string::npos;
}

bool TFrmMain::dialerConnected() const {
  return RasDialer && RasDialer->ConnectState() == kStateConnected;
}

void TFrmMain::setLinkControlsEnabled(bool enabled) {
  for (ui::RadioButton* r :
       {&RB_jsmode_hwjs, &RB_jsmode_qjjs, &RdPPTP, &RdL2TP, &RdOpenVPNTCP, &RdOpenVPNUDP})
    r->setEnabled(enabled);
}

void TFrmMain::toIdle() {
  BtConnect.setEnabled(true);
  BtConnect.setCaption(kCaptionConnect);
  setLinkControlsEnabled(true);
}

void TFrmMain::showConnecting(bool reconnect) {
  if (!reconnect) {
    form.show();
    form.setWindowState(ui::WindowState::Normal);
    form.bringToFront();
  }
  StatusBar1.setText(ConnectingStatus(ctx_.state.SelectedServerName, reconnect));
}

void TFrmMain::applyRoutes() {
  auto& st = ctx_.state;
  // Each refused line is counted in the result and leaves the others alone; a route that cannot
  // be added is one the system would not take anyway.
  (void)net::changeRoutetable(*ctx_.platform.ipHelper, ctx_.loop(), *ctx_.platform.codePage, st.RoutePath,
                              st.AccelMode, RouteMethod, RouteGateway, RouteIfIndex, RouteMetric,
                              &ctx_.routeJournal);
}

void TFrmMain::recoverLocalRoutes() {
  // Only these routes use the physical interface and would outlive the tunnel.
  if (RouteMethod != net::kMeToLocalGW) return;
  auto& st = ctx_.state;
  // A refusal is a route that is gone already.
  (void)net::RecoveryRoutetable(*ctx_.platform.ipHelper, ctx_.loop(), *ctx_.platform.codePage, st.RoutePath,
                                st.AccelMode, RouteMethod, RouteGateway, RouteIfIndex, &ctx_.routeJournal);
}

void TFrmMain::balloon(const std::string& title, const std::string& text, int timeoutMs) {
  TrayIcon1.showBalloon({title, text, ui::BalloonIcon::Info, timeoutMs});
}

void TFrmMain::markConnected(bool connected) {
  for (int row = 0; row < ListServer.count(); ++row) {
    if (ListServer.item(row).caption != ctx_.state.SelectedServerName) continue;
    ListServer.setSubItem(row, ColConnected, connected ? "1" : "0");
    ListServer.deselect(row);
    break;
  }
  ListServer.repaint();
}

void TFrmMain::connectFailed(std::uint32_t code, const std::string& statusStr, bool reconnect) {
  if (reconnect) return;  // the watchdog tries again at its next tick; its balloon tells the user
  StatusBar1.setText(kStatusIdle);
  if (CancelRequested) return;
  ctx_.app.message(DialErrorMessage(code & 0xFFFF, LinkMode, statusStr));
}

void TFrmMain::abandonLink(bool openVpn) {
  recoverLocalRoutes();
  if (openVpn)
    OvpnDriver.DisconnectVPN();
  else if (RasDialer)
    RasDialer->Disconnect();  // the line is down (or the wait gave up) when it returns
  forgetUndoneLink();         // nothing of this link is left to undo, but a client that still runs
  StatusBar1.setText(kStatusIdle);
}

void TFrmMain::forgetEndedClient() {
  const auto& client = OvpnDriver.ProcessHandle;
  if (!client || client->wait(0)) ctx_.routeJournal.forgetOpenVpnClient();
}

void TFrmMain::forgetUndoneLink() {
  const auto& client = OvpnDriver.ProcessHandle;
  if (client && !client->wait(0))
    ctx_.routeJournal.clearRoutes();
  else
    ctx_.routeJournal.clear();
}

// ---- connect ----

void TFrmMain::BtConnectClick() {
  auto& st = ctx_.state;
  // An attempt that was cancelled is still unwinding (the button is disabled meanwhile; a double
  // click on a row that stayed selected comes here all the same).
  if (connectRunning_ && CancelRequested) return;

  if (st.accountInfo.srvname == common::kFreeAccount && SelectedArea != kFreeArea) {
    auto answer = ctx_.app.dialogs().messageBox(
        {kUpgradePrompt, kUpgradeTitle, ui::MsgButtons::YesNo, ui::MsgIcon::Question});
    if (answer == ui::MsgResult::Yes) {
      openOrderPage();
      return;
    }
  }

  if (BtConnect.caption() != kCaptionConnect) {
    // The running connect sees the request at its next step. It hangs up (or stops the client)
    // before it returns; until then the button reads "连接" but stays disabled, so that no second
    // connect starts inside the first one's hang-up.
    CancelRequested = true;
    BtConnect.setCaption(kCaptionConnect);
    if (connectRunning_) {
      BtConnect.setEnabled(false);
    } else {
      ConnectBusy = false;
      toIdle();
    }
    return;
  }

  // Without the right to change routes and network devices every link mode would fail late
  // (a dial-up link cannot make its interface, the OpenVPN client waits out its time-out).
  if (ctx_.platform.systemInfo && !ctx_.platform.systemInfo->canAdministerNetwork()) {
    ctx_.app.message(kMsgNeedsNetworkAdmin);
    return;
  }

  Frame frame(*this);
  struct Running {
    explicit Running(bool& f) : f_(f) { f_ = true; }
    ~Running() { f_ = false; }
    bool& f_;
  } running(connectRunning_);

  BtConnect.setCaption(kCaptionCancel);
  setLinkControlsEnabled(false);
  CancelRequested = false;
  Timer1.setEnabled(false);
  // The settings only prefill the next login; a failed write costs nothing here.
  (void)common::SaveUserSettings(st, *ctx_.platform.codePage, *ctx_.platform.files);

  ConnectBusy = true;
  platform::Registry* registry = ctx_.platform.registry;
  try {
    if (registry) common::SetTcpAckFrequency(*registry);
  } catch (const common::RegistryWriteError& e) {
    // Nothing has been dialled yet: the interfaces written before the refusal are put back.
    common::ClearTcpAckFrequency(*registry);
    ConnectBusy = false;
    toIdle();
    ctx_.app.message(kMsgAckFrequencyFailed + std::string(e.what()) + kMsgAckFrequencyHint);
    return;
  }

  RasDialer.reset();
  ++dialerGen_;
  RasDialer = std::make_unique<ras::TRAS>(ctx_.platform, ctx_.loop());
  const bool openVpn = isOpenVpnMode();
  try {
    if (openVpn)
      OpenVpnConnect();
    else
      Connect();
  } catch (const std::exception& e) {
    // Whatever failed, the attempt ends here: anything brought up goes down again.
    abandonLink(openVpn);
    if (!CancelRequested) ctx_.app.message(kErrorPrefix + std::string(e.what()));
  }
  if (registry) common::ClearTcpAckFrequency(*registry);
  ConnectBusy = false;

  // The text of the status is not used: the call refreshes ConnectState.
  if (RasDialer) (void)RasDialer->CurrentStatus();
  bool connected = dialerConnected() || OvpnDriver.Connected;
  if (connected && CancelRequested) {
    // The cancel came while the routes were being applied: it is honoured.
    abandonLink(openVpn);
    connected = false;
  }
  if (connected) {
    BtConnect.setEnabled(false);
    balloon(kBalloonConnected, "已成功连接到【" + st.SelectedServerName + "】！", 2000);
    markConnected(true);
    Timer1.setEnabled(true);
  } else {
    toIdle();
  }
}

void TFrmMain::Connect() {
  auto& st = ctx_.state;
  auto& p = ctx_.platform;
  if (!RasDialer) return;
  ras::TRAS& dialer = *RasDialer;
  // A disconnect (or the program's end) may release the dialer while this waits; from then on
  // the attempt is over and the dialer is not touched again.
  const std::uint64_t gen = dialerGen_;
  auto released = [this, gen] { return dialerGen_ != gen; };
  const bool reconnect = BtDisconnect.enabled();

  net::GetDefaultGateway(*p.ipHelper, RouteGateway, RouteMetric, RouteIfIndex);
  UseRemoteGateway = usesRemoteGateway(RouteMethod);
  try {
    common::WritePhonebookEntry(LinkMode, st.PhonebookFile, UseRemoteGateway, *p.codePage);
  } catch (const common::PhonebookWriteError& e) {
    if (!reconnect) {
      StatusBar1.setText(kStatusIdle);
      ctx_.app.message(kErrorPrefix + std::string(e.what()));
    }
    return;
  }
  dialer.EntryName = common::kPhonebookEntry;
  showConnecting(reconnect);
  dialer.setPhoneBookPath(st.PhonebookFile);
  dialer.PhoneNumber = SelectedServerIP;
  dialer.UserName = st.LoginUser;
  dialer.Password = st.LoginPassword;
  if (const std::uint32_t refused = dialer.Dial(); refused != 0) {
    connectFailed(refused, dialer.StatusStr, reconnect);
    return;
  }
  // No limit of its own: the dial ends in a state or an error by the service's own time-outs.
  while (!released() && dialer.ConnectState() < kFirstErrorState) {
    if (CancelRequested) {
      dialer.Disconnect();
      break;
    }
    ctx_.loop().waitMessages(kWaitStepMs);
  }
  if (released()) return;

  if (dialer.ConnectState() == kStateConnected) {
    StatusBar1.setText(ConnectedStatus(st.SelectedServerName));
    // Without a projection ClientIP stays empty: no interface is found, and the routes fail.
    (void)dialer.GetIPAddress();
    VpnIfIndex = net::IpToIfIndex(*p.ipHelper, dialer.ClientIP());
    VpnIfRow = {};
    VpnIfRow.index = VpnIfIndex;
    if (!UseRemoteGateway) {
      RouteGateway = dialer.ClientIP();
      RouteIfIndex = VpnIfIndex;
    }
    applyRoutes();
    if (released()) {
      // A disconnect ran between two batches of routes: what was added after it goes as well.
      recoverLocalRoutes();
      return;
    }
    LastInOctets = 0;
    LastOutOctets = 0;
    ConnectBusy = false;
  } else {
    connectFailed(dialer.ConnectError(), dialer.StatusStr, reconnect);
  }
}

void TFrmMain::OpenVpnConnect() {
  auto& st = ctx_.state;
  auto& p = ctx_.platform;
  const bool reconnect = BtDisconnect.enabled();

  const std::string marker = platform::joinPath(st.tempDir, kReinstallMarker);
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(marker, ec))) {
    // A marker that cannot be written only means that the next connect reinstalls once more.
    (void)common::writeReplacing(marker, "1\r\n");
    OvpnDriver.UninstallTap();  // the start below installs it afresh
  }
  net::GetDefaultGateway(*p.ipHelper, RouteGateway, RouteMetric, RouteIfIndex);
  UseRemoteGateway = usesRemoteGateway(RouteMethod);
  showConnecting(reconnect);
  try {
    OvpnDriver.ConnectVPN(SelectedServerIP, SelectedServerPort, OvpnProto, st.LoginUser, st.LoginPassword);
  } catch (const openvpn::FileCreateError& e) {
    // Raised before the client starts: nothing is up.
    forgetEndedClient();
    StatusBar1.setText(kStatusIdle);
    ctx_.app.message(kErrorPrefix + std::string(e.what()));
    return;
  }
  // Failed, timed out or cancelled: the driver has stopped its client already.
  if (!OvpnDriver.Connected) forgetEndedClient();
  if (CancelRequested) {
    StatusBar1.setText(kStatusIdle);
    return;
  }
  if (OvpnDriver.Connected) {
    // The journal names the client since its start (the driver's clientStarted).
    StatusBar1.setText(ConnectedStatus(st.SelectedServerName));
    VpnIfIndex = OvpnDriver.TapIndex;
    VpnIfRow = {};
    VpnIfRow.index = VpnIfIndex;
    if (!UseRemoteGateway) {
      // The lower of the client's two half-default routes: the local default route takes that
      // traffic again, and only the mode's list goes into the tunnel.
      net::DeleteRoute(*p.ipHelper, "0.0.0.0", "128.0.0.0", OvpnDriver.TapGateway, VpnIfIndex);
      RouteGateway = OvpnDriver.TapGateway;
      RouteIfIndex = VpnIfIndex;
    }
    applyRoutes();
    LastInOctets = 0;
    LastOutOctets = 0;
    ConnectBusy = false;
  } else {
    StatusBar1.setText(kStatusIdle);
    ctx_.app.message(kErrorPrefix + OvpnDriver.ErrorMsg);
  }
}

// ---- disconnect ----

void TFrmMain::BtDisconnectClick() {
  Frame frame(*this);
  BtDisconnect.setEnabled(false);
  Timer1.setEnabled(false);
  StatusBar1.setText(kStatusDisconnecting);
  ctx_.app.processMessages();

  recoverLocalRoutes();
  // Hang-up results are not examined: the line is gone, or the dialer's bounded wait gave up.
  if (RasDialer) (void)RasDialer->Disconnect();
  if (isOpenVpnMode())
    OvpnDriver.DisconnectVPN();
  else if (RasDialer)
    (void)RasDialer->Disconnect();
  // The link is down and its routes restored (or gone with the tunnel).
  forgetUndoneLink();
  RasDialer.reset();
  ++dialerGen_;

  BtConnect.setEnabled(true);
  N2.setEnabled(false);
  balloon(kBalloonDisconnected, "和【" + ctx_.state.SelectedServerName + "】的连接已断开！", 2000);
  StatusBar1.setText(kStatusIdle);
  toIdle();
  markConnected(false);
}

}  // namespace vesk::app
