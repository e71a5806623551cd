/*
 * Builds and runs the main window: the constructor lays out the controls and binds every event to
 * its handler, and FormCreate fills them once the login state is known (web panels, account
 * labels, area tabs, server list, acceleration mode, link mode) and attaches the OpenVPN driver.
 * Server rows are read from the server store's NASLIST section, with each detail looked up by the
 * server's name in the other sections. Selecting a row copies its address, port, protocols and
 * area into the window's state, which the connect code then uses. Timer2 paces latency probes over
 * the rows. A pass counter keeps probes of a rebuilt list from writing into the new rows.
 */
#include "app/FrmMain.h"

#include <algorithm>

#include "app/WebPages.h"
#include "common/ProfileFile.h"
#include "common/ProfileSnapshot.h"
#include "common/TempFiles.h"
#include "net/TestSpeedXc.h"
#include "net/WebPage.h"

namespace vesk::app {

namespace {
constexpr const char* kWaitingText = "请稍候……";
const ui::Color kGrey = ui::Color::rgb(128, 128, 128);
const ui::Color kWhite = ui::Color::rgb(255, 255, 255);
const ui::Color kGreen = ui::Color::rgb(0, 128, 0);
const ui::Color kBlack = ui::Color::rgb(0, 0, 0);
}  // namespace

// Timer1 is the once-a-second watchdog, Timer2 the probe pacer, Timer3 the upgrade prompt after
// showing, and Timer4 polls for minimising to the tray.
TFrmMain::TFrmMain(AppContext& ctx)
    : Timer1("Timer1", ctx.loop(), 1000, false),
      Timer2("Timer2", ctx.loop(), 500, false),
      Timer3("Timer3", ctx.loop(), 2000, false),
      Timer4("Timer4", ctx.loop(), 200, true),
      ctx_(ctx) {
  form.clientWidth = 732;
  form.clientHeight = 483;
  form.fontName = "宋体";
  form.fontHeight = 12;
  form.setCaption("Tamrel网络加速器");
  form.setVisible(false);

  WebBrowserWithUI1.setBounds({0, 0, 732, 57});
  GroupBox3.setCaption("用户信息");
  GroupBox3.setBounds({8, 61, 330, 73});
  struct Pair {
    ui::Label& cap;
    const char* text;
    ui::Label& value;
    ui::Rect capAt, valueAt;
  };
  // Each entry places a caption label and the value label beside it. The value labels get their
  // text in FormCreate.
  for (const Pair& p : {Pair{LbCapUser, "账　　号：", Lb_username, {18, 81, 60, 12}, {80, 81, 92, 12}},
                        Pair{LbCapType, "用户类型：", Lb_tclx, {176, 81, 60, 12}, {238, 81, 96, 12}},
                        Pair{LbCapExpiry, "到期时间：", Lb_dqsj, {18, 107, 60, 12}, {80, 107, 92, 12}},
                        Pair{LbCapTraffic, "剩余流量：", Lb_syll, {176, 107, 60, 12}, {238, 107, 96, 12}},
                        Pair{LbCapLast, "上次登录：", Lb_scdl, {18, 120, 60, 12}, {80, 120, 92, 12}}}) {
    p.cap.setCaption(p.text);
    p.cap.setBounds(p.capAt);
    p.value.setBounds(p.valueAt);
  }
  LbCapLast.setVisible(false);
  Lb_scdl.setVisible(false);
  WebBrowser1.setBounds({8, 140, 330, 318});

  TabControl1.setBounds({344, 61, 380, 253});
  TabControl1.tabHeight = 25;
  ListServer.setBounds({348, 90, 372, 220});
  ListServer.setColumns({{"服务器", 100}, {"说明", 190}, {"延迟(ms)", 70}, {"负载情况", 65}});
  ListServer.setHint("双击服务器可直接和相应的服务器开始连接");

  Panel1.setBounds({344, 320, 380, 138});
  LbLinkMode.setCaption("连接方式：");
  LbLinkMode.setBounds({352, 330, 80, 12});
  RdPPTP.setCaption("PPTP");
  RdPPTP.setBounds({352, 348, 70, 17});
  RdL2TP.setCaption("L2TP");
  RdL2TP.setBounds({424, 348, 70, 17});
  RdOpenVPNTCP.setCaption("OpenVPN-TCP");
  RdOpenVPNTCP.setBounds({496, 348, 110, 17});
  RdOpenVPNUDP.setCaption("OpenVPN-UDP");
  RdOpenVPNUDP.setBounds({608, 348, 110, 17});
  // All four link radios share one group and one handler, which reads whichever radio is checked
  // into LinkMode.
  for (auto* r : {&RdPPTP, &RdL2TP, &RdOpenVPNTCP, &RdOpenVPNUDP}) {
    r->joinGroup(&linkGroup_);
    r->onClick = [this] { RdPPTPClick(); };
  }
  RdPPTP.setChecked(true);
  LbAccelMode.setCaption("加速方式：");
  LbAccelMode.setBounds({352, 374, 80, 12});
  RB_jsmode_qjjs.setCaption("全局加速");
  RB_jsmode_qjjs.setBounds({352, 392, 90, 17});
  RB_jsmode_hwjs.setCaption("海外加速（只加速海外线路）");
  RB_jsmode_hwjs.setBounds({446, 392, 230, 17});
  RB_jsmode_qjjs.joinGroup(&modeGroup_);
  RB_jsmode_hwjs.joinGroup(&modeGroup_);
  RB_jsmode_qjjs.setChecked(true);  // as designed; creation switches to the overseas mode
  RB_jsmode_qjjs.onClick = [this] { RB_jsmode(RB_jsmode_qjjs); };
  RB_jsmode_hwjs.onClick = [this] { RB_jsmode(RB_jsmode_hwjs); };
  BtConnect.setCaption("连接");
  BtConnect.setBounds({470, 422, 75, 25});
  BtDisconnect.setCaption("断开");
  BtDisconnect.setBounds({560, 422, 75, 25});
  BtDisconnect.setEnabled(false);
  StatusBar1.setBounds({0, 464, 732, 19});
  StatusBar1.panelWidths = {50};

  // "断开连接" stays disabled until a connection exists.
  PopupMenu1.items = {&N1, &N2, &N3};
  N2.setEnabled(false);
  TrayIcon1.popupMenu = &PopupMenu1;

  form.onShow = [this] { FormShow(); };
  form.onClose = [this] { FormClose(); };
  Timer1.onTimer = [this] { Timer1Timer(); };
  Timer2.onTimer = [this] { Timer2Timer(); };
  Timer3.onTimer = [this] { Timer3Timer(); };
  Timer4.onTimer = [this] { Timer4Timer(); };
  TrayIcon1.onClick = [this] { TrayIcon1Click(); };
  N1.onClick = [this] { N1Click(); };
  N2.onClick = [this] { N2Click(); };
  N3.onClick = [this] { N3Click(); };
  TabControl1.onChange = [this] { TabControl1Change(); };
  ListServer.onSelectItem = [this](int row, bool sel) { ListServerSelectItem(row, sel); };
  ListServer.onCustomDrawItem = [this](int row) { return ListServerCustomDrawItem(row); };
  ListServer.onDblClick = [this] { ListServerDblClick(); };
  BtConnect.onClick = [this] { BtConnectClick(); };
  BtDisconnect.onClick = [this] { BtDisconnectClick(); };
  WebBrowserWithUI1.onLinkClick = [this](const std::string& url) { WebPanelLinkClick(url); };
  WebBrowser1.onLinkClick = [this](const std::string& url) { WebPanelLinkClick(url); };
}

TFrmMain::~TFrmMain() {
  // Workers of the probe finish before the rows they report into go away.
  probes_.reset();
}

void TFrmMain::FormCreate() {
  auto& st = ctx_.state;
  auto& p = ctx_.platform;
  // The probe pool exists from here on. Timer2, which loadserverList enables below, and the direct
  // Timer2Timer call both start probes through it.
  probes_ = std::make_unique<net::ProbePool>();
  WebBrowserWithUI1.showHtml(kWaitingText);
  WebBrowserWithUI1.navigate(st.GuanggaoUrl);
  WebBrowser1.showHtml(kWaitingText);
  WebBrowser1.navigate(st.GonggaoUrl);
  form.setCaption(ctx_.app.title);

  appList_ = std::make_unique<common::AppListTable>(*p.kernel, *p.codePage);
  appList_->OpenAppListMapping();
  appList_->reset();

  // cancelRequested reads the flag at each call, so the driver's waits see a cancel click made
  // after Attach.
  OvpnDriver.Attach(
      {.platform = &p,
       .loop = &ctx_.loop(),
       .cancelRequested = [this] { return CancelRequested; },
       // A run killed while the client connects leaves it to the next start.
       .clientStarted =
           [this](long pid) { ctx_.routeJournal.noteOpenVpnClient(pid, openvpn::kTapHardwareId); },
       .programDir = st.programDir,
       .timing = openVpnTiming});
  // Connect writes its phonebook entry into this file in the private temporary directory.
  st.PhonebookFile = platform::joinPath(st.tempDir, "pb.dat");
  ConnectBusy = false;
  // Tab 0 is always kAllAreasTab, so the first list holds every server. RB_jsmode then sets the
  // overseas mode and reads that mode's RouteMethod from the route file.
  loadareaList();
  loadserverList(TabControl1.tabText(0));
  RB_jsmode(RB_jsmode_hwjs);
  // The outside component that writes the list runs as this user and puts it into the same
  // private directory; a list in the shared temporary directory could be anyone's.
  appList_->loadFile(platform::joinPath(st.tempDir, "ProxyAppList.cfg"));

  Lb_username.setCaption(st.LoginUser);
  Lb_tclx.setCaption(st.accountInfo.srvname);
  Lb_dqsj.setCaption(st.accountInfo.expiration);
  Lb_syll.setCaption(st.accountInfo.comblimit);

  ProbeCursor = 0;
  ProbesRunning = 0;
  LoadDefaultPara();
  // Called directly so that the first probes start now rather than after Timer2's first interval.
  Timer2Timer();
  const common::AppState& cst = st;
  // The exit procedure keeps a reference to the context's state, so that state must outlive the
  // application's exit procedures.
  ctx_.app.addExitProc([&cst] { common::DeleteTempFiles(cst); });
}

void TFrmMain::FormShow() {
  TrayIcon1.setHint(ctx_.app.title);
  TrayIcon1.setVisible(true);
  Timer3.setEnabled(true);
}

void TFrmMain::openOrderPage() {
  openWebPage(ctx_, ctx_.state.WebUrl + kOrderPagePath);
}

void TFrmMain::WebPanelLinkClick(const std::string& url) {
  // A page is someone else's content: only a web address reaches the shell (never a file, a
  // program or a script), in its escaped form, so it stays one quoted argument.
  const std::string address = net::resolveUrl(url, url);
  // An address that does not resolve is dropped without a message.
  if (address.empty()) return;
  // Without a browser opener the address is shown (openWebPage); the panel stays as it is.
  openWebPage(ctx_, address);
}

void TFrmMain::Timer3Timer() {
  // Disabled first, so the prompt appears at most once, two seconds after the form shows. Only a
  // free account is asked.
  Timer3.setEnabled(false);
  form.bringToFront();
  if (ctx_.state.accountInfo.srvname != common::kFreeAccount) return;
  auto answer = ctx_.app.dialogs().messageBox(
      {kUpgradePrompt, kUpgradeTitle, ui::MsgButtons::YesNo, ui::MsgIcon::Question});
  if (answer == ui::MsgResult::Yes) openOrderPage();
}

void TFrmMain::Timer4Timer() {
  // Without a notification area a hidden window could not be brought back: stay minimised then.
  if (form.windowState() != ui::WindowState::Minimized || !TrayIcon1.available) return;
  // The state is reset to Normal after hiding, so a later show from the tray brings the window
  // back at normal size.
  form.hide();
  form.setWindowState(ui::WindowState::Normal);
}

// A tray click toggles the window: it hides a visible one, and restores a hidden one and raises
// it.
void TFrmMain::TrayIcon1Click() {
  if (form.visible()) {
    form.hide();
    return;
  }
  form.show();
  form.setWindowState(ui::WindowState::Normal);
  form.bringToFront();
}

void TFrmMain::handleMessage(unsigned msg, std::intptr_t lParam) {
  // Any other message is ignored.
  if (msg == 1025) {
    if (lParam == 514) TrayIcon1Click();
  } else if (msg == 2024) {
    form.show();
    form.setWindowState(ui::WindowState::Normal);
    form.bringToFront();
  }
}

void TFrmMain::N1Click() {
  form.setWindowState(ui::WindowState::Normal);
  form.show();
}

void TFrmMain::N2Click() {
  BtDisconnect.click();
}

// ---- server list ----

void TFrmMain::loadareaList() {
  // Tabs are the distinct non-empty NASAREA values in order of first appearance. For example,
  // servers A=X, B=Y, C=X and D with no area give the tabs kAllAreasTab, X, Y.
  common::ProfileSnapshot store(ctx_.state.ServerStorePath, *ctx_.platform.codePage);
  std::vector<std::string> tabs{kAllAreasTab};
  for (const auto& line : store.readSectionLines("NASLIST")) {
    std::string name = line.substr(0, line.find('='));
    std::string area = store.readString("NASAREA", name, "");
    if (area.empty()) continue;
    if (std::find(tabs.begin(), tabs.end(), area) == tabs.end()) tabs.push_back(area);
  }
  TabControl1.setTabs(std::move(tabs));
}

void TFrmMain::loadserverList(const std::string& area) {
  common::ProfileSnapshot store(ctx_.state.ServerStorePath, *ctx_.platform.codePage);
  auto lines = store.readSectionLines("NASLIST");
  ListServer.clear();
  for (const auto& line : lines) {
    auto eq = line.find('=');
    std::string name = line.substr(0, eq);
    // A NASLIST line without '=' gives a row with an empty address.
    std::string address = eq == std::string::npos ? std::string() : store.readString("NASLIST", name, "");
    std::string serverArea = store.readString("NASAREA", name, "");
    if (area != kAllAreasTab && serverArea != area) continue;
    ui::ListItem item;
    item.caption = name;
    // The order must match ServerCol: info, latency "-", load (NASFZ, default "-"), address, allow
    // (default "0"), connected "0", port, protocols, VIP, area.
    item.subItems = {store.readString("NASINFO", name, ""),   "-",
                     store.readString("NASFZ", name, "-"),    address,
                     store.readString("NASallow", name, "0"), "0",
                     store.readString("NASPORT", name, ""),   store.readString("NASPROTO", name, ""),
                     store.readString("NASVIP", name, ""),    serverArea};
    ListServer.addItem(std::move(item));
  }
  // Rebuilding starts a fresh probe pass. Resetting the cursor and the running count gives the new
  // pass all kMaxProbes slots, and bumping probePass_ makes earlier probes' callbacks do nothing.
  Timer2.setEnabled(true);
  ProbeCursor = 0;
  ProbesRunning = 0;
  ++probePass_;
  if (ListServer.count() > 0) {
    ListServer.setItemIndex(0);
    // The first row is selected without raising the event, and its handler then runs once directly
    // so that the selection state and the radios follow it.
    ListServer.setSelectedSilently(0, true);
    ListServerSelectItem(0, true);
  }
}

void TFrmMain::ListServerSelectItem(int row, bool selected) {
  if (row < 0 || row >= ListServer.count()) return;
  // While the connect button is disabled (connected or a cancel unwinding), no row can be
  // selected, so the chosen server cannot change under a live link.
  if (!BtConnect.enabled()) {
    ListServer.setSelectedSilently(row, false);
    return;
  }
  // A row whose allow value is "-1" cannot be chosen. It also clears the chosen server, so a later
  // connect has no address.
  if (ListServer.subItem(row, ColAllow) == "-1") {
    ListServer.setSelectedSilently(row, false);
    ctx_.state.SelectedServerName.clear();
    SelectedServerIP.clear();
    return;
  }
  // A deselection keeps the previous choice; the radios below are still refreshed from it.
  if (selected) {
    ctx_.state.SelectedServerName = ListServer.item(row).caption;
    SelectedServerIP = ctx_.platform.codePage->narrow(ListServer.subItem(row, ColAddress));
    SelectedServerPort = ListServer.subItem(row, ColPort);
    SelectedProtocols = ListServer.subItem(row, ColProto);
    SelectedArea = ListServer.subItem(row, ColArea);
  }
  // Each digit in the protocol string shows one link radio. For example, "13" shows PPTP and
  // OpenVPN-TCP and hides the other two.
  RdPPTP.setVisible(SelectedProtocols.find('1') != std::string::npos);
  RdL2TP.setVisible(SelectedProtocols.find('2') != std::string::npos);
  RdOpenVPNTCP.setVisible(SelectedProtocols.find('3') != std::string::npos);
  RdOpenVPNUDP.setVisible(SelectedProtocols.find('4') != std::string::npos);
}

ui::ListView::RowColors TFrmMain::ListServerCustomDrawItem(int row) const {
  // Grey text marks rows that cannot be chosen, and white on green marks the connected server (set
  // by markConnected).
  if (ListServer.subItem(row, ColAllow) == "-1") return {kGrey, ui::Color::system()};
  if (ListServer.subItem(row, ColConnected) == "1") return {kWhite, kGreen};
  return {kBlack, ui::Color::system()};
}

void TFrmMain::ListServerDblClick() {
  // The button's handler, whatever its caption says.
  if (ListServer.selectedIndex() >= 0 && BtConnect.onClick) BtConnect.onClick();
}

void TFrmMain::TabControl1Change() {
  std::string tab = TabControl1.tabText(TabControl1.tabIndex());
  // The China tab forces global acceleration before the list is rebuilt. Timer2Timer then starts
  // the new pass's probes at once.
  if (tab == kChinaTab) RB_jsmode(RB_jsmode_qjjs);
  loadserverList(tab);
  Timer2Timer();
}

void TFrmMain::RB_jsmode(ui::RadioButton& sender) {
  // The mode comes from the sender's name. RouteMethod is the route file's "加速模式" entry for that
  // mode, or empty when it has none.
  if (sender.name() == "RB_jsmode_qjjs") ctx_.state.AccelMode = kModeGlobal;
  if (sender.name() == "RB_jsmode_hwjs") ctx_.state.AccelMode = kModeOverseas;
  sender.setChecked(true);
  common::ProfileFile routes(ctx_.state.RoutePath, *ctx_.platform.codePage);
  RouteMethod = routes.readString("加速模式", ctx_.state.AccelMode, "");
}

// ---- probe pacer ----

void TFrmMain::Timer2Timer() {
  // The cursor reaches the end once every row of the current pass has a probe started.
  if (ProbeCursor >= ListServer.count()) return;
  const std::uint64_t pass = probePass_;
  // At most kMaxProbes probes run at once. For example, with 25 rows the first tick starts rows 0
  // to 9, and later ticks start more as probes finish, until row 24 is started and Timer2 stops.
  while (ProbesRunning < kMaxProbes) {
    ++ProbesRunning;
    int row = ProbeCursor;
    probes_->start(
        ctx_.loop(), ctx_.platform.icmp, row, ListServer.subItem(row, ColAddress),
        [this, pass](int r, const std::string& result) {
          // A result is written only for the pass that started it and only to a row that still
          // exists.
          if (pass == probePass_ && r < ListServer.count()) ListServer.setSubItem(r, ColLatency, result);
        },
        [this, pass] {
          // Only probes of the current pass free a slot; older ones were already forgotten when
          // ProbesRunning was reset.
          if (pass == probePass_) --ProbesRunning;
        });
    ++ProbeCursor;
    if (ProbeCursor >= ListServer.count()) {
      Timer2.setEnabled(false);
      return;
    }
    // Pumping lets finished probes run their callbacks and free slots within this tick. It can
    // also run a tab change that rebuilds the list.
    ctx_.app.processMessages();
    if (pass != probePass_) return;  // the list was rebuilt meanwhile: its own pass takes over
  }
}

}  // namespace vesk::app
