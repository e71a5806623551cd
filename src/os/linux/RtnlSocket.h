#pragma once
// One rtnetlink socket (libmnl) and the three exchanges the IP helper needs: dumps, a single
// request with its answer, and batches of changes with one result per message.
//
// The socket belongs to the network namespace of the thread that creates it, for its lifetime.
// Not thread-safe: the owner serialises calls.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct mnl_socket;
struct nlmsghdr;

namespace vesk::platform {

class RtnlSocket {
 public:
  RtnlSocket();
  ~RtnlSocket();
  RtnlSocket(const RtnlSocket&) = delete;
  RtnlSocket& operator=(const RtnlSocket&) = delete;

  // 0 when the socket is usable, else the errno of opening it.
  int openError() const { return openError_; }

  using MessageFn = std::function<void(const nlmsghdr*)>;

  // Sends a dump request of `type` whose fixed header is `family header` (payload bytes) and
  // hands every answer to onMessage. Returns 0 or an errno. An interrupted dump (the table
  // changed meanwhile) is restarted, so onMessage may see a first partial pass: the caller
  // clears what it collected in onRestart.
  int dump(std::uint16_t type, const void* payload, std::size_t payloadLen, const MessageFn& onMessage,
           const std::function<void()>& onRestart);

  // Sends one request (built by fill into a message whose header is already there) and waits
  // for its acknowledgement; answers before it go to onReply. Returns 0 or an errno.
  int request(const std::function<void(nlmsghdr*)>& fill, const MessageFn& onReply);

  // Sends count change requests (message i built by fill(i, message)) in as few sends as the
  // socket buffers allow, without asking for an acknowledgement of each: the kernel answers
  // only failures, each carrying the sequence number of its message, and a no-op with an
  // acknowledgement closes every send as a barrier. Returns one errno per message (0: done).
  // A message whose answer was lost to a receive-queue overflow reports ENOBUFS.
  std::vector<int> batch(std::size_t count, const std::function<void(std::size_t, nlmsghdr*)>& fill);

  // Room a batch message may use (the builder must stay below it).
  static constexpr std::size_t kMaxMessage = 512;

 private:
  int sendBuffer(const char* data, std::size_t len);
  // Receives one datagram into buf_; returns its length, or -errno. timeoutMs < 0 blocks.
  long receive(int timeoutMs);

  mnl_socket* nl_ = nullptr;
  int openError_ = 0;
  std::uint32_t portId_ = 0;
  std::uint32_t nextSeq_ = 1;
  std::size_t sendLimit_ = 0;       // bytes per send
  std::size_t answersPerSend_ = 0;  // failures one send may produce without overflowing
  std::vector<char> buf_;
  std::vector<char> out_;
};

}  // namespace vesk::platform
