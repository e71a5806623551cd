#pragma once
// The main window: account panel, web panels, server list with area tabs and latency probe,
// link-mode and acceleration-mode choice, connect/disconnect, tray icon.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppContext.h"
#include "common/AppList.h"
#include "net/Netproc.h"
#include "openvpn/OpenVPN.h"
#include "ras/TRAS.h"
#include "ui/Controls.h"
#include "ui/Form.h"

namespace vesk::net {
class ProbePool;
}

namespace vesk::app {

inline constexpr const char* kAllAreasTab = "全部线路";
inline constexpr const char* kChinaTab = "中国";
inline constexpr const char* kModeGlobal = "全部加速";
inline constexpr const char* kModeOverseas = "海外加速";
inline constexpr const char* kUpgradePrompt =
    "您的帐号已过期，为了不影响您的使用，请尽快续费升级VIP。是否现在升级呢？";
inline constexpr const char* kUpgradeTitle = "友情提示";
inline constexpr const char* kOrderPagePath = "/index.php?g=User&m=Orderservice&a=index";
inline constexpr int kMaxProbes = 10;

// Positions of the hidden values of a server-list row (after the caption).
enum ServerCol : int {
  ColInfo = 0,
  ColLatency = 1,
  ColLoad = 2,
  ColAddress = 3,
  ColAllow = 4,
  ColConnected = 5,
  ColPort = 6,
  ColProto = 7,
  ColVip = 8,
  ColArea = 9,
};

class TFrmMain {
 public:
  explicit TFrmMain(AppContext& ctx);
  ~TFrmMain();

  ui::Form form{"FrmMain"};
  ui::WebPanel WebBrowserWithUI1{"WebBrowserWithUI1"};
  ui::GroupBox GroupBox3{"GroupBox3"};
  ui::Label LbCapUser{"LbCapUser"}, LbCapType{"LbCapType"}, LbCapExpiry{"LbCapExpiry"},
      LbCapTraffic{"LbCapTraffic"}, LbCapLast{"LbCapLast"};
  ui::Label Lb_username{"Lb_username"}, Lb_tclx{"Lb_tclx"}, Lb_dqsj{"Lb_dqsj"}, Lb_syll{"Lb_syll"},
      Lb_scdl{"Lb_scdl"};
  ui::WebPanel WebBrowser1{"WebBrowser1"};
  ui::TabControl TabControl1{"TabControl1"};
  ui::ListView ListServer{"ListServer"};
  ui::Panel Panel1{"Panel1"};
  ui::Label LbLinkMode{"LbLinkMode"}, LbAccelMode{"LbAccelMode"};
  ui::RadioButton RdPPTP{"RdPPTP"}, RdL2TP{"RdL2TP"}, RdOpenVPNTCP{"RdOpenVPNTCP"},
      RdOpenVPNUDP{"RdOpenVPNUDP"};
  ui::Button BtConnect{"BtConnect"}, BtDisconnect{"BtDisconnect"};
  ui::RadioButton RB_jsmode_qjjs{"RB_jsmode_qjjs"}, RB_jsmode_hwjs{"RB_jsmode_hwjs"};
  ui::StatusBar StatusBar1{"StatusBar1"};
  ui::TrayIcon TrayIcon1{"TrayIcon1"};
  ui::PopupMenu PopupMenu1{"PopupMenu1"};
  ui::MenuItem N1{"N1", "显示主窗口"}, N2{"N2", "断开连接"}, N3{"N3", "关闭程序"};
  ui::Timer Timer1, Timer2, Timer3, Timer4;

  // Window shell.
  void FormCreate();
  void FormShow();
  // Close box: takes a live connection down (or stops a running connect) first, then ends the
  // program. Also the way out of "关闭程序" and of the system's requests to end.
  void FormClose();
  void Timer3Timer();
  void Timer4Timer();
  void TrayIcon1Click();
  void N1Click();
  void N2Click();
  void N3Click();
  // Private messages for outside senders: 1025 (tray notification, lParam 514 = left button up)
  // and 2024 (bring to front).
  void handleMessage(unsigned msg, std::intptr_t lParam);
  // A link followed in either web panel opens in the user's browser (web addresses only).
  void WebPanelLinkClick(const std::string& url);

  // Server list and area tabs.
  void loadareaList();
  void loadserverList(const std::string& area);
  void ListServerSelectItem(int row, bool selected);
  ui::ListView::RowColors ListServerCustomDrawItem(int row) const;
  void ListServerDblClick();
  void TabControl1Change();
  void RB_jsmode(ui::RadioButton& sender);

  // Latency probe pacer.
  void Timer2Timer();

  // Link mode.
  void LoadDefaultPara();
  void CheckLinkmode();
  void RdPPTPClick();

  // Connect controller (FrmMainConnect.cpp): a connect click starts a connect, or cancels the
  // running one; Connect is the dial-up path (also the watchdog's reconnect), OpenVpnConnect the
  // OpenVPN path.
  void BtConnectClick();
  void Connect();
  void OpenVpnConnect();
  void BtDisconnectClick();

  // Watchdog and rate (FrmMainWatch.cpp), every second while connected.
  void Timer1Timer();
  void showspeed();

  // Main-window state.
  std::string SelectedServerIP, SelectedServerPort, SelectedProtocols, SelectedArea;
  std::string RouteMethod;
  std::string LinkMode, OvpnProto;
  bool ConnectBusy = false;
  bool CancelRequested = false;
  int ProbeCursor = 0;
  int ProbesRunning = 0;
  // The dialer of the current dial-up connection: made anew by each connect the user starts,
  // reused by the watchdog's reconnects, released by a disconnect.
  std::unique_ptr<ras::TRAS> RasDialer;
  openvpn::TOpenVPN OvpnDriver;  // attached once, when the window is created
  bool UseRemoteGateway = false;
  // Next hop, metric and interface of the acceleration mode's routes, kept until the next
  // connect so that the routes removed are the ones added.
  std::string RouteGateway;
  std::uint32_t RouteMetric = 0;
  std::uint32_t RouteIfIndex = 0;
  // The tunnel's interface and its row, whose counters the rate shows.
  std::uint32_t VpnIfIndex = 0;
  net::TMibIfRow VpnIfRow;
  std::int64_t LastInOctets = 0, LastOutOctets = 0;
  // The limits of the OpenVPN driver's waits, handed to it at creation.
  openvpn::OpenVpnTiming openVpnTiming;
  common::AppListTable& appList() { return *appList_; }
  AppContext& context() { return ctx_; }

 private:
  void openOrderPage();
  // ---- controller helpers (FrmMainConnect.cpp) ----
  bool isOpenVpnMode() const;
  // The dial-up link is up: there is a dialer and its last known state is "connected".
  bool dialerConnected() const;
  void setLinkControlsEnabled(bool enabled);
  void toIdle();
  void showConnecting(bool reconnect);
  void applyRoutes();
  void recoverLocalRoutes();
  // The failure of a dial-up attempt: message box for a connect the user started.
  void connectFailed(std::uint32_t code, const std::string& statusStr, bool reconnect);
  void markConnected(bool connected);
  void balloon(const std::string& title, const std::string& text, int timeoutMs);
  // A link that came up although the attempt was cancelled: taken down again.
  void abandonLink(bool openVpn);
  // An OpenVPN attempt that ended without a link: the journal lets go of its client once that
  // has ended (one that outlived the driver's stop stays noted for the next start).
  void forgetEndedClient();
  // The journal after a link was taken down: emptied, except for an OpenVPN client that outlived
  // the driver's stop (the program is ending), which stays for the next start to stop.
  void forgetUndoneLink();
  // ---- watchdog and leaving (FrmMainWatch.cpp) ----
  // The watchdog's attempt to bring a dropped dial-up link back.
  void reconnect();
  // Stops a running connect, takes a live link down, then ends the program once no connect,
  // reconnect or disconnect is still unwinding.
  void leave();
  void finishLeavingIfIdle();
  // Counts the controller's frames on the stack (connect click, reconnect, disconnect): the
  // program ends only when the last one has unwound.
  struct Frame {
    explicit Frame(TFrmMain& w) : w_(w) { ++w_.frames_; }
    ~Frame();
    TFrmMain& w_;
  };
  int frames_ = 0;
  bool connectRunning_ = false;  // a connect the user started is on the stack
  bool leaving_ = false;
  // Changes whenever RasDialer is released or replaced: a wait that began with another dialer
  // ends without touching the new one (or the released one).
  std::uint64_t dialerGen_ = 0;

  AppContext& ctx_;
  std::vector<ui::RadioButton*> linkGroup_, modeGroup_;
  std::unique_ptr<common::AppListTable> appList_;
  std::unique_ptr<net::ProbePool> probes_;
  // Each list rebuild starts a new probe pass; workers of an earlier pass neither write into the
  // new rows nor count against the new pass's limit.
  std::uint64_t probePass_ = 0;
};

}  // namespace vesk::app
