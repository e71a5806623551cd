#include "ras/TRAS.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "common/Text.h"

namespace vesk::ras {

using platform::kErrorDllNotFound;

// The functions the component looks up. The first group comes from the service's library, the
// second from the library of the extended functions (often the same one).
enum TRAS::Fn : int {
  FnDial,
  FnEnumConnections,
  FnEnumEntries,
  FnGetConnectStatus,
  FnGetErrorString,
  FnHangUp,
  FnGetEntryDialParams,
  FnSetEntryDialParams,
  FnMonitorDlg,
  FnEditPhonebookEntry,
  FnCreatePhonebookEntry,
  FnGetProjectionInfo,
  FnGetCountryInfo,
  FnGetEntryProperties,
  FnSetEntryProperties,
  FnRenameEntry,
  FnDeleteEntry,
  FnValidateEntryName,
  FnEnumDevices,
  FnCount
};

namespace {

constexpr int kFirstExtFn = 12;  // FnGetCountryInfo
constexpr const char* kFnNames[] = {
    "RasDialA",
    "RasEnumConnectionsA",
    "RasEnumEntriesA",
    "RasGetConnectStatusA",
    "RasGetErrorStringA",
    "RasHangUpA",
    "RasGetEntryDialParamsA",
    "RasSetEntryDialParamsA",
    "RasMonitorDlgA",
    "RasEditPhonebookEntryA",
    "RasCreatePhonebookEntryA",
    "RasGetProjectionInfoA",
    "RasGetCountryInfoA",
    "RasGetEntryPropertiesA",
    "RasSetEntryPropertiesA",
    "RasRenameEntryA",
    "RasDeleteEntryA",
    "RasValidateEntryNameA",
    "RasEnumDevicesA",
};
static_assert(std::size(kFnNames) == 19);

// Sizes of the text fields of the service's records, without their terminating NUL.
constexpr std::size_t kMaxEntryName = 256;
constexpr std::size_t kMaxPhoneNumber = 128;
constexpr std::size_t kMaxCallbackNumber = 128;
constexpr std::size_t kMaxUserName = 256;
constexpr std::size_t kMaxPassword = 256;
constexpr std::size_t kMaxDomain = 15;
constexpr std::size_t kMaxIpAddress = 15;
constexpr std::size_t kErrorBufferChars = 256;  // the text buffer offered to RasGetErrorStringA

// What a fixed-size field of a record holds of 8-bit text: up to the first NUL, at most max bytes,
// never half of a double-byte character.
std::string cutToField(const std::string& ansi, std::size_t max) {
  std::size_t end = std::min(ansi.find('\0'), ansi.size());
  std::size_t i = 0;
  while (i < end) {
    auto c = static_cast<unsigned char>(ansi[i]);
    std::size_t len = (c >= 0x81 && c <= 0xFE && i + 1 < end) ? 2 : 1;
    if (i + len > max) break;
    i += len;
  }
  return ansi.substr(0, i);
}

}  // namespace

TRAS::TRAS(const platform::Platform& platform, ui::MessageLoop& loop, MessageRegistrar registrar)
    : ras_(platform.ras), codePage_(platform.codePage), loop_(loop) {
  std::uint32_t msg = registrar != nullptr ? registrar(platform::kRasDialEventName) : 0;
  dialEventMsg_ = static_cast<std::uint16_t>(msg != 0 ? msg : platform::kRasDialEventFallback);
}

TRAS::~TRAS() {
  // Nobody is left to read the outcome of a hang-up at destruction.
  (void)DropConnection();
  destroyWindow();
  if (ras_ != nullptr) {
    if (rasExtLib_ != 0 && rasExtLib_ != rasLib_) ras_->freeLibrary(rasExtLib_);
    if (rasApiLoaded_ && rasLib_ != 0) ras_->freeLibrary(rasLib_);
  }
}

std::string TRAS::toAnsi(const std::string& utf8) const {
  return codePage_ != nullptr ? codePage_->toAnsi(utf8) : utf8;
}

std::string TRAS::fromAnsi(const std::string& ansi) const {
  return codePage_ != nullptr ? codePage_->fromAnsi(ansi) : ansi;
}

bool TRAS::bound(Fn fn) const {
  return (boundFns_ >> fn) & 1U;
}

bool TRAS::LoadRasApi() {
  if (rasApiLoaded_) return bound(FnDial);
  rasApiLoaded_ = true;
  rasExtApiLoaded_ = false;
  if (ras_ == nullptr) return false;
  rasLib_ = ras_->loadLibrary(platform::kRasLibrary);
  if (rasLib_ == 0) return false;
  for (int fn = 0; fn < kFirstExtFn; ++fn)
    if (ras_->hasFunction(rasLib_, kFnNames[fn])) boundFns_ |= 1U << fn;
  rasExtLib_ = rasLib_;
  if (ras_->hasFunction(rasExtLib_, kFnNames[FnGetCountryInfo])) {
    rasExtApiLoaded_ = true;
  } else if (platform::LibraryHandle ext = ras_->loadLibrary(platform::kRasExtLibrary); ext != 0) {
    rasExtLib_ = ext;
    rasExtApiLoaded_ = true;
  }
  if (rasExtApiLoaded_)
    for (int fn = kFirstExtFn; fn < FnCount; ++fn)
      if (ras_->hasFunction(rasExtLib_, kFnNames[fn])) boundFns_ |= 1U << fn;
  return bound(FnDial);
}

bool TRAS::bind() {
  if (LoadRasApi()) return true;
  lastError_ = static_cast<std::int32_t>(kErrorDllNotFound);
  return false;
}

void TRAS::setPhoneBookPath(const std::string& path) {
  phoneBookPath_ = path;
  // The outcome stays in LastError; the entry list is only a convenience for callers.
  (void)GetPhoneBookEntries();
}

platform::RasDialParams TRAS::FillDialParams() const {
  platform::RasDialParams p;
  p.entryName = cutToField(toAnsi(EntryName), kMaxEntryName);
  p.phoneNumber = cutToField(toAnsi(PhoneNumber), kMaxPhoneNumber);
  p.callbackNumber = cutToField(toAnsi(CallbackNumber), kMaxCallbackNumber);
  p.userName = cutToField(toAnsi(UserName), kMaxUserName);
  p.password = cutToField(toAnsi(Password), kMaxPassword);
  p.domain = cutToField(toAnsi(Domain), kMaxDomain);
  return p;
}

std::uint32_t TRAS::Dial() {
  if (!bind()) return kErrorDllNotFound;
  if (rasConn_ != 0) {
    // Its outcome is overwritten by the dial's own below, as the new dial is what counts.
    (void)DropConnection();
  }
  if (!window_)
    window_ = std::make_shared<platform::DispatchedWindow>(
        loop_, [this](std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
          return DialEventWndProc(msg, wParam, lParam);
        });
  rasConn_ = 0;
  connectState_ = 0;
  savedState_ = kNoSavedState;
  statsXmit_ = 0;
  statsRecv_ = 0;
  platform::RasDialParams params = FillDialParams();
  platform::RasConnHandle handle = 0;
  std::uint32_t result = ras_->dial(toAnsi(phoneBookPath_), params, window_, handle);
  rasConn_ = handle;
  lastError_ = static_cast<std::int32_t>(result);
  if (result != 0) StatusStr = ErrorText(result);
  return result;
}

std::intptr_t TRAS::DialEventWndProc(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  if (msg != dialEventMsg_ || rasConn_ == 0) return 0;  // the default procedure: nothing to do
  const auto state = static_cast<std::uint32_t>(wParam);
  const auto error = static_cast<std::uint32_t>(lParam);
  connectError_ = static_cast<std::uint16_t>(error & 0xFFFF);
  if (error != 0) {
    lastError_ = static_cast<std::int32_t>(error);
    connectState_ = static_cast<std::uint16_t>(error & 0xFFFF);
    StatusStr = ErrorText(error);
    // Whether a handler destroyed us does not matter: nothing follows.
    (void)statusUpdate();
    return 0;
  }
  connectState_ = static_cast<std::uint16_t>(state & 0xFFFF);
  StatusStr = StateText();
  if (statusUpdate()) {
    // Nothing follows the event either.
    (void)fireStateEvent(connectState_);
  }
  return 0;
}

bool TRAS::statusUpdate() {
  if (rasConn_ == 0 || !OnStateChanged) return true;
  if (lastError_ != 0 || connectState_ != savedState_) {
    std::weak_ptr<char> alive = life_;
    TNotifyEvent handler = OnStateChanged;  // a copy: the handler may reassign the member
    handler(*this);
    if (alive.expired()) return false;
  }
  savedState_ = lastError_ != 0 ? 0 : connectState_;
  return true;
}

bool TRAS::fire(const TNotifyEvent& event) {
  if (rasConn_ == 0 || !event) return true;
  std::weak_ptr<char> alive = life_;
  TNotifyEvent handler = event;
  handler(*this);
  return !alive.expired();
}

bool TRAS::fireStateEvent(std::uint16_t state) {
  // The event of each state; 18 to 21 and 4098 have none of their own.
  static const std::pair<std::uint16_t, TNotifyEvent TRAS::*> kStateEvents[] = {
      {0, &TRAS::OnAboutToOpenPort},
      {1, &TRAS::OnPortOpened},
      {2, &TRAS::OnAboutToConnDev},
      {3, &TRAS::OnDevConnected},
      {4, &TRAS::OnAllDevsConnected},
      {5, &TRAS::OnAuthenticate},
      {6, &TRAS::OnAuthNotify},
      {7, &TRAS::OnAuthRetry},
      {8, &TRAS::OnAuthCallBack},
      {9, &TRAS::OnAuthChangePassword},
      {10, &TRAS::OnAuthProject},
      {11, &TRAS::OnAuthLinkSpeed},
      {12, &TRAS::OnAuthAck},
      {13, &TRAS::OnReAuthenticate},
      {14, &TRAS::OnAuthenticated},
      {15, &TRAS::OnPrepareforCallback},
      {16, &TRAS::OnWaitForModemReset},
      {17, &TRAS::OnCallBack},
      {4096, &TRAS::OnInteractiveStarted},
      {4097, &TRAS::OnRetryAuth},
      {4099, &TRAS::OnPasswordExpired},
      {8192, &TRAS::OnConnect},
  };
  if (state == platform::kRasDisconnected) {
    std::weak_ptr<char> alive = life_;
    fireOnDisconnect();
    return !alive.expired();
  }
  for (const auto& [s, event] : kStateEvents)
    if (s == state) return fire(this->*event);
  return true;
}

void TRAS::fireOnDisconnect() {
  if (!OnDisconnect) return;
  lastError_ = static_cast<std::int32_t>(kErrorDllNotFound);
  if (!LoadRasApi()) return;
  platform::RasConnStatus status;
  std::uint32_t result =
      bound(FnGetConnectStatus) ? ras_->getConnectStatus(rasConn_, status) : kErrorDllNotFound;
  lastError_ = static_cast<std::int32_t>(result);
  TRasStateEvent handler = OnDisconnect;
  handler(*this, lastError_, ErrorText(result));
}

std::uint32_t TRAS::DropConnection() {
  connectState_ = 0;
  std::uint32_t result = 0;
  if (rasConn_ != 0) {
    if (!bind()) return 0;
    result = bound(FnHangUp) ? ras_->hangUp(rasConn_) : kErrorDllNotFound;
  }
  rasConn_ = 0;
  destroyWindow();
  lastError_ = static_cast<std::int32_t>(result);
  return result;
}

std::uint32_t TRAS::Disconnect() {
  connectState_ = 0;
  std::uint32_t result = 0;
  if (rasConn_ != 0) {
    if (!bind()) return 0;
    const platform::RasConnHandle handle = rasConn_;
    const bool hungUp = bound(FnHangUp);
    result = hungUp ? ras_->hangUp(handle) : kErrorDllNotFound;
    // Wait until the handle is no longer valid: poll its status, pumping messages in between
    // (a blocking wait of at most one poll step, so no spinning), at most kDisconnectLimitMs.
    // A line that lingers past that is treated as gone.
    std::weak_ptr<char> alive = life_;
    const std::int64_t deadline = loop_.now() + kDisconnectLimitMs;
    std::uint16_t seen = 0;
    while (hungUp && GetConnectStatus() == 0) {
      const std::int64_t left = deadline - loop_.now();
      if (left <= 0) break;
      loop_.waitMessages(static_cast<int>(std::min<std::int64_t>(kDisconnectPollMs, left)));
      if (alive.expired()) return result;  // a handler destroyed the component
      // A handler dialled anew meanwhile: that connection is not ours to end.
      if (rasConn_ != handle && rasConn_ != 0) return result;
      if (connectState_ != seen) {
        StatusStr = StateText();
        if (!statusUpdate()) return result;
        seen = connectState_;
      }
    }
  }
  rasConn_ = 0;
  destroyWindow();
  lastError_ = static_cast<std::int32_t>(result);
  fireOnDisconnect();
  return result;
}

void TRAS::destroyWindow() {
  if (!window_) return;
  window_->destroy();
  window_.reset();
}

std::uint32_t TRAS::GetConnectStatus() {
  connectState_ = 0;
  if (rasConn_ == 0) return platform::kRasErrorInvalidPortHandle;
  if (!bind()) return kErrorDllNotFound;
  platform::RasConnStatus status;
  std::uint32_t result =
      bound(FnGetConnectStatus) ? ras_->getConnectStatus(rasConn_, status) : kErrorDllNotFound;
  lastError_ = static_cast<std::int32_t>(result);
  if (result == 0) {
    connectState_ = static_cast<std::uint16_t>(status.state & 0xFFFF);
    connectError_ = static_cast<std::uint16_t>(status.error & 0xFFFF);
    if (status.error > platform::kRasErrorPending) lastError_ = static_cast<std::int32_t>(status.error);
  }
  if (lastError_ != 0) StatusStr = ErrorText(static_cast<std::uint32_t>(lastError_));
  return static_cast<std::uint32_t>(lastError_);
}

std::string TRAS::CurrentStatus() {
  std::string text;
  if (rasConn_ == 0) {
    text = "Not Connected";
  } else {
    // The outcome is read from LastError below.
    (void)GetConnectStatus();
    const auto error = static_cast<std::uint32_t>(lastError_);
    if (error == 0)
      text = StateText();
    else if (error > platform::kRasErrorPending)
      text = ErrorText(error);
    else if (error == platform::kRasErrorInvalidHandle)
      text = "Disconnected";
    else if (error == platform::kRasErrorNotEnoughMemory)
      text = "Not enough memory";
    else if (error == platform::kRasErrorPending)
      text = "Device Connecting/Dialling";
    else
      text = "Unknown State";
  }
  StatusStr = text;
  // The text is returned whether or not a handler destroyed the component.
  (void)statusUpdate();
  return text;
}

std::uint32_t TRAS::GetIPAddress() {
  clientIP_.clear();
  serverIP_.clear();
  if (rasConn_ == 0) return 0;
  if (!bind()) return 0;
  if (!bound(FnGetProjectionInfo)) {
    lastError_ = static_cast<std::int32_t>(kErrorDllNotFound);
    return kErrorDllNotFound;
  }
  std::string client, server;
  std::uint32_t result = ras_->getProjectionIp(rasConn_, client, server);
  lastError_ = static_cast<std::int32_t>(result);
  if (result == 0) {
    clientIP_ = fromAnsi(cutToField(client, kMaxIpAddress));
    serverIP_ = fromAnsi(cutToField(server, kMaxIpAddress));
  }
  return result;
}

std::uint32_t TRAS::GetPhoneBookEntries() {
  lastError_ = static_cast<std::int32_t>(kErrorDllNotFound);
  if (!LoadRasApi()) return kErrorDllNotFound;
  phoneBookEntries_.clear();
  if (!bound(FnEnumEntries)) return kErrorDllNotFound;
  std::vector<std::string> names;
  std::uint32_t result = ras_->enumEntries(toAnsi(phoneBookPath_), kMaxPhoneBookEntries, names);
  lastError_ = static_cast<std::int32_t>(result);
  if (result == 0) {
    if (names.size() > kMaxPhoneBookEntries) names.resize(kMaxPhoneBookEntries);  // the buffer's room
    for (const std::string& name : names) {
      std::string field = cutToField(name, kMaxEntryName);
      if (!field.empty()) phoneBookEntries_.push_back(fromAnsi(field));
    }
  }
  return result;
}

std::string TRAS::StateText() {
  static const std::pair<std::uint16_t, const char*> kStateTexts[] = {
      {0, "Opening Serial Port"},          {1, "Serial Port Opened"},
      {2, "Connecting/Dialling"},          {3, "Connected/Answered"},
      {4, "Connected/Negotiation"},        {5, "Validating User and Password"},
      {6, "Authentication Notification"},  {8, "Authentication Call Back"},
      {10, "Projection Started"},          {11, "Calculating Link speed"},
      {12, "Authentication acknowledged"}, {13, "Reauthenticating"},
      {14, "Login Authenticated"},         {15, "Preparing for Callback"},
      {16, "Waiting for Modem Reset"},     {17, "Waiting for Callback"},
      {18, "Projection Completion"},       {19, "Start Authentication"},
      {20, "Callback Complete"},           {21, "Logon to Network"},
      {8192, "Connected/Online"},          {8193, "Disconnected/Offline"},
  };
  const std::uint16_t state = connectState_;
  for (const auto& [s, text] : kStateTexts) {
    if (s != state) continue;
    std::string out = text;
    // The device type shows while the device connects.
    if ((state == 2 || state == 3) && !DeviceType.empty()) out += " (" + common::lowerAscii(DeviceType) + ")";
    return out;
  }
  if (state <= platform::kRasErrorPending) return "Unknown State - " + std::to_string(state);
  return ErrorText(state);  // an error code, or one of the states 4096 to 4099
}

std::string TRAS::ErrorText(std::uint32_t code) {
  // Binds on first use; an unbound RasGetErrorStringA just leaves the system's text.
  (void)LoadRasApi();
  if (bound(FnGetErrorString)) {
    std::string text;
    // Whether the buffer holds text decides, not the result: the service may answer an error and
    // still fill it.
    (void)ras_->getErrorString(code, text);
    text = cutToField(text, kErrorBufferChars - 1);
    if (!text.empty()) return fromAnsi(text);
  }
  return ras_ != nullptr ? fromAnsi(ras_->systemErrorMessage(code)) : std::string();
}

}  // namespace vesk::ras
