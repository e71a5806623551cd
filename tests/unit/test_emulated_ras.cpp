// The emulated dial-up service towards its caller: library binding, phonebook reading, the state
// messages it posts to the caller's window, the error codes, hang-up. The network and the
// interface are socket pairs here; the test plays the dial-up peer by hand. The whole chain with
// the real link is tested in tests/netns/test_dialup.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "os/emulated/EmulatedRas.h"
#include "os/emulated/RasErrors.h"
#include "os/linux/IconvCodePage.h"
#include "platform/MessageWindow.h"
#include "support/TestSupport.h"
#include "ui/Loops.h"

namespace vesk::platform::emulated {
namespace {

using dialwire::Frame;
using dialwire::FrameReader;
using dialwire::FrameType;

constexpr int kWaitMs = 5000;  // bound of every wait on the link's thread

// A link interface made from one end of a socket pair. It counts itself in *live while it exists,
// so a test can check that the service destroyed every interface it brought up. The counter must
// outlive the device; here it is PairHost::liveDevices.
class PairDevice : public LinkDevice {
 public:
  PairDevice(int fd, std::string name, int* live) : fd_(fd), name_(std::move(name)), live_(live) { ++*live_; }
  ~PairDevice() override {
    ::close(fd_);
    --*live_;
  }
  int fd() const override { return fd_; }
  const std::string& name() const override { return name_; }

 private:
  int fd_;
  std::string name_;
  int* live_;
};

// Streams and interfaces are socket pairs; the far ends are the test's.
class PairHost : public DialHost {
 public:
  // Only the test's far ends are closed here. The near ends go to the service, and each PairDevice
  // closes its own end.
  ~PairHost() override {
    for (int fd : farEnds_) ::close(fd);
  }
  // Each call is recorded as "address:port", refused ones too, so the port chosen for a tunnel can
  // be checked. When refused, the result carries ECONNREFUSED and no stream. Otherwise the near
  // end goes to the service and the far end becomes peer. mu_ guards the state that waitPeer reads
  // from the test thread.
  StreamResult connectStream(const std::string& address, std::uint16_t port, int, int) override {
    std::lock_guard lock(mu_);
    dialled.push_back(address + ":" + std::to_string(port));
    StreamResult r;
    if (refuse) {
      r.error = ECONNREFUSED;
    } else {
      int sv[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return r;
      r.fd = sv[0];
      peer = sv[1];
      farEnds_.push_back(sv[1]);
    }
    // Wakes waitPeer even on a refusal; its wait then times out after kWaitMs because peer stays
    // -1.
    cv_.notify_all();
    return r;
  }
  // The config is kept so tests can read the addresses and default-route flag the service asked
  // for. SEQPACKET keeps each write one packet on read, as an interface does. With failDevice set,
  // no device is made and the error text is filled.
  std::unique_ptr<LinkDevice> bringUp(const LinkConfig& c, std::string& error) override {
    std::lock_guard lock(mu_);
    config = c;
    int sv[2];
    if (failDevice || ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
      error = "no device";
      return nullptr;
    }
    ::fcntl(sv[0], F_SETFL, O_NONBLOCK);
    device = sv[1];
    farEnds_.push_back(sv[1]);
    return std::make_unique<PairDevice>(sv[0], "pair0", &liveDevices);
  }
  // The far end of the stream once the service has connected.
  int waitPeer() {
    // Returns -1 if no stream arrived within kWaitMs. Tests reset peer to -1 between cases so this
    // waits for the new stream and not an old one.
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return peer >= 0; });
    return peer;
  }

  bool refuse = false;
  bool failDevice = false;
  std::vector<std::string> dialled;
  LinkConfig config;
  int peer = -1;
  int device = -1;
  int liveDevices = 0;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int> farEnds_;
};

// The whole string must go out in one write, or the test fails.
void send(int fd, const std::string& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

// The next frame from the service (keepalives skipped); nullopt on end of stream or time-out.
std::optional<Frame> receive(int fd, FrameReader& reader) {
  char buf[4096];
  while (true) {
    Frame f;
    std::string error;
    // Frames already buffered from an earlier read are handed out before the socket is polled.
    // Otherwise a frame that arrived together with the previous one would wait for more bytes that
    // never come.
    auto r = reader.next(f, error);
    if (r == FrameReader::Result::Frame && f.type != FrameType::Keepalive) return f;
    if (r == FrameReader::Result::Error) return std::nullopt;
    if (r == FrameReader::Result::Frame) continue;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kWaitMs) <= 0) return std::nullopt;
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read of 0 is end of stream; a negative result is an error. Both end the wait.
    if (n <= 0) return std::nullopt;
    reader.feed(buf, static_cast<std::size_t>(n));
  }
}

// What reached the caller's window, on the loop's thread.
struct Progress {
  // The wParam of each dial-event message whose lParam is 0, in the order the loop ran them.
  std::vector<std::uint32_t> states;
  // A nonzero lParam carries the error code, and its wParam is the state the dial had reached
  // then.
  std::uint32_t error = 0;
  std::uint32_t errorState = 0;
  int otherMessages = 0;  // anything but the dial-event message
  int offThread = 0;      // messages that ran on another thread than the loop's
  // The dial is over on an error, or when the last state posted is the connected state.
  bool done() const { return error != 0 || (!states.empty() && states.back() == rasstate::kConnected); }
};

class EmulatedRasTest : public ::testing::Test {
 protected:
  // The host is handed to the service; only a raw pointer is kept for the test. paceMs 0 posts
  // states without delay. answerTimeoutMs equals kWaitMs, so a silent peer is waited for as long
  // as the test itself waits.
  EmulatedRasTest() {
    auto h = std::make_unique<PairHost>();
    host = h.get();
    EmulatedRasOptions o;
    o.timing.paceMs = 0;
    o.timing.answerTimeoutMs = kWaitMs;
    ras = std::make_unique<EmulatedRas>(codePage, std::move(h), o);
    // The callback runs when the loop dispatches a message. It compares the running thread with
    // loopThread, the test thread that pumps the loop, to count messages run elsewhere.
    window = std::make_shared<DispatchedWindow>(
        loop, [this](std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) -> std::intptr_t {
          if (std::this_thread::get_id() != loopThread) ++progress.offThread;
          if (msg != rasDialEventMessage()) {
            ++progress.otherMessages;
          } else if (lParam != 0) {
            progress.error = static_cast<std::uint32_t>(lParam);
            progress.errorState = static_cast<std::uint32_t>(wParam);
          } else {
            progress.states.push_back(static_cast<std::uint32_t>(wParam));
          }
          return 0;
        });
    // The default phonebook uses strategy 1, which the "PPTP only" case dials on port 1723.
    writePhonebook(1);
  }
  ~EmulatedRasTest() override {
    // The service is destroyed first, while the window it posts to still exists; the window is
    // destroyed after.
    ras.reset();
    window->destroy();
  }

  bool pumpUntil(const std::function<bool()>& pred) { return test::pumpUntil(loop, pred, kWaitMs); }

  void writePhonebook(int strategy, const std::string& extra = "") {
    // The [Other] section has its own VpnStrategy=3. The "key missing" case dials port 1723, which
    // shows that value is not read for ZORADAD. A strategy of -1 leaves the key out, and extra
    // goes in just before PhoneNumber.
    std::string text = "[Other]\r\nVpnStrategy=3\r\n[ZORADAD]\r\nEncoding=1\r\nType=2\r\n";
    if (strategy >= 0) text += "VpnStrategy=" + std::to_string(strategy) + "\r\n";
    text += extra + "PhoneNumber=\r\n";
    test::writeFile(phonebook, text);
  }

  // Returns the immediate result of the dial and fills handle. Progress arrives later, as messages
  // that only run while the loop is pumped.
  std::uint32_t dial(const std::string& entry = "ZORADAD") {
    RasDialParams p;
    p.entryName = entry;
    p.phoneNumber = "198.18.1.1";
    p.userName = "demo";
    p.password = "demo123";
    return ras->dial(phonebook, p, window, handle);
  }

  // Plays the peer up to the accepted login.
  void answerHandshake(int peer, FrameReader& reader) {
    auto hello = receive(peer, reader);
    ASSERT_TRUE(hello && hello->type == FrameType::Hello);
    send(peer, dialwire::helloAckFrame());
    auto auth = receive(peer, reader);
    ASSERT_TRUE(auth && auth->type == FrameType::Auth);
    auto creds = dialwire::parseAuth(auth->payload);
    ASSERT_TRUE(creds);
    EXPECT_EQ(creds->user, "demo");
    EXPECT_EQ(creds->password, "demo123");
    // These are the addresses the connect test later reads back as the projection and in the link
    // config.
    send(peer, dialwire::acceptFrame(*dialwire::parseDottedQuad("198.19.0.10"),
                                     *dialwire::parseDottedQuad("198.19.0.1")));
  }

  void connect() {
    ASSERT_EQ(dial(), 0u);
    int peer = host->waitPeer();
    ASSERT_GE(peer, 0);
    answerHandshake(peer, reader);
    // The loop must be pumped here, because the states reach Progress only when it dispatches
    // them.
    ASSERT_TRUE(pumpUntil([&] { return progress.done(); }));
    ASSERT_EQ(progress.error, 0u);
  }

  // Reads what the service still sends until it closes the stream (bounded); by then a
  // dropped link has removed its interface and published its status.
  void waitClosed(int peer) {
    char buf[4096];
    pollfd p{peer, POLLIN, 0};
    // Stops on a poll time-out, end of stream or read error, so each wait lasts at most kWaitMs.
    while (::poll(&p, 1, kWaitMs) == 1 && ::read(peer, buf, sizeof buf) > 0) {
    }
  }

  test::TempDir dir;
  // Members start in declaration order: dir exists before phonebook names a file in it, and loop
  // exists before the window is built on it.
  std::string phonebook = dir.file("pb.dat");
  IconvCodePage codePage;
  ui::PlainLoop loop;
  // Taken while the fixture is built, on the thread that later pumps the loop.
  std::thread::id loopThread = std::this_thread::get_id();
  std::shared_ptr<DispatchedWindow> window;
  PairHost* host = nullptr;
  std::unique_ptr<EmulatedRas> ras;
  RasConnHandle handle = 0;
  Progress progress;
  // Shared by the handshake and the later receives, so bytes buffered during the handshake are not
  // lost. Cases reset it between dials.
  FrameReader reader;
};

// Each of these fails inside dial itself, before any stream is opened: host->dialled stays empty.
// A directory gives the same 621 as a missing file, and an empty name the same 623 as an unknown
// entry.
TEST_F(EmulatedRasTest, PhonebookProblemsFailTheDialAtOnce) {
  struct Case {
    const char* name;
    std::string phonebook;
    std::string entry;
    std::uint32_t code;
  };
  const Case cases[] = {
      {"no such file", dir.file("missing.pbk"), "ZORADAD", 621},
      {"a directory", dir.str(), "ZORADAD", 621},
      {"no such entry", phonebook, "VPN2", 623},
      {"empty entry name", phonebook, "", 623},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RasDialParams p;
    p.entryName = c.entry;
    p.phoneNumber = "198.18.1.1";
    // Reset so that a handle still 0 shows the failed dial did not write one.
    handle = 0;
    EXPECT_EQ(ras->dial(c.phonebook, p, window, handle), c.code);
    EXPECT_EQ(handle, 0u);
  }
  EXPECT_TRUE(host->dialled.empty());
}

TEST_F(EmulatedRasTest, VpnStrategyChoosesTheTunnelAndItsPort) {
  struct Case {
    const char* name;
    int strategy;  // -1: key missing
    const char* dialled;
  };
  // Strategies 1, 2, 0 and a missing key dial port 1723; strategies 3 and 4 dial 1701.
  const Case cases[] = {
      {"PPTP only", 1, "198.18.1.1:1723"}, {"PPTP first", 2, "198.18.1.1:1723"},
      {"L2TP only", 3, "198.18.1.1:1701"}, {"L2TP first", 4, "198.18.1.1:1701"},
      {"automatic", 0, "198.18.1.1:1723"}, {"key missing", -1, "198.18.1.1:1723"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writePhonebook(c.strategy);
    host->dialled.clear();
    progress = {};
    ASSERT_EQ(dial("zoradad"), 0u);  // entry names match without regard to case
    // Device connected (3) is posted once the stream is there.
    ASSERT_TRUE(pumpUntil([&] { return progress.states.size() >= 4; }));
    // front() is the first address the service dialled for this case.
    EXPECT_EQ(host->dialled.front(), c.dialled);
    // Each case hangs up, so the next dial starts with no connection open.
    EXPECT_EQ(ras->hangUp(handle), 0u);
  }
}

TEST_F(EmulatedRasTest, UnofferedStrategyFailsWith800AfterConnectDevice) {
  // With strategy 5, states 0 to 2 are posted and then the dial fails with 800, without opening
  // any stream.
  writePhonebook(5);  // SSTP only
  ASSERT_EQ(dial(), 0u);
  ASSERT_TRUE(pumpUntil([&] { return progress.error != 0; }));
  EXPECT_EQ(progress.states, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(progress.error, 800u);
  EXPECT_TRUE(host->dialled.empty());
}

TEST_F(EmulatedRasTest, ConnectPostsTheStatesInOrderAndProjectsTheAddresses) {
  // IpPrioritizeRemote=1 in the entry becomes defaultRoute in the link config checked below.
  writePhonebook(1, "IpPrioritizeRemote=1\r\n");
  connect();
  EXPECT_EQ(progress.states, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 14, 18, 8192}));
  std::string client, server;
  ASSERT_EQ(ras->getProjectionIp(handle, client, server), 0u);
  EXPECT_EQ(client, "198.19.0.10");
  EXPECT_EQ(server, "198.19.0.1");
  RasConnStatus status;
  ASSERT_EQ(ras->getConnectStatus(handle, status), 0u);
  EXPECT_EQ(status.state, 8192u);
  EXPECT_EQ(status.error, 0u);
  // The device name follows the tunnel; strategy 1 gives PPTP.
  EXPECT_EQ(status.deviceName, "WAN Miniport (PPTP) (emulated)");
  EXPECT_EQ(host->config.local, "198.19.0.10");
  EXPECT_EQ(host->config.peer, "198.19.0.1");
  EXPECT_EQ(host->config.carrier, "198.18.1.1");
  EXPECT_TRUE(host->config.defaultRoute);
  EXPECT_NE(host->config.description.find("emulated"), std::string::npos);
  EXPECT_EQ(ras->interfaceName(handle), "pair0");

  // Packets both ways.
  const std::string out(60, 'o'), in = std::string("\x45") + std::string(59, 'i');
  // A packet written to the device's far end leaves through the interface. The service must carry
  // it to the peer unchanged as a Data frame.
  send(host->device, out);
  auto data = receive(host->peer, reader);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->type, FrameType::Data);
  EXPECT_EQ(data->payload, out);
  // The reverse: a Data frame from the peer must come out of the device as one packet.
  send(host->peer, dialwire::dataFrame(in));
  pollfd p{host->device, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, kWaitMs), 1);
  char buf[2048];
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(::read(host->device, buf, sizeof buf))), in);

  // Hang-up: the peer hears goodbye, the interface is gone, the handle is no more.
  EXPECT_EQ(ras->hangUp(handle), 0u);
  // Checked right after hangUp returns, so hangUp has destroyed the interface by then.
  EXPECT_EQ(host->liveDevices, 0);
  auto bye = receive(host->peer, reader);
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye->type, FrameType::Bye);
  // Once hung up, the handle is unknown: both the status query and a second hang-up return 6.
  EXPECT_EQ(ras->getConnectStatus(handle, status), 6u);
  EXPECT_EQ(ras->hangUp(handle), 6u);
}

TEST_F(EmulatedRasTest, FailuresDuringTheDialGiveTheirCodes) {
  enum class Peer { Refuse, CloseAfterHello, Oversize, WrongVersion, Fail691, Fail5, Fail651, NoDevice };
  struct Case {
    const char* name;
    int strategy;
    Peer peer;
    std::uint32_t code;
  };
  // The same failure gives a code per tunnel. Refusal gives 800 with PPTP and 789 with L2TP, and a
  // lost handshake 619 or 789. A peer's fail code is kept only when it lies in the error range:
  // 651 and 691 pass through, while 5 becomes 619.
  const Case cases[] = {
      {"PPTP server unreachable", 1, Peer::Refuse, 800},
      {"L2TP server unreachable", 3, Peer::Refuse, 789},
      {"PPTP link lost in the handshake", 1, Peer::CloseAfterHello, 619},
      {"L2TP link lost in the handshake", 3, Peer::CloseAfterHello, 789},
      {"length past the cap", 1, Peer::Oversize, 619},
      {"another version", 1, Peer::WrongVersion, 619},
      {"credentials refused", 3, Peer::Fail691, 691},
      {"code outside the error range", 1, Peer::Fail5, 619},
      {"another code of the peer", 1, Peer::Fail651, 651},
      {"interface cannot be made", 1, Peer::NoDevice, 633},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writePhonebook(c.strategy);
    host->refuse = c.peer == Peer::Refuse;
    host->failDevice = c.peer == Peer::NoDevice;
    // peer, progress and reader are reset so nothing from the previous case is seen as this one's.
    host->peer = -1;
    progress = {};
    reader = {};
    ASSERT_EQ(dial(), 0u);
    // A refused dial has no stream, so there is no peer to play.
    if (c.peer != Peer::Refuse) {
      int peer = host->waitPeer();
      ASSERT_GE(peer, 0);
      auto hello = receive(peer, reader);
      ASSERT_TRUE(hello);
      switch (c.peer) {
        case Peer::CloseAfterHello:
          ::shutdown(peer, SHUT_WR);
          break;
        case Peer::Oversize:
          // A data header announcing the largest length, which the reader refuses from the header
          // alone.
          send(peer, std::string("\x06\xFF\xFF", 3));
          break;
        case Peer::WrongVersion:
          send(peer, dialwire::encodeFrame(FrameType::HelloAck, "\x02"));
          break;
        case Peer::Fail5:
          send(peer, dialwire::failFrame(5));
          break;
        case Peer::Fail651:
          send(peer, dialwire::failFrame(651));
          break;
        default:
          send(peer, dialwire::helloAckFrame());
          // Reads and drops the auth frame before answering it.
          receive(peer, reader);
          if (c.peer == Peer::Fail691) send(peer, dialwire::failFrame(691));
          // The login is accepted so the service goes on to bring up the interface, which
          // failDevice refuses.
          if (c.peer == Peer::NoDevice) send(peer, dialwire::acceptFrame(0x0A13C6u, 0x0113C6u));
      }
    }
    ASSERT_TRUE(pumpUntil([&] { return progress.error != 0; }));
    EXPECT_EQ(progress.error, c.code);
    RasConnStatus status;
    // After a failure the status can still be read, with the failing code and the state at which
    // it failed. The handle stays valid until it is hung up.
    ASSERT_EQ(ras->getConnectStatus(handle, status), 0u);
    EXPECT_EQ(status.error, c.code);
    EXPECT_EQ(status.state, progress.errorState);
    EXPECT_EQ(host->liveDevices, 0);
    std::string a, b;
    EXPECT_EQ(ras->getProjectionIp(handle, a, b), 730u);
    EXPECT_EQ(ras->hangUp(handle), 0u);
  }
}

TEST_F(EmulatedRasTest, ADroppedLinkReadsDisconnectedWithItsReason) {
  struct Case {
    const char* name;
    std::string fromPeer;  // empty: the peer closes the stream
    std::uint32_t code;
  };
  // A goodbye from the peer gives 629. A closed stream, a bad length and a handshake frame on a
  // live link all give 807.
  const Case cases[] = {
      {"goodbye from the peer", dialwire::byeFrame(), 629},
      {"stream closed", "", 807},
      {"length past the cap", std::string("\x06\x05\xDD", 3), 807},
      {"handshake frame on a live link", dialwire::helloAckFrame(), 807},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host->peer = -1;
    progress = {};
    reader = {};
    connect();
    const std::size_t posted = progress.states.size();
    if (c.fromPeer.empty()) {
      ::shutdown(host->peer, SHUT_WR);
    } else {
      send(host->peer, c.fromPeer);
    }
    // Waiting for the service to close the stream ensures the drop is complete before its status
    // is read.
    waitClosed(host->peer);
    RasConnStatus status;
    ASSERT_EQ(ras->getConnectStatus(handle, status), 0u);
    EXPECT_EQ(status.state, 8193u);
    EXPECT_EQ(status.error, c.code);
    EXPECT_EQ(host->liveDevices, 0);
    std::string a, b;
    EXPECT_EQ(ras->getProjectionIp(handle, a, b), 668u);
    // Runs anything still queued, so a state posted for the drop would show up in the count.
    loop.processMessages();
    EXPECT_EQ(progress.states.size(), posted);  // a drop is read from the status, not posted
    EXPECT_EQ(ras->hangUp(handle), 0u);
  }
}

TEST_F(EmulatedRasTest, HangUpDuringTheDialEndsItAndDropsQueuedProgress) {
  // The hang-up comes while the service waits for the hello ack. States up to 3 may already have
  // run; the queued rest and any error must never reach the window.
  ASSERT_EQ(dial(), 0u);
  ASSERT_GE(host->waitPeer(), 0);  // the peer stays silent
  EXPECT_EQ(ras->hangUp(handle), 0u);
  loop.processMessages();
  EXPECT_EQ(progress.error, 0u);
  for (auto s : progress.states) EXPECT_LE(s, 3u);
  EXPECT_EQ(host->liveDevices, 0);
}

TEST_F(EmulatedRasTest, AnswersForTheServicesLibraryAndItsFunctions) {
  struct Case {
    const char* name;
    bool loads;
  };
  const Case libraries[] = {{"RASAPI32.DLL", true}, {"rasapi32.dll", true},  {"RasApi32", true},
                            {"RNAPH.DLL", false},   {"KERNEL32.DLL", false}, {"", false}};
  // Names match without regard to case, and the extension may be left out. Three names load, so
  // the service holds three references.
  for (const auto& c : libraries) EXPECT_EQ(ras->loadLibrary(c.name) != 0, c.loads) << c.name;
  EXPECT_EQ(ras->libraryReferences(), 3);

  const LibraryHandle lib = ras->loadLibrary("RASAPI32.DLL");
  const Case functions[] = {
      {"RasDialA", true},
      {"RasHangUpA", true},
      {"RasGetConnectStatusA", true},
      {"RasGetErrorStringA", true},
      {"RasGetProjectionInfoA", true},
      {"RasEnumEntriesA", true},
      {"RasEnumConnectionsA", false},
      {"RasGetCountryInfoA", false},
      {"RasDialW", false},
      {"rasdiala", false},
  };
  // Only these exact, case-sensitive names with the A suffix are found, and an unknown library
  // handle finds nothing.
  for (const auto& c : functions) EXPECT_EQ(ras->hasFunction(lib, c.name), c.loads) << c.name;
  EXPECT_FALSE(ras->hasFunction(lib + 1, "RasDialA"));

  // Three earlier loads plus the one above make four references, so four frees reach 0. A further
  // free does not go below 0.
  for (int i = 0; i < 4; ++i) ras->freeLibrary(lib);
  EXPECT_EQ(ras->libraryReferences(), 0);
  EXPECT_FALSE(ras->hasFunction(lib, "RasDialA"));  // freed: nothing is found in it
  ras->freeLibrary(lib);                            // once more changes nothing
  EXPECT_EQ(ras->libraryReferences(), 0);
  EXPECT_TRUE(ras->emulated());
}

TEST_F(EmulatedRasTest, StatesRunOnTheLoopThreadAsTheDialEventMessage) {
  connect();
  EXPECT_EQ(progress.offThread, 0);
  EXPECT_EQ(progress.otherMessages, 0);
  EXPECT_EQ(ras->hangUp(handle), 0u);
}

TEST_F(EmulatedRasTest, AWindowThatIsGoneTakesNothing) {
  std::weak_ptr<MessageWindow> gone;
  {
    auto w = std::make_shared<DispatchedWindow>(
        loop, [](std::uint32_t, std::uintptr_t, std::intptr_t) { return std::intptr_t{0}; });
    gone = w;
  }
  RasDialParams p;
  p.entryName = "ZORADAD";
  p.phoneNumber = "198.18.1.1";
  handle = 0;
  // A window already gone is refused with 87 at once, and no handle is written.
  EXPECT_EQ(ras->dial(phonebook, p, gone, handle), 87u);
  EXPECT_EQ(handle, 0u);

  // Destroyed while the dial runs: the dial goes on, its messages run nowhere.
  ASSERT_EQ(dial(), 0u);
  int peer = host->waitPeer();
  ASSERT_GE(peer, 0);
  window->destroy();
  answerHandshake(peer, reader);
  RasConnStatus status;
  // The window is gone, so no message reports the connection; the connected state 8192 is read by
  // polling the status instead.
  ASSERT_TRUE(pumpUntil([&] { return ras->getConnectStatus(handle, status) == 0 && status.state == 8192; }));
  loop.processMessages();
  EXPECT_TRUE(progress.states.empty());  // none had run before the window went
  EXPECT_EQ(progress.error, 0u);
  EXPECT_EQ(ras->hangUp(handle), 0u);
}

TEST_F(EmulatedRasTest, TextCrossesInCodePage936) {
  // The phonebook path, the entry name and the credentials come as code page 936; the file
  // system and the peer get UTF-8.
  const std::string cnDir = dir.file("拨号");
  std::filesystem::create_directory(cnDir);
  const std::string cnBook = cnDir + "/pb.dat";
  test::writeFile(cnBook, codePage.toAnsi("[拨号连接]\r\nVpnStrategy=1\r\n"));

  RasDialParams p;
  p.phoneNumber = "198.18.1.1";
  p.entryName = codePage.toAnsi("拨号连接");
  p.userName = codePage.toAnsi("张三");
  p.password = codePage.toAnsi("密码");
  // The converted path's UTF-8 bytes name no file the service finds, so this fails with 621. The
  // service converts from code page 936 itself.
  EXPECT_EQ(ras->dial(cnBook, p, window, handle), 621u);  // UTF-8 bytes are not the path
  ASSERT_EQ(ras->dial(codePage.toAnsi(cnBook), p, window, handle), 0u);
  int peer = host->waitPeer();
  ASSERT_GE(peer, 0);
  auto hello = receive(peer, reader);
  ASSERT_TRUE(hello);
  send(peer, dialwire::helloAckFrame());
  auto auth = receive(peer, reader);
  ASSERT_TRUE(auth && auth->type == FrameType::Auth);
  auto creds = dialwire::parseAuth(auth->payload);
  ASSERT_TRUE(creds);
  EXPECT_EQ(creds->user, "张三");
  EXPECT_EQ(creds->password, "密码");
  EXPECT_EQ(ras->hangUp(handle), 0u);

  std::vector<std::string> names;
  // Entry names come back in code page 936, as the caller passes them in.
  ASSERT_EQ(ras->enumEntries(codePage.toAnsi(cnBook), 10, names), 0u);
  EXPECT_EQ(names, (std::vector<std::string>{codePage.toAnsi("拨号连接")}));
}

TEST_F(EmulatedRasTest, ErrorTextsAndEntryNames) {
  std::string text;
  // Codes with a text get one marked "(emulated dial-up service)", and 742's text holds its
  // number. Codes 6 and 8192 get no text and return 87.
  ASSERT_EQ(ras->getErrorString(691, text), 0u);
  EXPECT_NE(text.find("(emulated dial-up service)"), std::string::npos);
  ASSERT_EQ(ras->getErrorString(742, text), 0u);
  EXPECT_NE(text.find("742"), std::string::npos);
  EXPECT_EQ(ras->getErrorString(6, text), 87u);
  EXPECT_EQ(ras->getErrorString(8192, text), 87u);
  EXPECT_NE(ras->systemErrorMessage(6).find("(emulated dial-up service)"), std::string::npos);
  EXPECT_EQ(ras->systemErrorMessage(740), "");

  std::vector<std::string> names;
  ASSERT_EQ(ras->enumEntries(phonebook, 2, names), 0u);
  EXPECT_EQ(names, (std::vector<std::string>{"Other", "ZORADAD"}));
  // Room for one name while the book has two gives 603 and clears the list.
  EXPECT_EQ(ras->enumEntries(phonebook, 1, names), 603u);  // no room for both
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(ras->enumEntries(dir.file("none"), 2, names), 621u);
}

}  // namespace
}  // namespace vesk::platform::emulated
