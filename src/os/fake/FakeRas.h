#pragma once
// A scripted dial-up service for tests. Each dial plays the script: at the given time after the
// dial the line takes the step's state (or error) and a dial-event message goes to the dialer's
// window. Time comes from the test's scheduler (the virtual loop's postDelayed), so a script of
// seconds plays in microseconds. All strings are 8-bit (code page 936), as at the real interface.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/Ras.h"

namespace vesk::platform::fake {

class FakeRas : public RasApi {
 public:
  // Runs fn after delayMs (on the UI thread). Without one, every step runs at the dial at once.
  using Scheduler = std::function<void(int delayMs, std::function<void()> fn)>;
  explicit FakeRas(Scheduler schedule = {});
  ~FakeRas() override;

  struct Step {
    int atMs = 0;             // after the dial
    std::uint32_t state = 0;  // RASCONNSTATE
    std::uint32_t error = 0;  // non-zero: the dial failed with it
    bool lineGone = false;    // afterwards the handle is invalid (status answers 6)
  };

  // ---- script ----
  std::vector<Step> script;        // played by every dial
  std::uint32_t dialRefusal = 0;   // non-zero: RasDial answers it at once; no messages follow
  bool handOutNoHandle = false;    // RasDial answers 0 without a handle (messages still come)
  std::uint32_t dialEventMessage;  // the message posted; rasDialEventMessage() by default
  int hangUpMs = 0;                // the line is gone this long after a hang-up; < 0: never
  std::uint32_t hangUpResult = 0;
  std::uint32_t statusAnswer = 0;  // non-zero: RasGetConnectStatus answers it for live lines
  std::string clientIp = "198.18.2.2";
  std::string serverIp = "198.18.2.1";
  std::uint32_t projectionResult = 0;
  std::map<std::uint32_t, std::string> errorTexts;             // RasGetErrorString; others answer 87
  std::map<std::uint32_t, std::string> systemTexts;            // FormatMessage
  std::map<std::string, std::vector<std::string>> phonebooks;  // path ("" = default) -> entries

  // ---- libraries ----
  bool libraryMissing = false;             // "RASAPI32.DLL" cannot be loaded
  bool extLibraryPresent = false;          // "RNAPH.DLL" can be loaded
  std::set<std::string> missingFunctions;  // names neither library exports

  // ---- what happened ----
  // "load:NAME", "free:NAME", "dial", "hangup:H", "status:H", "projection:H", "enum:PATH".
  std::vector<std::string> log;
  RasDialParams lastParams;
  std::string lastPhonebook;
  int statusCalls = 0;
  RasConnHandle lastHandle = 0;

  // Run when a line takes a state (report) and when it goes (cut, hang-up): a test brings the
  // link's interface up and down with them.
  std::function<void(RasConnHandle handle, std::uint32_t state, std::uint32_t error)> onState;
  std::function<void(RasConnHandle handle)> onGone;

  // ---- driving a line from a test ----
  // Posts a state report for a dial's line now (as the service would), and takes the state.
  void report(RasConnHandle handle, std::uint32_t state, std::uint32_t error = 0);
  // The line goes away (a drop): its handle becomes invalid.
  void cut(RasConnHandle handle);
  bool lineAlive(RasConnHandle handle) const;
  std::size_t loadedLibraries() const { return loaded_.size(); }

  LibraryHandle loadLibrary(const std::string& name) override;
  bool hasFunction(LibraryHandle library, const std::string& function) override;
  void freeLibrary(LibraryHandle library) override;
  std::uint32_t dial(const std::string& phonebook, const RasDialParams& params,
                     std::weak_ptr<MessageWindow> window, RasConnHandle& handle) override;
  std::uint32_t hangUp(RasConnHandle handle) override;
  std::uint32_t getConnectStatus(RasConnHandle handle, RasConnStatus& status) override;
  std::uint32_t getErrorString(std::uint32_t code, std::string& text) override;
  std::uint32_t getProjectionIp(RasConnHandle handle, std::string& clientIp, std::string& serverIp) override;
  std::uint32_t enumEntries(const std::string& phonebook, std::size_t maxEntries,
                            std::vector<std::string>& names) override;
  std::string systemErrorMessage(std::uint32_t code) override;
  bool emulated() const override { return true; }

 private:
  struct Line {
    std::uint32_t state = 0;
    std::uint32_t error = 0;
    bool gone = false;
    std::weak_ptr<MessageWindow> window;
  };
  void later(int delayMs, std::function<void()> fn);
  Scheduler schedule_;
  std::map<RasConnHandle, Line> lines_;
  RasConnHandle nextHandle_ = 0x100;
  std::map<LibraryHandle, std::string> loaded_;
  LibraryHandle nextLibrary_ = 0x10;
  // Scheduled steps may outlive the fake (a test ends before the script does).
  std::shared_ptr<FakeRas*> self_;
};

}  // namespace vesk::platform::fake
