/*
 * Runs the reference back end as a child process for tests and speaks raw HTTP to it. The Backend
 * constructor builds the serve command line, spawns the child with its stdin and stdout on pipes,
 * and takes the port from the first stdout line. stop() later signals the child, treats end of
 * file on that stdout pipe as its exit, and reaps it. rawHttp opens one loopback connection and
 * sends a request as given. It reads until complete() finds the reply whole, the peer closes or
 * the time-out passes, and parseReply and RawReply::header split the bytes.
 */
#include "support/Backend.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "common/Text.h"

extern char** environ;

namespace vesk::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStartTimeoutMs = 10000;
constexpr int kStopTimeoutMs = 10000;

std::string backendBinary() {
  return binDir() + "/vesk-backend";
}

// Clamps to zero once the deadline has passed: a negative timeout would make poll wait without
// limit, while zero only checks and returns.
int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads what `fd` offers until end of file or the deadline. True on end of file.
bool readUntilEof(int fd, Clock::time_point deadline, std::string* into) {
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, msLeft(deadline));
    if (rc < 0 && errno == EINTR) continue;
    // rc 0 is the deadline passing; any other poll error also ends the wait with false.
    if (rc <= 0) return false;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 is end of file, meaning every writer has closed its end.
    if (n <= 0) return true;
    if (into) into->append(buf, static_cast<size_t>(n));
  }
}

int statusOf(int wstatus) {
  // A child ended by a signal counts as -1, the same value stop() uses for a killed one.
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

// Starts the program with stdin and stdout on the given descriptors (-1: /dev/null) and
// stderr on `errFd` (-1: inherited).
pid_t spawn(const std::vector<std::string>& args, int inFd, int outFd, int errFd) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (inFd >= 0) {
    // The dup2 copies do not keep close-on-exec, so the child keeps them while the O_CLOEXEC
    // originals close at exec.
    posix_spawn_file_actions_adddup2(&fa, inFd, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&fa, outFd, STDOUT_FILENO);
  if (errFd >= 0) posix_spawn_file_actions_adddup2(&fa, errFd, STDERR_FILENO);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn, not posix_spawnp, so argv[0] must be a path, as backendBinary() gives. It reports
  // failure by its return value rather than errno, hence strerror(rc).
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
  }
  return pid;
}

std::string percentEncode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // Unreserved characters pass unchanged and every other byte becomes %XY. For example a space
    // (0x20) gives c >> 4 = 2 and c & 15 = 0, so "%20". Each byte of a multi-byte character is
    // encoded on its own.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Splits `r.bytes` into status, head and body once the header block is there.
void parseReply(RawReply& r) {
  auto end = r.bytes.find("\r\n\r\n");
  // Nothing is set until the whole header block is in and the bytes start with "HTTP/"; each call
  // redoes the split on the bytes so far.
  if (end == std::string::npos || r.bytes.rfind("HTTP/", 0) != 0) return;
  // head keeps the "\r\n" that ends the last header line, which header() relies on to find each
  // line's end.
  r.head = r.bytes.substr(0, end + 2);
  r.body = r.bytes.substr(end + 4);
  auto sp = r.head.find(' ');
  // atoi reads the digits after the first space: "HTTP/1.0 200 OK" gives 200.
  r.status = sp == std::string::npos ? 0 : std::atoi(r.head.c_str() + sp + 1);
}

// Complete by its Content-Length, unless it announced that the server closes: then the close
// itself is awaited, so `closed` tells whether the server kept its word.
bool complete(RawReply& r) {
  parseReply(r);
  // Returning false keeps rawHttp reading. So a reply announcing a close is done only when the
  // peer closes or time runs out, and a reply without Content-Length waits the same way.
  if (r.head.empty() || common::lowerAscii(r.header("Connection")) == "close") return false;
  std::string len = r.header("Content-Length");
  // Example: with Content-Length 5, three body bytes so far are not complete; five or more are.
  return !len.empty() && r.body.size() >= std::stoul(len);
}

}  // namespace

Backend::Backend(BackendOptions options) {
  filesDir_ = dir_.path() / "files";
  std::filesystem::create_directory(filesDir_);
  dataFile_ = dir_.file("backend.db");
  std::vector<std::string> args = {backendBinary(), "--data",    dataFile_, "--files", filesDir_.string(),
                                   "--address",     "127.0.0.1", "--port",  "0",       "--watch-stdin"};
  // Each option is passed only when set, so a faultCount of -1 leaves the server's own default.
  if (!options.fault.empty()) args.insert(args.end(), {"--fault", options.fault});
  if (options.faultCount >= 0) {
    args.insert(args.end(), {"--fault-count", std::to_string(options.faultCount)});
  }
  if (!options.charset.empty()) args.insert(args.end(), {"--charset", options.charset});
  args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());

  int out[2], in[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(in, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    throw std::runtime_error("pipe failed");
  }
  // After the spawn the parent closes the child's ends. If out[1] stayed open here, end of file on
  // stdoutFd_ could never arrive, and stop() relies on it.
  try {
    pid_ = spawn(args, in[0], out[1], -1);
  } catch (...) {
    for (int fd : {out[0], out[1], in[0], in[1]}) ::close(fd);
    throw;
  }
  ::close(out[1]);
  ::close(in[0]);
  stdoutFd_ = out[0];
  stdinFd_ = in[1];

  // The first line is "port=N"; anything else, an exit, or silence is a failed start.
  std::string line;
  auto deadline = Clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  std::string why;
  // Reads until a newline is in. Bytes after it may also land in line, but atoi stops at the
  // newline.
  while (line.find('\n') == std::string::npos) {
    pollfd p{stdoutFd_, POLLIN, 0};
    int rc = ::poll(&p, 1, msLeft(deadline));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) {
      why = "no \"port=N\" line within 10 s";
      break;
    }
    char buf[256];
    ssize_t n = ::read(stdoutFd_, buf, sizeof buf);
    if (n <= 0) {
      why = "it exited before listening (see its stderr above)";
      break;
    }
    line.append(buf, static_cast<size_t>(n));
  }
  // Example: "port=40123\n" gives 40123. Any other start, or a parsed 0, leaves port_ at 0 and
  // fails the start.
  if (why.empty() && line.rfind("port=", 0) == 0) port_ = std::atoi(line.c_str() + 5);
  if (port_ <= 0) {
    // A throwing constructor gets no destructor call, so this stop() is what reaps the child; it
    // also records exitStatus_ for the message.
    stop();
    throw std::runtime_error(
        "vesk-backend did not start: " + (why.empty() ? "unexpected output \"" + line + "\"" : why) +
        "; exit status " + std::to_string(exitStatus_));
  }
}

Backend::~Backend() {
  stop();
}

int Backend::stop() {
  // Repeated calls return the recorded status, so the destructor's stop() after an explicit one
  // does nothing more.
  if (pid_ < 0) return exitStatus_;
  ::kill(pid_, SIGTERM);
  // Its stdout closes when it exits; past the bound it is killed.
  bool ended = readUntilEof(stdoutFd_, Clock::now() + std::chrono::milliseconds(kStopTimeoutMs), nullptr);
  if (!ended) ::kill(pid_, SIGKILL);
  const int ws = reapChild(pid_);
  // A child that had to be killed reports -1, whatever its wait status says.
  exitStatus_ = ended ? statusOf(ws) : -1;
  pid_ = -1;
  ::close(stdoutFd_);
  ::close(stdinFd_);
  stdoutFd_ = stdinFd_ = -1;
  return exitStatus_;
}

std::string Backend::baseUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string Backend::loginUrl() const {
  return baseUrl() + "/radiusmanager/login/LoginFrom2.php";
}

CommandResult Backend::admin(const std::vector<std::string>& args) const {
  // --data comes first so the admin command works on this server's data file; args follow
  // unchanged.
  std::vector<std::string> all = {"--data", dataFile_};
  all.insert(all.end(), args.begin(), args.end());
  return runBackendCommand(all);
}

CommandResult runBackendCommand(const std::vector<std::string>& args) {
  std::vector<std::string> all = {backendBinary()};
  all.insert(all.end(), args.begin(), args.end());
  return runCommand(all);
}

// Starts after the status line and takes each "\r\n"-ended line, matching the name
// case-insensitively as a prefix with its colon. Example: head "HTTP/1.0 200 X\r\nContent-Length:
// 5\r\n" and name "content-length" give want "content-length:". The line matches, the spaces after
// the colon are skipped, and "5" is returned.
std::string RawReply::header(const std::string& name) const {
  std::string want = common::lowerAscii(name) + ":";
  size_t pos = head.find("\r\n");
  while (pos != std::string::npos && pos + 2 < head.size()) {
    size_t eol = head.find("\r\n", pos + 2);
    std::string line = head.substr(pos + 2, eol - pos - 2);
    if (common::lowerAscii(line.substr(0, want.size())) == want) {
      size_t v = line.find_first_not_of(' ', want.size());
      return v == std::string::npos ? "" : line.substr(v);
    }
    pos = eol;
  }
  return "";
}

RawReply rawHttp(int port, const std::string& request, int timeoutMs) {
  RawReply r;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // If the socket or the connect fails, connected stays false and every other field stays empty.
  if (fd < 0) return r;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return r;
  }
  r.connected = true;
  // A server that drops the connection at once may make this fail; what came back still counts.
  [[maybe_unused]] auto sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // The time-out is counted from after the send.
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, msLeft(deadline));
    if (rc < 0 && errno == EINTR) continue;
    // No data before the deadline, or a poll error, marks timedOut.
    if (rc <= 0) {
      r.timedOut = true;
      break;
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // 0 is an orderly close and a negative result an error such as a reset; both count as closed.
    if (n <= 0) {
      r.closed = true;
      break;
    }
    r.bytes.append(buf, static_cast<size_t>(n));
    if (complete(r)) break;
  }
  ::close(fd);
  parseReply(r);
  return r;
}

std::string loginRequest(const std::string& user, const std::string& password) {
  // Example: user "a b" and password "x" give the body "username=a%20b&password=x", so
  // Content-Length is 25.
  std::string body = "username=" + percentEncode(user) + "&password=" + percentEncode(password);
  return "POST /radiusmanager/login/LoginFrom2.php HTTP/1.0\r\n"
         "Host: 127.0.0.1\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace vesk::test
