#pragma once
// The main window: account panel, web panels, server list with area tabs and latency probe,
// link-mode and acceleration-mode choice, connect/disconnect, tray icon.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/AppContext.h"
#include "common/AppList.h"
#include "openvpn/OpenVPN.h"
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
inline constexpr const char* kUpgradePrompt = "您的帐号已过期，为了不影响您的使用，请尽快续费升级VIP。是否现在升级呢？";
inline constexpr const char* kUpgradeTitle = "友情提示";
inline constexpr const char* kOrderPagePath = "/index.php?g=User&m=Orderservice&a=index";
inline constexpr int kMaxProbes = 10;

// Positions of the hidden values of a server-list row (after the caption).
enum ServerCol : int {
  ColInfo = 0, ColLatency = 1, ColLoad = 2, ColAddress = 3, ColAllow = 4, ColConnected = 5,
  ColPort = 6, ColProto = 7, ColVip = 8, ColArea = 9,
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
  ui::RadioButton RdPPTP{"RdPPTP"}, RdL2TP{"RdL2TP"}, RdOpenVPNTCP{"RdOpenVPNTCP"}, RdOpenVPNUDP{"RdOpenVPNUDP"};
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

  // Connect controller (the dial-up and OpenVPN paths arrive with their work).
  void BtConnectClick();
  void BtDisconnectClick();

  // Main-window state.
  std::string SelectedServerIP, SelectedServerPort, SelectedProtocols, SelectedArea;
  std::string RouteMethod;
  std::string LinkMode, OvpnProto;
  bool ConnectBusy = false;
  bool CancelRequested = false;
  int ProbeCursor = 0;
  int ProbesRunning = 0;
  openvpn::TOpenVPN OvpnDriver;
  common::AppListTable& appList() { return *appList_; }
  AppContext& context() { return ctx_; }

 private:
  void openOrderPage();
  AppContext& ctx_;
  std::vector<ui::RadioButton*> linkGroup_, modeGroup_;
  std::unique_ptr<common::AppListTable> appList_;
  std::unique_ptr<net::ProbePool> probes_;
  // Each list rebuild starts a new probe pass; workers of an earlier pass neither write into the
  // new rows nor count against the new pass's limit.
  std::uint64_t probePass_ = 0;
};

}  // namespace vesk::app
