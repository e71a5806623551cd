/*
 * Plays a scripted dial-up service. Each dial allocates a line, then replays the script's steps
 * through the scheduler; each step sets the line's state, runs onState, posts a dial-event message
 * to the dialer's window and may cut the line. Lines stay in lines_ once made; a cut only marks
 * them gone, after which hang-up, status and projection answer the invalid-handle code. Libraries
 * are faked by a table of handles to names. self_ lets steps that fire after the fake is destroyed
 * do nothing.
 */
#include "os/fake/FakeRas.h"

namespace vesk::platform::fake {

FakeRas::FakeRas(Scheduler schedule)
    : dialEventMessage(rasDialEventMessage()),
      schedule_(std::move(schedule)),
      self_(std::make_shared<FakeRas*>(this)) {}

// Scheduled closures share self_, so clearing the pointer here turns every pending step into a
// no-op.
FakeRas::~FakeRas() {
  *self_ = nullptr;
}

void FakeRas::later(int delayMs, std::function<void()> fn) {
  // Without a scheduler, every step runs inside the dial call, in script order, before dial
  // returns.
  if (!schedule_) {
    fn();
    return;
  }
  schedule_(delayMs, [self = self_, fn = std::move(fn)] {
    if (*self != nullptr) fn();
  });
}

LibraryHandle FakeRas::loadLibrary(const std::string& name) {
  log.push_back("load:" + name);
  // Every attempt is logged, failed ones included; handles count up from 0x10 and 0 means failure.
  bool present = (name == kRasLibrary && !libraryMissing) || (name == kRasExtLibrary && extLibraryPresent);
  if (!present) return 0;
  LibraryHandle h = nextLibrary_++;
  loaded_[h] = name;
  return h;
}

bool FakeRas::hasFunction(LibraryHandle library, const std::string& function) {
  // Any function not listed in missingFunctions counts as present in any loaded library.
  return loaded_.count(library) != 0 && missingFunctions.count(function) == 0;
}

void FakeRas::freeLibrary(LibraryHandle library) {
  auto it = loaded_.find(library);
  // A handle that is unknown or already freed logs "free:?".
  log.push_back("free:" + (it != loaded_.end() ? it->second : std::string("?")));
  if (it != loaded_.end()) loaded_.erase(it);
}

std::uint32_t FakeRas::dial(const std::string& phonebook, const RasDialParams& params,
                            std::weak_ptr<MessageWindow> window, RasConnHandle& handle) {
  log.push_back("dial");
  // Parameters are captured before the refusal check, so refused dials can be inspected too.
  lastParams = params;
  lastPhonebook = phonebook;
  if (dialRefusal != 0) return dialRefusal;
  RasConnHandle h = nextHandle_++;
  lines_[h].window = window;
  lastHandle = h;
  // With handOutNoHandle the caller gets 0, but the line still exists under h and the steps still
  // report to it.
  handle = handOutNoHandle ? 0 : h;
  for (const Step& step : script)
    later(step.atMs, [this, h, step] {
      report(h, step.state, step.error);
      if (step.lineGone) cut(h);
    });
  return 0;
}

void FakeRas::report(RasConnHandle handle, std::uint32_t state, std::uint32_t error) {
  auto it = lines_.find(handle);
  // Reports on unknown or gone lines are dropped, so steps after a cut have no effect.
  if (it == lines_.end() || it->second.gone) return;
  // The state is stored before onState, so a callback asking for the connection status sees the
  // new state.
  it->second.state = state;
  it->second.error = error;
  if (onState) onState(handle, state, error);
  if (auto w = it->second.window.lock()) {
    // A destroyed window takes nothing, as with PostMessage.
    (void)w->postMessage(dialEventMessage, state, static_cast<std::intptr_t>(error));
  }
}

void FakeRas::cut(RasConnHandle handle) {
  auto it = lines_.find(handle);
  // A line goes only once, so onGone runs at most once per line.
  if (it == lines_.end() || it->second.gone) return;
  it->second.gone = true;
  if (onGone) onGone(handle);
}

bool FakeRas::lineAlive(RasConnHandle handle) const {
  auto it = lines_.find(handle);
  return it != lines_.end() && !it->second.gone;
}

std::uint32_t FakeRas::hangUp(RasConnHandle handle) {
  log.push_back("hangup:" + std::to_string(handle));
  if (!lineAlive(handle)) return kRasErrorInvalidHandle;
  // hangUpMs 0 cuts now, a positive delay cuts later, and a negative one never cuts; each case
  // answers hangUpResult.
  if (hangUpMs == 0)
    cut(handle);
  else if (hangUpMs > 0)
    later(hangUpMs, [this, handle] { cut(handle); });
  return hangUpResult;
}

std::uint32_t FakeRas::getConnectStatus(RasConnHandle handle, RasConnStatus& status) {
  ++statusCalls;
  log.push_back("status:" + std::to_string(handle));
  // Counted and logged even for dead lines; statusAnswer only replaces answers for live ones.
  if (!lineAlive(handle)) return kRasErrorInvalidHandle;
  if (statusAnswer != 0) return statusAnswer;
  // The line exists, as lineAlive has just checked.
  const Line& line = lines_.at(handle);
  status.state = line.state;
  status.error = line.error;
  status.deviceType = "vpn";
  status.deviceName = "WAN Miniport";
  return 0;
}

std::uint32_t FakeRas::getErrorString(std::uint32_t code, std::string& text) {
  auto it = errorTexts.find(code);
  // text keeps its old contents on failure.
  if (it == errorTexts.end()) return kRasErrorInvalidParameter;
  text = it->second;
  return 0;
}

std::uint32_t FakeRas::getProjectionIp(RasConnHandle handle, std::string& client, std::string& server) {
  log.push_back("projection:" + std::to_string(handle));
  if (!lineAlive(handle)) return kRasErrorInvalidHandle;
  if (projectionResult != 0) return projectionResult;
  client = clientIp;
  server = serverIp;
  return 0;
}

std::uint32_t FakeRas::enumEntries(const std::string& phonebook, std::size_t maxEntries,
                                   std::vector<std::string>& names) {
  log.push_back("enum:" + phonebook);
  // names is cleared first, so an error leaves it empty. An unknown phonebook answers success with
  // no entries; with maxEntries 2, three entries answer kRasErrorBufferTooSmall.
  names.clear();
  auto it = phonebooks.find(phonebook);
  if (it == phonebooks.end()) return 0;
  if (it->second.size() > maxEntries) return kRasErrorBufferTooSmall;
  names = it->second;
  return 0;
}

std::string FakeRas::systemErrorMessage(std::uint32_t code) {
  auto it = systemTexts.find(code);
  // Unknown codes give an empty string.
  return it != systemTexts.end() ? it->second : std::string();
}

}  // namespace vesk::platform::fake
