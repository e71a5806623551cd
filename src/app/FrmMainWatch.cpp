// The main window while connected: the watchdog that shows the rate and brings a dropped
// dial-up link back, and the way out of the program, which takes a live link down first.
#include "app/ConnectTexts.h"
#include "app/FrmMain.h"
#include "common/Rate.h"
#include "common/Repair.h"

namespace vesk::app {

// ---- watchdog and rate ----

void TFrmMain::Timer1Timer() {
  try {
    // The text is not used: the call refreshes ConnectState.
    if (RasDialer) (void)RasDialer->CurrentStatus();
    const bool dialUp = dialerConnected();
    if (dialUp || OvpnDriver.Connected) {
      BtConnect.setEnabled(false);
      BtDisconnect.setEnabled(true);
      N2.setEnabled(true);
      showspeed();
    } else {
      N2.setEnabled(false);
      LastInOctets = RasDialer ? RasDialer->StatsRecv() : 0;
      LastOutOctets = RasDialer ? RasDialer->StatsXmit() : 0;
    }
    // OpenVPN links are not watched: the driver's flag stays set until the disconnect.
    if (!isOpenVpnMode() && !dialUp && !ConnectBusy && BtDisconnect.enabled() && RasDialer) reconnect();
  } catch (const std::exception&) {
    // The tick ends here; the next one, a second later, looks at the link afresh (and a failed
    // reconnect is retried by it, as a refused dial would be).
  }
}

void TFrmMain::reconnect() {
  Frame frame(*this);
  // Cleared however the attempt ends, so that the next tick can try again.
  struct Busy {
    explicit Busy(bool& f) : f_(f) { f_ = true; }
    ~Busy() { f_ = false; }
    bool& f_;
  } busy(ConnectBusy);
  auto& st = ctx_.state;
  balloon(kBalloonDropped, "正在尝试和【" + st.SelectedServerName + "】重新连接，请稍候！", 60000);
  platform::Registry* registry = ctx_.platform.registry;
  struct AckFrequency {
    explicit AckFrequency(platform::Registry* r) : r_(r) {
      if (r_) common::SetTcpAckFrequency(*r_);  // a refusal ends this attempt (the tick retries)
    }
    ~AckFrequency() {
      if (r_) common::ClearTcpAckFrequency(*r_);
    }
    platform::Registry* r_;
  };
  std::optional<AckFrequency> ack;
  try {
    ack.emplace(registry);
  } catch (const common::RegistryWriteError&) {
    if (registry) common::ClearTcpAckFrequency(*registry);  // the interfaces written before the refusal
    throw;
  }
  // A disconnect may run inside any wait below and release the dialer: the attempt then ends.
  const std::uint64_t gen = dialerGen_;
  recoverLocalRoutes();  // with the previous connect's gateway and interface
  if (dialerGen_ == gen) Connect();
  if (dialerGen_ == gen && dialerConnected())
    balloon(kBalloonRestored, "和【" + st.SelectedServerName + "】的连接已恢复！", 2000);
}

void TFrmMain::showspeed() {
  // On failure the row keeps its previous counters (the interface went with the link): 0 shows.
  (void)net::GetIfEntry(*ctx_.platform.ipHelper, VpnIfRow);
  const double up = common::DecimalRound(1, common::CounterDelta(VpnIfRow.outOctets, LastOutOctets) / 1000.0);
  const double down = common::DecimalRound(1, common::CounterDelta(VpnIfRow.inOctets, LastInOctets) / 1000.0);
  StatusBar1.setText(kRatePrefix + common::FloatToStr(up) + "kBps/" + common::FloatToStr(down) + "kBps");
  LastInOctets = VpnIfRow.inOctets;
  LastOutOctets = VpnIfRow.outOctets;
}

// ---- leaving ----

TFrmMain::Frame::~Frame() {
  --w_.frames_;
  if (w_.leaving_) w_.finishLeavingIfIdle();
}

void TFrmMain::N3Click() {
  leave();
}

void TFrmMain::FormClose() {
  leave();
}

void TFrmMain::leave() {
  if (leaving_) return;
  leaving_ = true;
  if (connectRunning_) {
    // As the cancel press: the attempt hangs up (or stops the client) and unwinds, then the
    // program ends. A link that came up meanwhile is taken down by it.
    CancelRequested = true;
    BtConnect.setCaption(kCaptionConnect);
    BtConnect.setEnabled(false);
  } else if (BtDisconnect.enabled() || Timer1.enabled()) {
    // Connected (also before the watchdog's first tick has enabled the button), or a reconnect
    // waits: a full disconnect, routes restored.
    BtDisconnectClick();
  }
  finishLeavingIfIdle();
}

void TFrmMain::finishLeavingIfIdle() {
  if (frames_ > 0 || ctx_.app.terminated()) return;
  TrayIcon1.setVisible(false);
  ctx_.app.terminate();
}

}  // namespace vesk::app
