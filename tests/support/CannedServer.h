#pragma once
// A one-thread HTTP stand-in on 127.0.0.1 (port picked by the system): records the bytes of every
// request and answers each connection with a canned response, or holds it, or closes it at once,
// or trickles the response out one byte at a time (never silent long enough for a read time-out).
// Every wait is bounded; the destructor ends all connections and the thread.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesk::test {

class CannedServer {
 public:
  enum class Mode { Answer, Hold, Close, Trickle };
  // Trickle: the pause after each byte.
  int trickleMs = 20;

  explicit CannedServer(std::string response, Mode mode = Mode::Answer)
      : response_(std::move(response)), mode_(mode) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 8);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::pipe2(wake_, O_CLOEXEC);
    thread_ = std::thread([this] { serve(); });
  }
  ~CannedServer() {
    char c = 'x';
    (void)!::write(wake_[1], &c, 1);
    thread_.join();
    ::close(listen_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  CannedServer(const CannedServer&) = delete;
  CannedServer& operator=(const CannedServer&) = delete;

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Called on the server thread once a request has arrived (before it is answered).
  std::function<void()> onRequest;

  std::vector<std::string> requests() {
    std::lock_guard lk(mu_);
    return requests_;
  }
  int connections() {
    std::lock_guard lk(mu_);
    return connections_;
  }
  // Waits (at most maxMs) until a held connection has been closed by the client.
  bool waitClientClosed(int maxMs) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::milliseconds(maxMs), [this] { return clientClosed_; });
  }

  // A port on which nothing listens (bound, then released).
  static int closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
  }

 private:
  // Polls fd and the wake pipe; false when woken (shutting down) or after maxMs.
  bool waitReadable(int fd, int maxMs) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int rc = ::poll(p, 2, maxMs);
    return rc > 0 && (p[1].revents & POLLIN) == 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  }

  // Until the header block and the body its Content-Length announces are in, or the client stops.
  std::string readRequest(int fd) {
    std::string req;
    char buf[4096];
    while (waitReadable(fd, 5000)) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      req.append(buf, static_cast<size_t>(n));
      if (req[0] == '\x16') break;  // a TLS handshake: nothing HTTP will follow
      std::size_t end = req.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      std::size_t want = 0;
      std::size_t cl = req.find("Content-Length: ");
      if (cl != std::string::npos && cl < end) want = std::stoul(req.substr(cl + 16));
      if (req.size() >= end + 4 + want) break;
    }
    return req;
  }

  // One byte, then a pause, until the response is out, the client closes or the server ends.
  void trickle(int fd) {
    bool gaveUp = false;
    for (char c : response_) {
      if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) {
        gaveUp = true;
        break;
      }
      pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(p, 2, trickleMs) == 0) continue;  // the pause is over
      if ((p[1].revents & POLLIN) != 0) break;     // shutting down
      char buf[256];
      if (::read(fd, buf, sizeof buf) <= 0) {
        gaveUp = true;  // the client closed
        break;
      }
    }
    std::lock_guard lk(mu_);
    clientClosed_ = clientClosed_ || gaveUp;
    cv_.notify_all();
  }

  void serve() {
    while (waitReadable(listen_, 30000)) {
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      {
        std::lock_guard lk(mu_);
        ++connections_;
      }
      if (mode_ == Mode::Close) {
        ::close(fd);
        continue;
      }
      std::string req = readRequest(fd);
      {
        std::lock_guard lk(mu_);
        requests_.push_back(req);
      }
      if (onRequest) onRequest();
      if (mode_ == Mode::Answer) {
        (void)!::write(fd, response_.data(), response_.size());
      } else if (mode_ == Mode::Trickle) {
        trickle(fd);
      } else {
        // Held: say nothing until the client gives up (or the server ends).
        char buf[256];
        while (waitReadable(fd, 30000) && ::read(fd, buf, sizeof buf) > 0) {
        }
        std::lock_guard lk(mu_);
        clientClosed_ = true;
        cv_.notify_all();
      }
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
  }

  std::string response_;
  Mode mode_;
  int listen_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> requests_;
  int connections_ = 0;
  bool clientClosed_ = false;
};

// "HTTP/1.0 <status>" with the headers given and the body (Content-Length added unless omitted).
inline std::string httpResponse(int status, const std::string& headers, const std::string& body,
                                bool withLength = true) {
  std::string r = "HTTP/1.0 " + std::to_string(status) + " X\r\n" + headers;
  if (withLength) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

}  // namespace vesk::test
