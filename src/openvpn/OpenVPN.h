#pragma once
// Driver of the external OpenVPN client. ConnectVPN writes the credentials file, starts the
// client hidden in the program directory's "openvpn" folder (telling clientStarted) and waits,
// pumping the message loop, until the TAP adapter has an address and a gateway, the client's log
// reports a refused login, the time-out has passed or the user cancels. DisconnectVPN stops the
// client and waits until the adapter has lost its address. The connect controller reads the
// fields afterwards.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "ui/MessageLoop.h"

namespace vesk::openvpn {

// The hardware id of the TAP adapter (on Linux: the name of the persistent tun device).
inline constexpr const char* kTapHardwareId = "tap0901";
inline constexpr const char* kNoAddress = "0.0.0.0";
inline constexpr const char* kAuthFailedText = "错误691: 账号已经到期或者被封号,请登陆官网查询。";
inline constexpr const char* kNoServerText = "无法连接服务器！";
// The client's folder beside the program, and its files there.
inline constexpr const char* kClientFolder = "openvpn";
inline constexpr const char* kClientProgram = "openvpn";
inline constexpr const char* kCredentialsFile = "user.dat";
inline constexpr const char* kLogFile = "log.txt";
inline constexpr const char* kAuthFailedMark = "AUTH_FAILED";

// The limits of the waits (tests shorten them).
struct OpenVpnTiming {
  int stepMs = 100;          // pump step of every wait
  int connectTimeoutS = 60;  // no working link after this long: kNoServerText
  int logReadS = 5;          // the client's log is read again after this long
  int stopGraceMs = 5000;    // asked to end, the client gets this long before it is killed
  int killWaitMs = 2000;     // killed, it gets this long to be gone
  int addressWaitMs = 5000;  // then the adapter gets this long to lose its address
};

// What the driver works with, handed over by the window that owns it.
struct OpenVpnContext {
  platform::Platform* platform = nullptr;  // env, codePage, processes, ipHelper, tap
  ui::MessageLoop* loop = nullptr;
  std::function<bool()> cancelRequested;  // the connect controller's CancelRequested
  // Called by ConnectVPN as soon as the client runs, before the wait for its link: whoever
  // must be able to stop it after a crash notes it here.
  std::function<void(long pid)> clientStarted;
  std::string programDir;  // with trailing separator; empty: the platform's
  OpenVpnTiming timing;
};

// The credentials file could not be written; raised out of ConnectVPN before the client starts.
class FileCreateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TOpenVPN {
 public:
  TOpenVPN() = default;
  explicit TOpenVPN(OpenVpnContext context) { Attach(std::move(context)); }
  // A client still running is asked to end: it never outlives the program's driver.
  ~TOpenVPN();
  TOpenVPN(const TOpenVPN&) = delete;
  TOpenVPN& operator=(const TOpenVPN&) = delete;
  // Before the first call of any operation below (they throw std::logic_error otherwise).
  void Attach(OpenVpnContext context);

  // The client started last; kept after it has ended (null until the first start).
  std::shared_ptr<platform::ProcessHandle> ProcessHandle;
  // The TAP adapter as last read (only FindTapAdapter writes them).
  std::string TapIP = kNoAddress;  // "0.0.0.0": no address
  std::string TapMask;
  std::uint32_t TapIndex = 0;
  std::string TapGateway;  // empty: none
  bool Connected = false;
  std::string ErrorMsg;  // why the last ConnectVPN failed; empty after success or a cancel
  // The last DisconnectVPN had to kill the client or clear the adapter itself.
  bool StopForced = false;

  // Returns with Connected true (link up), or false with ErrorMsg set (failed) or empty
  // (cancelled; the caller tests CancelRequested first). protocol is "TCP" or "UDP".
  // Throws FileCreateError when the credentials file cannot be written.
  void ConnectVPN(const std::string& address, const std::string& port, const std::string& protocol,
                  const std::string& name, const std::string& password);
  // Stops the client and waits (bounded) for the adapter to lose its address; Connected false.
  void DisconnectVPN();
  // True when the TAP adapter is registered and in the adapter list; then TapIndex, TapIP,
  // TapMask and TapGateway are refreshed. Throws net::AdapterListError when the list fails.
  bool FindTapAdapter();
  // Installs / removes the TAP adapter through the driver; the outcome shows later.
  void InstallTap();
  void UninstallTap();

  // The program directory's "openvpn" folder: the client's working folder.
  std::string ClientFolder() const;
  // "openvpn/openvpn" in the program directory when it is an executable file, else the first
  // "openvpn" on PATH (absolute directories only); empty when there is none.
  std::string ClientProgram() const;
  // The client's arguments: the connect line for this server, then the TAP adapter's device.
  static std::vector<std::string> ClientArguments(const std::string& address, const std::string& port,
                                                  const std::string& protocol);

 private:
  const OpenVpnContext& ready() const;
  // FindTapAdapter inside a wait: a failing adapter list counts as "not found" for that pass,
  // so a running client is never abandoned.
  bool refreshTap();
  void writeCredentials(const std::string& name, const std::string& password) const;
  // Waits (pumping) until the process has ended, at most maxMs; false when it still runs.
  bool waitForEnd(platform::ProcessHandle& process, int maxMs);
  void clearAdapter();
  // The client's host route to its server (via the local gateway) is its own: noted absent before
  // the start, it is removed once the client has ended when the client left it behind.
  void noteServerRoutes(const std::string& address);
  void removeLeftServerRoutes();

  OpenVpnContext ctx_;
  std::uint32_t serverHost_ = 0;  // network order; 0: the server is not a dotted quad
  std::vector<platform::MibIpForwardRow> serverRoutesBefore_;
  bool attached_ = false;
};

// A server address the client may be given: a dotted quad, or a host name (letters, digits and
// hyphens in dot-separated labels of at most 63 characters, none starting or ending with "-").
bool IsServerAddress(const std::string& address);
// A port number 1-65535 in decimal digits.
bool IsServerPort(const std::string& port);

}  // namespace vesk::openvpn
