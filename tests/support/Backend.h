#pragma once
// The reference back end (build/bin/vesk-backend) as a test fixture: its own data file and files
// directory, a port the system picks on 127.0.0.1, killed and reaped when the object goes.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace vesk::test {

struct BackendOptions {
  std::string fault;                   // "" (none), "refuse", "stall", "500", "truncate", "nocharset"
  int faultCount = -1;                 // the fault hits the first N requests only; -1: all of them
  std::string charset;                 // "" (gbk), "gbk" or "utf-8"
  std::vector<std::string> extraArgs;  // more serve options, e.g. "--restrict-free"
};

class Backend {
 public:
  // Starts the server and waits (at most 10 s) for its "port=N" line; throws with the reason
  // otherwise (the test then fails with that message).
  explicit Backend(BackendOptions options = {});
  ~Backend();  // SIGTERM, bounded wait, SIGKILL if need be; always reaped
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  int port() const { return port_; }
  std::string baseUrl() const;   // "http://127.0.0.1:N"
  std::string loginUrl() const;  // baseUrl() + "/radiusmanager/login/LoginFrom2.php"
  // Below /update/ of the server: the manifest goes to filesDir() / "verudov.cfg".
  const std::filesystem::path& filesDir() const { return filesDir_; }
  std::string dataFile() const { return dataFile_; }

  // Runs `vesk-backend --data <data file> args...`, e.g. {"account", "add", "u", "p"}.
  // The running server sees the change on its next request.
  CommandResult admin(const std::vector<std::string>& args) const;

  // Stops the server now (SIGTERM) and returns its exit status (-1: killed or not normal).
  int stop();

 private:
  TempDir dir_;
  std::filesystem::path filesDir_;
  std::string dataFile_;
  pid_t pid_ = -1;
  int stdoutFd_ = -1;  // the server's stdout: end of file once it has exited
  int stdinFd_ = -1;   // held open; when the test process dies the server follows (--watch-stdin)
  int port_ = 0;
  int exitStatus_ = -1;
};

// Runs build/bin/vesk-backend with the given arguments, collecting stdout and stderr.
CommandResult runBackendCommand(const std::vector<std::string>& args);

// One HTTP exchange over a plain socket to 127.0.0.1:port: sends `request` as given, reads until
// the answer is complete by its Content-Length (with "Connection: close": until the close), the
// peer closes, or `timeoutMs` passes.
struct RawReply {
  bool connected = false;
  bool closed = false;    // the peer closed (or reset) the connection
  bool timedOut = false;  // neither a complete answer nor a close came in time
  std::string bytes;      // everything received
  // Parsed from `bytes` when a status line and a header block arrived.
  int status = 0;
  std::string head;                                   // status line and headers, lines ending "\r\n"
  std::string body;                                   // what followed the header block
  std::string header(const std::string& name) const;  // first value, name without case; "" if none
};
RawReply rawHttp(int port, const std::string& request, int timeoutMs = 5000);

// A POST of the login form (fields percent-encoded) as the client sends it: HTTP/1.0.
std::string loginRequest(const std::string& user, const std::string& password);

}  // namespace vesk::test
