/*
 * Serves the back end's HTTP endpoints with httplib for parsing and routing, but with its own
 * accept loop. run() polls the listening socket, a stop pipe and optionally stdin, and hands each
 * accepted socket to a worker thread running connection(). connection() feeds requests one at a
 * time to httplib's process_request through SocketStream, whose waits also watch the stop pipe, so
 * SIGTERM or SIGINT ends every thread. Before each request a test fault is claimed from a shared
 * atomic count and kept thread-locally, and answer() applies it to whatever route produced the
 * response.
 */
#include "HttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <sstream>
#include <thread>

#include "Gbk.h"
#include "Pages.h"
#include "Png.h"

namespace fs = std::filesystem;

namespace vesk::backend {
namespace {

constexpr int kIoTimeoutMs = 5000;  // one read or write of a request or answer
// Also handed to httplib in whole seconds (5000 / 1000 = 5); a fraction of a second would be
// dropped there.
constexpr int kKeepAliveMs = 5000;  // idle time before a kept-alive connection is closed
constexpr int kMaxRequestsPerConnection = 100;

// Written by the signal handler, polled by every wait: one event wakes all threads.
int gStopPipe[2] = {-1, -1};

// The pipe is made non-blocking in serve(), so this write returns at once even when the pipe is
// full, which keeps it usable from the signal handler.
void requestStop() {
  char b = 1;
  // A full pipe already holds the wake-up.
  [[maybe_unused]] auto n = ::write(gStopPipe[1], &b, 1);
}

// Installed for SIGTERM and SIGINT; errno is restored so the interrupted code still sees its own
// error value.
extern "C" void onStopSignal(int) {
  int saved = errno;
  requestStop();
  errno = saved;
}

// The fault of the request being handled; the handler runs on the connection's thread.
thread_local Fault tlFault = Fault::None;
// The request ends its connection (HTTP/1.0 without keep-alive, or "Connection: close").
thread_local bool tlLastRequest = false;

// Waits for fd to become ready for `events`. False on timeout or when the server stops.
bool waitFor(int fd, short events, int timeoutMs) {
  // The stop byte is never read back, so once written it keeps the pipe readable and wakes every
  // later poll in every thread, not just the first.
  pollfd fds[2] = {{fd, events, 0}, {gStopPipe[0], POLLIN, 0}};
  for (;;) {
    int rc = ::poll(fds, 2, timeoutMs);
    if (rc < 0 && errno == EINTR) continue;
    // False for a poll error other than EINTR, for a timeout (rc 0), or for any event on the stop
    // pipe, even when fd is also ready.
    if (rc <= 0 || fds[1].revents) return false;
    return true;
  }
}

// Writes the numeric address text and sets port; for any other family the result is empty and port
// is left as the caller set it.
std::string addressText(const sockaddr_storage& ss, int& port) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    port = ntohs(a->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    port = ntohs(a->sin6_port);
  }
  return buf;
}

// httplib parses and answers; this stream gives it a socket whose waits end when the server
// stops, which httplib's own accept loop cannot offer.
class SocketStream : public httplib::Stream {
 public:
  explicit SocketStream(int fd) : fd_(fd) {}
  bool is_readable() const override { return waitFor(fd_, POLLIN, kIoTimeoutMs); }
  bool is_writable() const override { return waitFor(fd_, POLLOUT, kIoTimeoutMs); }
  // Returns -1 after a timeout or a stop, otherwise recv's result, where 0 means the peer closed.
  ssize_t read(char* ptr, size_t size) override {
    if (!is_readable()) return -1;
    ssize_t n;
    do {
      n = ::recv(fd_, ptr, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do {
      // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE.
      n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    port = 0;
    // If getpeername fails, ip keeps its old value and port stays 0.
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0) ip = addressText(ss, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    port = 0;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0) ip = addressText(ss, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  int fd_;
};

// Reads the file as raw bytes; a file that cannot be opened gives an empty string.
std::string readWholeFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A file below the files directory, or nothing. Any ".." part is refused outright, so no
// request can name a file outside it.
std::optional<fs::path> updateFile(const fs::path& root, const std::string& rel) {
  // Empty names, NUL bytes and backslashes are refused before the path is split into parts.
  if (rel.empty() || rel.find('\0') != std::string::npos || rel.find('\\') != std::string::npos) {
    return std::nullopt;
  }
  fs::path p(rel);
  // An absolute path would replace root entirely in root / p, so it is refused here.
  if (p.is_absolute()) return std::nullopt;
  for (const auto& part : p) {
    if (part == "..") return std::nullopt;
  }
  std::error_code ec;
  fs::path full = root / p;
  // Only an existing regular file passes; a directory, a missing entry or a stat error (kept in
  // ec) gives nothing. Example: "client/app.exe" under "files" yields "files/client/app.exe".
  if (!fs::is_regular_file(full, ec)) return std::nullopt;
  return full;
}

// Keeps httplib::Server's routing and request parsing but drives connections itself through run()
// and connection(); one instance serves every connection, so its members are shared by all worker
// threads.
class BackendHttp : public httplib::Server {
 public:
  BackendHttp(Store& store, const ServeOptions& options)
      : store_(store), options_(options), faultsLeft_(options.faultCount) {
    routes();
    set_keep_alive_max_count(kMaxRequestsPerConnection);
    set_keep_alive_timeout(kKeepAliveMs / 1000);
    // Runs for every request before routing; the header is lowercased so "Close" matches, and
    // returning Unhandled lets routing continue. Example: HTTP/1.0 with no Connection header sets
    // tlLastRequest, HTTP/1.1 with "keep-alive" leaves it false.
    set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
      std::string connection = req.get_header_value("Connection");
      for (char& c : connection) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      tlLastRequest = connection == "close" || (req.version == "HTTP/1.0" && connection != "keep-alive");
      return HandlerResponse::Unhandled;
    });
    if (options_.verbose) {
      set_logger([](const httplib::Request& req, const httplib::Response& res) {
        std::fprintf(stderr, "vesk-backend: %s %s %s -> %d\n", req.method.c_str(), req.path.c_str(),
                     req.version.c_str(), res.status);
      });
    }
  }

  int run();

 private:
  void routes();
  void connection(int fd);
  Fault takeFault();
  void answer(httplib::Response& res, int status, std::string contentType, std::string body);
  void page(const std::string& html, httplib::Response& res) {
    answer(res, 200, "text/html; charset=utf-8", html);
  }
  void notFound(httplib::Response& res) {
    answer(res, 404, "text/html; charset=utf-8", "<html><body>404 Not Found</body></html>\n");
  }

  Store& store_;
  ServeOptions options_;
  // Requests still due the fault when faultCount is not negative; decremented concurrently by
  // worker threads, hence atomic.
  std::atomic<long> faultsLeft_;
};

// The compare-exchange loop lets concurrent workers each claim one unit: on failure it reloads
// left and retries, and it stops once left reaches 0. With faultCount 2 and three requests, two
// get the fault and the third gets None; a negative count faults every request.
Fault BackendHttp::takeFault() {
  if (options_.fault == Fault::None) return Fault::None;
  if (options_.faultCount < 0) return options_.fault;
  long left = faultsLeft_.load();
  while (left > 0) {
    if (faultsLeft_.compare_exchange_weak(left, left - 1)) return options_.fault;
  }
  return Fault::None;
}

// Every answer goes through here, so a fault applies to every endpoint alike.
void BackendHttp::answer(httplib::Response& res, int status, std::string contentType, std::string body) {
  // httplib closes after such a request but would still announce keep-alive; an HTTP/1.0
  // client must not be left guessing.
  if (tlLastRequest) res.set_header("Connection", "close");
  // tlFault is set by connection() before process_request, so the handler running on that thread
  // sees the fault of its own request.
  switch (tlFault) {
    case Fault::Status500:
      res.status = 500;
      res.set_content("<html><body>500 Internal Server Error</body></html>\n", "text/html; charset=utf-8");
      return;
    case Fault::NoCharset:
      // Example: "text/html; charset=gbk" becomes "text/html"; a type with no ';' stays whole
      // because find returns npos.
      contentType = contentType.substr(0, contentType.find(';'));
      break;
    // The announced length is at least one more than what is sent, so even a short body comes up
    // short. Example: a 10-byte body announces 10 and sends 5; an empty or one-byte body announces
    // 1 and sends nothing.
    case Fault::Truncate: {
      res.status = status;
      auto shared = std::make_shared<std::string>(std::move(body));
      size_t sent = shared->size() / 2;
      size_t announced = std::max(shared->size(), sent + 1);
      res.set_content_provider(announced, contentType,
                               [shared, sent](size_t, size_t, httplib::DataSink& sink) {
                                 if (sent > 0) sink.write(shared->data(), sent);
                                 return false;  // httplib drops the connection here
                               });
      return;
    }
    default:
      break;
  }
  res.status = status;
  res.set_content(body, contentType);
}

void BackendHttp::routes() {
  Post("/radiusmanager/login/LoginFrom2.php", [this](const httplib::Request& req, httplib::Response& res) {
    // httplib decodes a form body only when it is labelled as one.
    httplib::Params form = req.params;
    // When the body arrived without a form content type, params lack the fields, so the body is
    // decoded here as query text and merged into form.
    if (!req.has_param("username")) httplib::detail::parse_query_text(req.body, form);
    auto value = [&](const char* key) {
      auto it = form.find(key);
      return it == form.end() ? std::string() : it->second;
    };
    // loginAnswer yields UTF-8; unless the utf8 option is set it is converted to GBK and labelled
    // so.
    std::string text =
        loginAnswer(store_, value("username"), value("password"), localTimeNow(), options_.policy);
    if (options_.utf8) {
      answer(res, 200, "text/html; charset=utf-8", std::move(text));
    } else {
      answer(res, 200, "text/html; charset=gbk", utf8ToGbk(text));
    }
  });

  Get("/update/(.+)", [this](const httplib::Request& req, httplib::Response& res) {
    // matches[1] is everything after "/update/", resolved under the files directory or refused.
    auto file = updateFile(options_.filesDir, req.matches[1].str());
    if (!file) return notFound(res);
    answer(res, 200, "application/octet-stream", readWholeFile(*file));
  });

  Get("/", [this](const httplib::Request&, httplib::Response& res) { page(homePage(), res); });
  Get("/banner", [this](const httplib::Request&, httplib::Response& res) { page(bannerPage(), res); });
  Get("/notice", [this](const httplib::Request&, httplib::Response& res) { page(noticePage(), res); });
  // The picture is drawn and encoded anew on each request.
  Get(kNoticeImagePath, [this](const httplib::Request&, httplib::Response& res) {
    answer(res, 200, "image/png", noticeImage());
  });
  // Only mod=register and mod=logging have pages; any other value, or none, gets 404.
  Get("/member.php", [this](const httplib::Request& req, httplib::Response& res) {
    std::string mod = req.get_param_value("mod");
    if (mod == "register") return page(registerPage(), res);
    if (mod == "logging") return page(lostPasswordPage(), res);
    notFound(res);
  });
  // Any m other than "Orderservice", or none, falls back to the home page.
  Get("/index.php", [this](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("m") == "Orderservice") return page(orderPage(), res);
    page(homePage(), res);
  });

  // Everything else still passes through answer(), so faults reach unknown paths too.
  auto fallback = [this](const httplib::Request&, httplib::Response& res) { notFound(res); };
  // Registered last: httplib tries handlers in order, so these only take paths no earlier pattern
  // matched.
  Get(".*", fallback);
  Post(".*", fallback);
}

void BackendHttp::connection(int fd) {
  SocketStream strm(fd);
  // served counts requests on this connection, capping it at kMaxRequestsPerConnection whatever
  // httplib decides.
  for (int served = 0; served < kMaxRequestsPerConnection; ++served) {
    // Wait for the next request before deciding its fault, so an idle kept-alive connection
    // uses none of the fault count.
    if (!waitFor(fd, POLLIN, kKeepAliveMs)) break;
    // Peeking one byte tells a closed connection (0) from a new request without consuming anything
    // httplib must parse.
    char probe;
    if (::recv(fd, &probe, 1, MSG_PEEK) <= 0) break;
    Fault fault = takeFault();
    // Refuse: the connection is closed before any byte of the request is read.
    if (fault == Fault::Refuse) break;
    if (fault == Fault::Stall) {
      // Swallow whatever comes until the client gives up or the server stops.
      char buf[4096];
      // A timeout of -1 waits without limit, so only the client closing or the stop pipe ends the
      // stall.
      while (waitFor(fd, POLLIN, -1) && ::recv(fd, buf, sizeof buf, 0) > 0) {
      }
      break;
    }
    tlFault = fault;
    // Cleared before each request; the pre-routing handler sets it anew for requests that reach
    // routing.
    tlLastRequest = false;
    bool closeAfter = false;
    // The second argument marks the last request allowed on this connection; closeAfter reports
    // that httplib chose to close it.
    bool ok = process_request(strm, served + 1 == kMaxRequestsPerConnection, closeAfter, nullptr);
    tlFault = Fault::None;
    if (!ok || closeAfter) break;
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

// Accepts only a numeric IPv4 or IPv6 address; with port 0 the kernel picks one, and boundPort
// receives the real port read back from getsockname.
int listenSocket(const std::string& address, int port, int& boundPort) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof *v4;
  } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof *v6;
  } else {
    std::fprintf(stderr, "vesk-backend: not a numeric address: %s\n", address.c_str());
    return -1;
  }
  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // A failed socket, bind or listen is reported with the address, port and errno text; 64 is the
  // pending-connection backlog.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 64) != 0) {
    std::fprintf(stderr, "vesk-backend: cannot listen on %s port %d: %s\n", address.c_str(), port,
                 std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return -1;
  }
  len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  // Called only for its port out-parameter; the address text is discarded.
  addressText(ss, boundPort);
  return fd;
}

// Returns 1 when listening fails, 0 after a stop or the end of stdin once every worker has been
// joined.
int BackendHttp::run() {
  int port = 0;
  int lfd = listenSocket(options_.address, options_.port, port);
  if (lfd < 0) return 1;
  // httplib reads this to tell whether the server is going down (it cuts content providers).
  svr_sock_ = lfd;
  // Printed and flushed only after listen succeeds, so whoever reads stdout learns the real port,
  // including one chosen for port 0.
  std::printf("port=%d\n", port);
  std::fflush(stdout);

  // done is set by the thread as its last step, letting the loop join finished threads without
  // ever blocking on a live one.
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Worker> workers;
  for (;;) {
    pollfd fds[3] = {{lfd, POLLIN, 0}, {gStopPipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    // With watchStdin off, nfds 2 leaves the stdin entry out of the poll.
    int rc = ::poll(fds, options_.watchStdin ? 3 : 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    // A poll failure or a stop byte ends the accept loop; the workers see the same byte.
    if (rc < 0 || fds[1].revents) break;
    if (options_.watchStdin && fds[2].revents) {
      char buf[256];
      // End of input or a read error counts as a stop request: the byte written reaches the
      // workers too.
      if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) {
        requestStop();
        break;
      }
    }
    // Finished workers are reaped on every wake-up, so the list holds only live or just-ended
    // threads.
    for (auto it = workers.begin(); it != workers.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = workers.erase(it);
      } else {
        ++it;
      }
    }
    if (!(fds[0].revents & POLLIN)) continue;
    // A failed accept is skipped and the loop polls again.
    int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers.push_back({std::thread([this, fd, done] {
                         connection(fd);
                         done->store(true);
                       }),
                       done});
  }
  // Every wait of the workers also watches the stop pipe, so they end promptly.
  for (auto& w : workers) w.thread.join();
  // Cleared before the socket is closed, as httplib reads svr_sock_ to tell whether the server is
  // still up.
  svr_sock_ = INVALID_SOCKET;
  ::close(lfd);
  return 0;
}

}  // namespace

// Maps a command-line fault name to its Fault; an unknown name gives nullopt.
std::optional<Fault> parseFault(std::string_view name) {
  if (name == "none") return Fault::None;
  if (name == "refuse") return Fault::Refuse;
  if (name == "stall") return Fault::Stall;
  if (name == "500") return Fault::Status500;
  if (name == "truncate") return Fault::Truncate;
  if (name == "nocharset") return Fault::NoCharset;
  return std::nullopt;
}

int serve(Store& store, const ServeOptions& options) {
  // The pipe must exist before the handlers are installed and before any wait polls it;
  // non-blocking keeps requestStop from blocking.
  if (::pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("vesk-backend: pipe");
    return 1;
  }
  // sa_flags stays 0, so there is no SA_RESTART: blocked poll and recv calls return EINTR, which
  // every loop here retries.
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  // A write to a closed client then fails with EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  BackendHttp server(store, options);
  return server.run();
}

}  // namespace vesk::backend
