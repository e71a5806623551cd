#pragma once
// Fakes of the platform services for tests. Files stay real (tests use temp dirs, and the file
// service is the Linux one); the code page is the real one.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/Platform.h"

namespace vesk::platform::fake {

class FakeEnvironment : public Environment {
 public:
  std::map<std::string, std::string> vars;  // "temp" set by the tests
  std::string programDirValue;              // with trailing separator
  std::string programFileValue;
  std::string workingDirValue;
  std::optional<std::string> get(const std::string& name) const override;
  std::string tempDir() const override;
  std::string programDir() const override { return programDirValue; }
  std::string programFile() const override { return programFileValue; }
  std::string workingDir() const override { return workingDirValue; }
  // From vars alone ("XDG_STATE_HOME", else "HOME" + "/.local/state"): empty unless a test
  // gives one, so no test keeps state in the real home.
  std::string stateHome() const override;
};

// Named mutexes live in heldMutexes, one set per instance (one machine); a test plays another
// running instance by putting the name there. Closing a handle that created a name removes it.
// Sections are real shared memory under a unique prefix, removed by the destructor.
class FakeKernelObjects : public KernelObjects {
 public:
  FakeKernelObjects();
  ~FakeKernelObjects() override;
  NamedMutexResult createNamedMutex(const std::string& name) override;
  std::unique_ptr<SharedSectionView> openOrCreateSection(const std::string& name, std::size_t size) override;
  std::set<std::string> heldMutexes;
  bool failSections = false;
  std::string sectionPrefix;  // unique per instance

 private:
  std::shared_ptr<std::set<std::string>*> alive_;  // handles outliving us release nothing
  std::set<std::string> createdSections_;
};

// Records every shell and process request; answers as scripted.
class FakeProcesses : public Processes {
 public:
  struct FakeProcess {
    long pid = 0;
    bool ended = false;
    int exitCode = -1;
    int runsForMs = 0;  // ends after being waited on this long (0: only when terminated)
    int waitedMs = 0;
    int exitCodeAtEnd = 0;        // exit code when it ends by itself
    int askedToEnd = 0;           // askToEnd calls
    bool endsWhenAsked = true;    // askToEnd ends it with exit code 0 (false: it ignores the request)
    std::function<void()> onEnd;  // runs when it ends (a test's client takes its link down)
    std::string image;            // imageName()
    std::uint64_t startTime = 0;  // startTime()
  };
  bool shellExecute(const ShellRequest& request) override;
  std::unique_ptr<ProcessHandle> shellExecuteEx(const ShellRequest& request) override;
  // Finds the process in `others` by id, and one started here by its pid; null once ended.
  std::unique_ptr<ProcessHandle> openProcess(long pid) override;
  std::vector<ShellRequest> requests;
  // Processes of the system that the program did not start (a test plays them).
  std::map<long, std::shared_ptr<FakeProcess>> others;
  bool startSucceeds = true;
  int nextRunsForMs = 0;
  int nextExitCode = 0;
  std::vector<std::shared_ptr<FakeProcess>> started;
  std::function<void(FakeProcess&)> onStart;  // runs for each process started
};

class FakeRegistry : public Registry {
 public:
  FakeRegistry();
  ~FakeRegistry() override;
  std::unique_ptr<RegistryKey> openKey(RegRoot root, const std::string& path, bool create,
                                       bool readOnly = false) override;
  bool deleteKey(RegRoot root, const std::string& path) override;
  bool emulated() const override { return true; }
  bool failWrites = false;  // every value write answers access denied
  int writeCount = 0;       // writeDword/writeString calls, refused ones included
  struct Tree;
  std::unique_ptr<Tree> tree;
};

class FakeServiceControl : public ServiceControl {
 public:
  struct Service {
    ServiceState state = ServiceState::Stopped;
    ServiceStartType startType = ServiceStartType::Demand;
    int pendingQueries = 0;  // queries answered StartPending after a start
  };
  bool openManager() override { return managerAvailable; }
  bool serviceExists(const std::string& name) override;
  bool changeStartType(const std::string& name, ServiceStartType type) override;
  bool start(const std::string& name) override;
  std::optional<ServiceState> queryState(const std::string& name) override;
  bool emulated() const override { return true; }
  bool managerAvailable = true;
  std::map<std::string, Service> services;  // keys in lower case
  std::vector<std::string> log;             // "start:name", "config:name", "query:name"
};

class FakeSystemInfo : public SystemInfo {
 public:
  bool wow64 = false;
  std::uint16_t arch = 9;
  bool isElevated = true;
  bool networkAdmin = true;
  std::string boot;  // bootId()
  bool isWow64Process() const override { return wow64; }
  std::uint16_t nativeArchitecture() const override { return arch; }
  bool elevated() const override { return isElevated; }
  bool canAdministerNetwork() const override { return networkAdmin; }
  std::string bootId() const override { return boot; }
};

// Requests to end the program, delivered by the test (deliver) through the watch's dispatcher.
class FakeSignals : public Signals {
 public:
  std::unique_ptr<SignalWatch> watch(Dispatcher& dispatcher, std::function<void(int)> onEndRequest) override;
  // As the system would: posted to the watch's dispatcher. False when no watch stands.
  bool deliver(int sig);
  bool watching() const { return dispatcher_ != nullptr; }

 private:
  friend class FakeSignalWatch;
  Dispatcher* dispatcher_ = nullptr;
  std::function<void(int)> fn_;
};

// Registered adapter instances in enumeration order (hardware id, instance id); install adds
// one with installedInstanceId, remove drops every instance of the id. Calls are logged as
// "install:", "remove:", "clear:" + hardware id; onClear lets a test change its tables then.
class FakeTapDriver : public TapDriver {
 public:
  bool install(const std::string& hardwareId) override;
  bool remove(const std::string& hardwareId) override;
  std::optional<std::string> findInstance(const std::string& hardwareId) override;
  bool clearAddresses(const std::string& hardwareId) override;
  std::vector<std::pair<std::string, std::string>> registered;
  std::string installedInstanceId = "{FAKE-TAP-0901}";
  bool installSucceeds = true;
  std::vector<std::string> log;
  std::function<void()> onClear;
};

class FakePlatform : public PlatformBundle {
 public:
  FakePlatform();
  ~FakePlatform() override;
  FakeEnvironment env;
  std::unique_ptr<CodePage> codePage;
  std::unique_ptr<Files> files;
  FakeKernelObjects kernel;
  FakeProcesses processes;
  FakeRegistry registry;
  FakeServiceControl services;
  FakeSystemInfo systemInfo;
  FakeTapDriver tap;
  FakeSignals endRequests;
};

}  // namespace vesk::platform::fake
