#pragma once
// Network namespaces for the tests that need real kernel state (label netns, run as root).
//
// Each Netns is a fresh named namespace "vesk-t<pid>-<n>-<tag>", removed by its destructor (with
// any process still inside). A run that crashed leaves namespaces whose creating process is gone;
// the first Netns of the next run removes those (removeStale). Lab addresses come from
// 198.18.0.0/15 and traffic stays inside the namespaces.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace vesk::test {

bool runningAsRoot();

// Skips a test that needs root (it builds network namespaces).
#define NEED_ROOT() \
  if (!test::runningAsRoot()) GTEST_SKIP() << "needs root (network namespaces)"

class Netns {
 public:
  static constexpr const char* kPrefix = "vesk-t";

  // Creates the namespace with loopback up. Throws std::runtime_error when it cannot.
  explicit Netns(const std::string& tag = "ns");
  ~Netns();
  Netns(const Netns&) = delete;
  Netns& operator=(const Netns&) = delete;

  const std::string& name() const { return name_; }

  // `ip -n <name> <args>`.
  CommandResult ip(const std::string& args) const;
  // The same; throws std::runtime_error with the command and its output when it fails.
  std::string ipOk(const std::string& args) const;
  // Several `ip` commands in one process (ip -batch), one per element; throws on failure.
  void ipBatchOk(const std::vector<std::string>& commands) const;
  // A program run inside the namespace (ip netns exec).
  CommandResult exec(const std::vector<std::string>& argv, int timeoutMs = 30000) const;
  // A stand-in interface: a veth whose peer (dev + "p", so dev has at most 14 characters) stays
  // in this namespace, both up, with the address (CIDR) when one is given. Works on kernels
  // without dummy devices.
  void addLink(const std::string& dev, const std::string& cidr = {}) const;
  // Interface index of a device in the namespace; 0 when there is none.
  std::uint32_t ifIndex(const std::string& dev) const;

  // Moves the calling thread into the namespace until the scope ends. Sockets opened meanwhile
  // stay bound to the namespace after leaving it.
  class Scope {
   public:
    explicit Scope(const Netns& ns);
    // Any named namespace (as for `ip netns`), e.g. a lab's.
    explicit Scope(const std::string& name);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    int saved_ = -1;
  };
  [[nodiscard]] Scope enter() const { return Scope(*this); }

  // Runs fn in a forked child that lives in the namespace; its result becomes the exit code.
  // Returns -1 when the child could not start or died.
  int inChild(const std::function<int()>& fn) const;

  // Removes namespaces named with prefix whose creating process has ended.
  static void removeStale(const std::string& prefix = kPrefix);

 private:
  std::string name_;
};

// A veth pair: devA in a, devB in b, both up (no addresses).
void makeVethPair(const Netns& a, const std::string& devA, const Netns& b, const std::string& devB);

}  // namespace vesk::test
