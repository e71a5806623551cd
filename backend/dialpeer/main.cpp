// vesk-dialpeer: the server side of the emulated dial-up service's links, for the lab and the
// tests (docs/dialup.md). Needs root (or CAP_NET_ADMIN) for its TUN device.
#include <cstdio>
#include <exception>
#include <string>

#include "TunDevice.h"
#include "dialpeer/DialPeer.h"

using namespace vesk::backend;

namespace {

// Usage text printed by --help. It documents the options, the "ready" line that main prints once
// the peer listens, and the exit status.
const char* kHelp = R"(vesk-dialpeer - dial-up peer of the emulated dial-up service (lab and tests)

Usage: vesk-dialpeer --data FILE [OPTIONS]

Options:
  --data FILE         the back end's SQLite data file: accounts are checked as the login
                      checks them (unknown, wrong password or expired: refused with 691)
  --listen ADDR       address to listen on (repeatable; default 0.0.0.0)
  --pptp-port N       port of PPTP links (default 1723; 0: the system picks)
  --l2tp-port N       port of L2TP links (default 1701; 0: the system picks)
  --tun NAME          the peer's TUN device (default dpeer0), created when missing
  --pool ADDR/PREFIX  address pool (default 198.19.0.0/24): the peer's own address is .1,
                      links get .10 upwards; prefix 16-28
  --fault MODE        refuse=CODE   answer every login with CODE (600-999)
                      drop=SECONDS  cut a connected link that long after accepting it
                      stall         read, never answer
  --fault-count N     only the first N links get the fault
  --watch-stdin       stop when standard input reaches its end
  --verbose           one line per link event on stderr
  --help              this text

Once listening it prints one line "ready pptp=P l2tp=Q tun=NAME server=ADDR" on stdout.
SIGTERM or SIGINT: connected links hear goodbye, exit 0. SIGUSR1: cut every connected link at
once, without goodbye (as a failing line would).
Exit status: 0 after a stop, 1 when it cannot start, 2 usage error.
)";

// Mistakes on the command line, reported with a pointer to --help and exit status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses a whole decimal value in 0-65535: "70000", "12a" and "" all throw UsageError, the last
// because stol throws and used is reset to 0.
int number(const std::string& v, const char* what) {
  std::size_t used = 0;
  long n = -1;
  try {
    n = std::stol(v, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != v.size() || n < 0 || n > 65535) throw UsageError(std::string(what) + " needs a number 0-65535");
  return static_cast<int>(n);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    PeerOptions o;
    std::string data;
    bool watchStdin = false;
    bool listenGiven = false;
    // The default pool base is set here, and a later --pool replaces it.
    o.poolBase = parseAddress("198.19.0.0");
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      auto value = [&]() -> std::string {
        if (i + 1 >= argc) throw UsageError(a + " needs a value");
        return argv[++i];
      };
      if (a == "--help") {
        std::fputs(kHelp, stdout);
        return 0;
      } else if (a == "--data") {
        data = value();
      } else if (a == "--listen") {
        if (!listenGiven) o.listen.clear();
        listenGiven = true;
        o.listen.push_back(value());
        // The address is checked at once; a bad one throws std::invalid_argument, which ends with
        // exit status 2.
        parseAddress(o.listen.back());
      } else if (a == "--pptp-port") {
        o.pptpPort = number(value(), "--pptp-port");
      } else if (a == "--l2tp-port") {
        o.l2tpPort = number(value(), "--l2tp-port");
      } else if (a == "--tun") {
        o.tunName = value();
      } else if (a == "--pool") {
        const std::string v = value();
        const auto slash = v.find('/');
        if (slash == std::string::npos) throw UsageError("--pool needs ADDR/PREFIX");
        o.poolBase = parseAddress(v.substr(0, slash));
        o.poolPrefix = number(v.substr(slash + 1), "--pool prefix");
        if (o.poolPrefix < 16 || o.poolPrefix > 28) throw UsageError("--pool needs a prefix of 16-28");
      } else if (a == "--fault") {
        auto f = parsePeerFault(value());
        if (!f) throw UsageError("unknown fault " + std::string(argv[i]));
        // The count is kept across --fault, so --fault-count works in either order: "--fault-count
        // 2 --fault stall" still limits the fault to two links.
        const long count = o.fault.count;
        o.fault = *f;
        o.fault.count = count;
      } else if (a == "--fault-count") {
        o.fault.count = number(value(), "--fault-count");
      } else if (a == "--watch-stdin") {
        watchStdin = true;
      } else if (a == "--verbose") {
        o.verbose = true;
      } else {
        throw UsageError("unknown option " + a);
      }
    }
    // --data is checked only after the whole loop, so --help still works anywhere on the line
    // without it.
    if (data.empty()) throw UsageError("--data is required");
    Store store(data);
    DialPeer peer(store, o);
    peer.open();
    std::printf("ready pptp=%d l2tp=%d tun=%s server=%s\n", peer.pptpPort(), peer.l2tpPort(),
                o.tunName.c_str(), peer.serverAddress().c_str());
    // stdout is flushed at once, because run() blocks and a parent reading through a pipe waits
    // for the ready line.
    std::fflush(stdout);
    return peer.run(watchStdin);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "vesk-dialpeer: %s (see --help)\n", e.what());
    return 2;
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "vesk-dialpeer: %s (see --help)\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vesk-dialpeer: %s\n", e.what());
    return 1;
  }
}
