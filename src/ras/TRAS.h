#pragma once
// TRAS: dials, watches and hangs up one connection of the dial-up service (platform::RasApi).
//
// The service's library is bound on first use, once per instance. Dialling is asynchronous: the
// service posts one window message per state change to a hidden window the component makes, and
// the component turns each into property values, a status text and events. Messages arrive only
// while the caller pumps the message loop, on its thread.
//
// Text: properties hold UTF-8, like every string in memory; what goes to the service (dial
// parameters, phonebook path) is converted to code page 936 there, and what comes back (error
// texts, addresses, entry names) is converted from it.
//
// Owned by the main window; a new instance serves each connection the user starts.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/MessageWindow.h"
#include "platform/Platform.h"
#include "ui/MessageLoop.h"

namespace vesk::ras {

class TRAS;
using TNotifyEvent = std::function<void(TRAS& sender)>;
using TRasStateEvent = std::function<void(TRAS& sender, std::int32_t error, const std::string& errorString)>;

inline constexpr std::uint16_t kNoSavedState = 9999;
// Disconnect waits at most this long for the line to go, polling the status in these steps.
inline constexpr int kDisconnectLimitMs = 10000;
inline constexpr int kDisconnectPollMs = 50;
inline constexpr std::size_t kMaxPhoneBookEntries = 100;

class TRAS {
 public:
  using MessageRegistrar = std::uint32_t (*)(std::string_view name);

  // Uses platform.ras (null: the service's library cannot be loaded) and platform.codePage.
  // registrar registers the dial-event message (tests make it fail).
  TRAS(const platform::Platform& platform, ui::MessageLoop& loop,
       MessageRegistrar registrar = &platform::registerWindowMessage);
  ~TRAS();
  TRAS(const TRAS&) = delete;
  TRAS& operator=(const TRAS&) = delete;

  // ---- properties, read and written by users ----
  std::string EntryName;
  std::string PhoneNumber;  // overrides the entry's own number: the server address
  std::string CallbackNumber;
  std::string UserName;
  std::string Password;
  std::string Domain;
  std::string DeviceType;  // when set, shown in the texts of states 2 and 3
  std::string DeviceName;
  std::string DevicePort;
  std::string StatusStr;  // last status or error text
  // Names of dial-up statistics values; nothing here reads them.
  std::string KeyDUNAdap = "Dial-Up Adapter";
  std::string KeyDUNConn = "ConnectSpeed";
  std::string KeyDUNXmit = "TotalBytesXmit";
  std::string KeyDUNRecv = "TotalBytesRecvd";

  const std::string& PhoneBookPath() const { return phoneBookPath_; }
  // Empty: the system's default phonebook. Also refreshes PhoneBookEntries.
  void setPhoneBookPath(const std::string& path);
  std::int32_t RedialAttempts() const { return redialAttempts_; }
  void setRedialAttempts(std::int32_t n) { redialAttempts_ = n; }  // stored only

  // ---- read-only properties ----
  const std::string& ClientIP() const { return clientIP_; }
  const std::string& ServerIP() const { return serverIP_; }
  std::int32_t StatsXmit() const { return statsXmit_; }  // 0 at creation and after Dial
  std::int32_t StatsRecv() const { return statsRecv_; }
  std::int32_t StatsConn() const { return statsConn_; }
  std::int32_t LastError() const { return lastError_; }  // result of the last service call
  platform::RasConnHandle RASConn() const { return rasConn_; }
  // Last connection state, or the error code when the dial failed (8192 = connected).
  std::uint16_t ConnectState() const { return connectState_; }
  std::uint16_t SavedState() const { return savedState_; }  // last reported through OnStateChanged
  std::uint16_t ConnectError() const { return connectError_; }
  const std::string& CurConnName() const { return curConnName_; }        // not filled here
  std::uint32_t NumConns() const { return numConns_; }                   // not filled here
  platform::RasConnHandle CurRASConn() const { return curRasConn_; }     // not filled here
  const std::string& PhoneCanonical() const { return phoneCanonical_; }  // not filled here
  const std::vector<std::string>& PhoneBookEntries() const { return phoneBookEntries_; }

  // Internals shown for tests and diagnostics.
  std::uint16_t DialEventMsg() const { return dialEventMsg_; }
  bool RasApiLoaded() const { return rasApiLoaded_; }
  bool RasExtApiLoaded() const { return rasExtApiLoaded_; }
  bool hasDialEventWindow() const { return window_ != nullptr; }

  // ---- events (each fires only while RASConn is non-zero; OnDisconnect also at the end of
  // Disconnect). A handler may pump, or destroy the component. ----
  TNotifyEvent OnStateChanged;  // every status update with a new state or an error
  TNotifyEvent OnAboutToOpenPort, OnPortOpened, OnAboutToConnDev, OnDevConnected, OnAllDevsConnected,
      OnAuthenticate, OnAuthNotify, OnAuthRetry, OnAuthCallBack, OnAuthChangePassword, OnAuthProject,
      OnAuthLinkSpeed, OnAuthAck, OnReAuthenticate, OnAuthenticated, OnPrepareforCallback,
      OnWaitForModemReset, OnCallBack, OnInteractiveStarted, OnRetryAuth, OnPasswordExpired, OnConnect;
  TRasStateEvent OnDisconnect;

  // ---- operations; results are the service's error codes (0 = success) ----
  // True when RasDialA is bound. Binding is tried once per instance.
  bool LoadRasApi();
  // Starts an asynchronous dial of EntryName (0 = started); a connection still held is dropped
  // first, without waiting.
  std::uint32_t Dial();
  // Hangs up and waits until the line is gone (at most kDisconnectLimitMs, pumping messages);
  // fires OnDisconnect.
  std::uint32_t Disconnect();
  // Hangs up without waiting.
  std::uint32_t DropConnection();
  // Refreshes ConnectState and ConnectError; 601 without a connection.
  std::uint32_t GetConnectStatus();
  // Status text of the connection ("Not Connected" without one); updates StatusStr.
  std::string CurrentStatus();
  // Fills ClientIP and ServerIP from the PPP IP projection.
  std::uint32_t GetIPAddress();
  // Fills PhoneBookEntries with the entry names of PhoneBookPath.
  std::uint32_t GetPhoneBookEntries();
  // Text of ConnectState.
  std::string StateText();
  // Text of a dial-up or system error code.
  std::string ErrorText(std::uint32_t code);

 private:
  enum Fn : int;
  bool bound(Fn fn) const;
  // "bind": LastError = 1157 and false when the library is not there.
  bool bind();
  platform::RasDialParams FillDialParams() const;
  std::intptr_t DialEventWndProc(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);
  void destroyWindow();
  // Fires OnStateChanged by the status-update rule. False when a handler destroyed this object.
  bool statusUpdate();
  // Fires the event of a state; false when a handler destroyed this object.
  bool fireStateEvent(std::uint16_t state);
  bool fire(const TNotifyEvent& event);
  void fireOnDisconnect();
  std::string toAnsi(const std::string& utf8) const;
  std::string fromAnsi(const std::string& ansi) const;

  platform::RasApi* ras_;
  const platform::CodePage* codePage_;
  ui::MessageLoop& loop_;
  std::shared_ptr<char> life_ = std::make_shared<char>();  // expires when this object is destroyed

  std::string phoneBookPath_;
  std::int32_t redialAttempts_ = 1;
  std::string clientIP_, serverIP_;
  std::int32_t statsXmit_ = 0, statsRecv_ = 0, statsConn_ = 0;
  std::int32_t lastError_ = 0;
  platform::RasConnHandle rasConn_ = 0;
  std::uint16_t connectState_ = 0;
  std::uint16_t savedState_ = kNoSavedState;
  std::uint16_t connectError_ = 0;
  std::string curConnName_;
  std::uint32_t numConns_ = 0;
  platform::RasConnHandle curRasConn_ = 0;
  std::string phoneCanonical_;
  std::vector<std::string> phoneBookEntries_;

  std::uint16_t dialEventMsg_ = 0;
  std::shared_ptr<platform::DispatchedWindow> window_;  // DialEventWnd
  bool rasApiLoaded_ = false;
  bool rasExtApiLoaded_ = false;
  platform::LibraryHandle rasLib_ = 0;
  platform::LibraryHandle rasExtLib_ = 0;
  std::uint32_t boundFns_ = 0;  // bit per Fn found in the libraries
};

}  // namespace vesk::ras
