/*
 * Implements the platform fakes that tests script through public fields and inspect afterwards;
 * the service, TAP and process fakes record each request before they answer. Named-mutex handles
 * reach back into FakeKernelObjects::heldMutexes through a weak pointer. Process handles share one
 * FakeProcess record with the lists in FakeProcesses, so what a handle does shows in the test's
 * view. Signals are never delivered directly; they are posted to the dispatcher of the current
 * watch. FakePlatform points its view at each of its members.
 */
#include "os/fake/FakePlatform.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "common/Text.h"
#include "os/emulated/RegistryTree.h"
#include "os/linux/IconvCodePage.h"
#include "os/linux/LinuxFiles.h"
#include "os/linux/LinuxKernelObjects.h"

namespace vesk::platform::fake {

namespace {

// Releases its name from the owner's held set on close or destruction. A handle that outlives its
// FakeKernelObjects finds the weak pointer expired and does nothing.
class FakeMutexHandle : public NamedMutexHandle {
 public:
  FakeMutexHandle(std::weak_ptr<std::set<std::string>*> held, std::string name)
      : held_(std::move(held)), name_(std::move(name)) {}
  ~FakeMutexHandle() override { close(); }
  void close() override {
    // Clearing the name below makes a second close, or the destructor after an explicit close, do
    // nothing.
    if (name_.empty()) return;
    if (auto set = held_.lock()) (*set)->erase(name_);
    name_.clear();
  }

 private:
  std::weak_ptr<std::set<std::string>*> held_;
  std::string name_;  // empty: holds nothing
};

class FakeProcessHandle : public ProcessHandle {
 public:
  explicit FakeProcessHandle(std::shared_ptr<FakeProcesses::FakeProcess> p) : p_(std::move(p)) {}
  // Waiting only advances the process's virtual clock. For example, with runsForMs 500, two waits
  // of 200 bring waitedMs to 400 and return false; a third brings it to 600 and ends the process
  // with exitCodeAtEnd.
  bool wait(int timeoutMs) override {
    if (p_->ended) return true;
    if (timeoutMs < 0) {
      // INFINITE on a process scripted never to end would hang the test: answer "still running".
      if (p_->runsForMs <= 0) return false;
      // An infinite wait on a process with a running time jumps the clock to that time, so the
      // check below always ends it.
      p_->waitedMs = std::max(p_->waitedMs, p_->runsForMs);
    } else {
      p_->waitedMs += timeoutMs;
    }
    if (p_->runsForMs > 0 && p_->waitedMs >= p_->runsForMs) end(p_->exitCodeAtEnd);
    return p_->ended;
  }
  bool terminate(int exitCode) override {
    if (p_->ended) return false;
    end(exitCode);
    return true;
  }
  // Returns true even when endsWhenAsked is false and the process keeps running; askedToEnd counts
  // every call made while it runs.
  bool askToEnd() override {
    if (p_->ended) return false;
    ++p_->askedToEnd;
    if (p_->endsWhenAsked) end(0);
    return true;
  }
  // Gives -1 while the process runs, as FakeProcess::exitCode starts out.
  int exitCode() const override { return p_->ended ? p_->exitCode : -1; }
  long pid() const override { return p_->pid; }
  std::string imageName() const override { return p_->image; }
  std::uint64_t startTime() const override { return p_->startTime; }

 private:
  // The state is set before onEnd runs, so the callback already sees the process as ended with its
  // exit code.
  void end(int exitCode) {
    p_->ended = true;
    p_->exitCode = exitCode;
    if (p_->onEnd) p_->onEnd();
  }
  std::shared_ptr<FakeProcesses::FakeProcess> p_;
};

}  // namespace

// --- environment ------------------------------------------------------------------------------

std::optional<std::string> FakeEnvironment::get(const std::string& name) const {
  // Variable names do not depend on case on Windows ("temp" is TEMP).
  for (const auto& [key, value] : vars)
    if (common::equalsNoCase(key, name)) return value;
  // When several keys differ only in case, the first in the map's byte order wins, so "TEMP" is
  // found before "temp".
  return std::nullopt;
}

std::string FakeEnvironment::tempDir() const {
  // "/tmp" is used only when no variable named temp exists in any letter case.
  return get("temp").value_or("/tmp");
}

std::string FakeEnvironment::stateHome() const {
  if (auto xdg = get("XDG_STATE_HOME")) return *xdg;
  // For example, HOME=/h with no XDG_STATE_HOME gives "/h/.local/state".
  if (auto home = get("HOME")) return *home + "/.local/state";
  return {};
}

// --- kernel objects ---------------------------------------------------------------------------

FakeKernelObjects::FakeKernelObjects() : alive_(std::make_shared<std::set<std::string>*>(&heldMutexes)) {
  // The pid keeps names apart across test processes, and the counter keeps them apart between
  // instances in one process.
  static std::atomic<int> counter{0};
  sectionPrefix = "vesk-fake-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-";
}

FakeKernelObjects::~FakeKernelObjects() {
  // Only the names whose mapping succeeded are recorded, so each is unlinked once however often it
  // was opened.
  for (const auto& name : createdSections_) ::shm_unlink(name.c_str());
}

NamedMutexResult FakeKernelObjects::createNamedMutex(const std::string& name) {
  NamedMutexResult result;
  // An empty name is never recorded, so unnamed mutexes never report that they already existed.
  if (!name.empty() && heldMutexes.count(name) != 0) {
    result.alreadyExisted = true;
    // The second opener gets a handle holding no name, so closing it cannot release the first
    // holder's name.
    result.handle = std::make_unique<FakeMutexHandle>(alive_, std::string());
    return result;
  }
  if (!name.empty()) heldMutexes.insert(name);
  result.handle = std::make_unique<FakeMutexHandle>(alive_, name);
  return result;
}

std::unique_ptr<SharedSectionView> FakeKernelObjects::openOrCreateSection(const std::string& name,
                                                                          std::size_t size) {
  if (failSections) return nullptr;
  std::string shmName = "/" + sectionPrefix;
  // Each '/' becomes '_' so the section name stays one component after the leading '/';
  // "Local/Foo" gives "/" + prefix + "Local_Foo".
  for (char c : name) shmName += c == '/' ? '_' : c;
  auto view = mapSharedMemory(shmName, size);
  if (view) createdSections_.insert(shmName);
  return view;
}

// --- processes --------------------------------------------------------------------------------

bool FakeProcesses::shellExecute(const ShellRequest& request) {
  // Recorded even when the start is scripted to fail.
  requests.push_back(request);
  return startSucceeds;
}

std::unique_ptr<ProcessHandle> FakeProcesses::shellExecuteEx(const ShellRequest& request) {
  requests.push_back(request);
  if (!startSucceeds) return nullptr;
  auto p = std::make_shared<FakeProcess>();
  // The first started process gets pid 1000 and the next 1001; refused starts are never added to
  // started, so they use up no pid.
  p->pid = 1000 + static_cast<long>(started.size());
  p->runsForMs = nextRunsForMs;
  p->exitCodeAtEnd = nextExitCode;
  started.push_back(p);
  // onStart runs after the record is listed and before the handle exists, so a test can set its
  // running time, image or onEnd for this process.
  if (onStart) onStart(*p);
  return std::make_unique<FakeProcessHandle>(p);
}

std::unique_ptr<ProcessHandle> FakeProcesses::openProcess(long pid) {
  std::shared_ptr<FakeProcess> p;
  if (auto it = others.find(pid); it != others.end()) p = it->second;
  // A pid in started overrides an entry in others with the same id.
  for (const auto& s : started)
    if (s->pid == pid) p = s;
  if (!p || p->ended) return nullptr;
  return std::make_unique<FakeProcessHandle>(p);
}

// --- service control manager ------------------------------------------------------------------

bool FakeServiceControl::serviceExists(const std::string& name) {
  // Only lower-case keys can match, since the name is lowered before the lookup.
  return services.count(common::lowerAscii(name)) != 0;
}

bool FakeServiceControl::changeStartType(const std::string& name, ServiceStartType type) {
  // Logged with the caller's spelling, even for unknown services.
  log.push_back("config:" + name);
  auto it = services.find(common::lowerAscii(name));
  if (it == services.end()) return false;
  it->second.startType = type;
  return true;
}

bool FakeServiceControl::start(const std::string& name) {
  log.push_back("start:" + name);
  auto it = services.find(common::lowerAscii(name));
  if (it == services.end()) return false;
  Service& s = it->second;
  // Starting a running or start-pending service fails, as does starting a disabled one.
  if (s.state != ServiceState::Stopped || s.startType == ServiceStartType::Disabled) return false;
  s.state = s.pendingQueries > 0 ? ServiceState::StartPending : ServiceState::Running;
  return true;
}

std::optional<ServiceState> FakeServiceControl::queryState(const std::string& name) {
  log.push_back("query:" + name);
  auto it = services.find(common::lowerAscii(name));
  if (it == services.end()) return std::nullopt;
  Service& s = it->second;
  // With pendingQueries 2, the two queries after start answer StartPending and the third moves the
  // service to Running. The count is used up, so a later restart goes straight to Running.
  if (s.state == ServiceState::StartPending) {
    if (s.pendingQueries > 0) {
      --s.pendingQueries;
      return ServiceState::StartPending;
    }
    s.state = ServiceState::Running;
  }
  return s.state;
}

// --- TAP driver -------------------------------------------------------------------------------

bool FakeTapDriver::install(const std::string& hardwareId) {
  log.push_back("install:" + hardwareId);
  if (!installSucceeds) return false;
  // A hardware id that already has an instance gets no second entry, and the call still succeeds.
  if (!findInstance(hardwareId)) registered.emplace_back(hardwareId, installedInstanceId);
  return true;
}

bool FakeTapDriver::remove(const std::string& hardwareId) {
  log.push_back("remove:" + hardwareId);
  // Succeeds even when the id had no instance.
  std::erase_if(registered, [&](const auto& r) { return r.first == hardwareId; });
  return true;
}

std::optional<std::string> FakeTapDriver::findInstance(const std::string& hardwareId) {
  for (const auto& [id, instance] : registered)
    if (id == hardwareId) return instance;  // exact: letter case counts
  return std::nullopt;
}

bool FakeTapDriver::clearAddresses(const std::string& hardwareId) {
  log.push_back("clear:" + hardwareId);
  // onClear runs before the lookup, so a test can add or drop an instance there and change the
  // answer.
  if (onClear) onClear();
  return findInstance(hardwareId).has_value();
}

// --- signals --------------------------------------------------------------------------------

class FakeSignalWatch : public SignalWatch {
 public:
  explicit FakeSignalWatch(FakeSignals& owner) : owner_(owner) {}
  // Dropping the watch stops delivery: watching() turns false and deliver answers false. The watch
  // holds a reference to its FakeSignals, which must outlive it.
  ~FakeSignalWatch() override {
    owner_.dispatcher_ = nullptr;
    owner_.fn_ = nullptr;
  }

 private:
  FakeSignals& owner_;
};

std::unique_ptr<SignalWatch> FakeSignals::watch(Dispatcher& dispatcher,
                                                std::function<void(int)> onEndRequest) {
  // A new watch replaces the earlier dispatcher and callback.
  dispatcher_ = &dispatcher;
  fn_ = std::move(onEndRequest);
  return std::make_unique<FakeSignalWatch>(*this);
}

bool FakeSignals::deliver(int sig) {
  if (!dispatcher_) return false;
  // The callback is copied into the task, so it still runs if the watch is dropped before the
  // dispatcher gets to the task.
  dispatcher_->post([fn = fn_, sig] { fn(sig); });
  return true;
}

// --- the bundle -------------------------------------------------------------------------------

FakePlatform::FakePlatform()
    : codePage(std::make_unique<IconvCodePage>()), files(std::make_unique<LinuxFiles>()) {
  // The view holds pointers into this object's members, valid only while this FakePlatform lives.
  view_.env = &env;
  view_.files = files.get();
  view_.codePage = codePage.get();
  view_.kernel = &kernel;
  view_.processes = &processes;
  view_.registry = &registry;
  view_.services = &services;
  view_.systemInfo = &systemInfo;
  view_.tap = &tap;
  view_.endRequests = &endRequests;
}

FakePlatform::~FakePlatform() = default;

}  // namespace vesk::platform::fake
