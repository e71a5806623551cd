#pragma once
// The lab (scripts/lab.sh) as a test fixture: a lab of the test's own, with a unique LAB_ID,
// taken down when the object goes (label netns; root). docs/lab.md has what runs where.
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "support/Netns.h"

namespace vesk::test {

class Lab {
 public:
  // Runs `scripts/lab.sh up` (bounded); throws std::runtime_error with its output when it fails.
  Lab();
  // Runs `scripts/lab.sh down`, whatever happened.
  ~Lab();
  Lab(const Lab&) = delete;
  Lab& operator=(const Lab&) = delete;

  const std::string& id() const { return id_; }
  const std::string& clientNs() const { return value("LAB_NS"); }
  const std::string& serverNs() const { return value("LAB_SERVER_NS"); }
  const std::string& programDir() const { return value("LAB_PROG"); }
  const std::string& stateDir() const { return value("LAB_STATE"); }
  // A KEY=VALUE line that `up` printed; empty when there was none.
  const std::string& value(const std::string& key) const;

  // Moves the calling thread into the client namespace until the scope ends (threads it starts
  // meanwhile live there too).
  [[nodiscard]] Netns::Scope enterClient() const { return Netns::Scope(clientNs()); }
  CommandResult inClient(const std::vector<std::string>& argv, int timeoutMs = 30000) const;
  CommandResult inServer(const std::vector<std::string>& argv, int timeoutMs = 30000) const;
  // From the client namespace: whether address answers two pings (each awaited at most 3 s), and
  // the route the kernel picks to it (`ip -4 route get`).
  bool pingFromClient(const std::string& address) const;
  std::string clientRouteTo(const std::string& address) const;

  // Takes down labs of this fixture whose test process has ended (a crashed run).
  static void removeStale();

 private:
  std::string id_;
  std::map<std::string, std::string> values_;
};

// A program started inside a namespace (ip netns exec; with an empty ns, where the test runs) for
// as long as the object lives: SIGTERM, a bounded wait, SIGKILL if need be; always reaped. Its
// stdin is a pipe held open, so a program started with --watch-stdin ends with the test process
// however that ends.
// Its stderr goes with its stdout, or (Output::Separate) into a stream of its own.
class NsProcess {
 public:
  enum class Output { Merged, Separate };
  NsProcess(const std::string& ns, const std::vector<std::string>& argv, Output output = Output::Merged);
  ~NsProcess();
  NsProcess(const NsProcess&) = delete;
  NsProcess& operator=(const NsProcess&) = delete;

  // The first line of its output (stdout, with stderr when merged) that starts with prefix,
  // within timeoutMs; throws std::runtime_error with everything it printed otherwise.
  std::string waitLine(const std::string& prefix, int timeoutMs = 10000);
  // Waits for it to end, at most timeoutMs, taking what it printed meanwhile: its exit status,
  // 128 + the signal that ended it, or -1 when it still runs (it is ended by the destructor).
  int waitExit(int timeoutMs);
  const std::string& out() const { return seen_; }
  const std::string& err() const { return seenErr_; }
  pid_t pid() const { return pid_; }
  void signal(int sig) const;

 private:
  // Takes what the streams hold, waiting at most timeoutMs for something; false when nothing came.
  bool read(int timeoutMs);
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int out_ = -1;
  int err_ = -1;
  int in_ = -1;
  int status_ = -1;
  bool reaped_ = false;
  std::string seen_, seenErr_;
};

}  // namespace vesk::test
