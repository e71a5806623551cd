// The Linux platform backends, the emulations of what Linux lacks, and the test fakes.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>

#include "os/emulated/EmulatedRegistry.h"
#include "os/emulated/EmulatedServiceControl.h"
#include "os/fake/FakePlatform.h"
#include "os/linux/LinuxEnvironment.h"
#include "os/linux/LinuxPlatform.h"
#include "ras/TRAS.h"
#include "support/TestSupport.h"
#include "ui/Loops.h"

namespace vesk::platform {
namespace {

namespace fs = std::filesystem;
using emulated::EmulatedRegistry;
using emulated::EmulatedServiceControl;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Short alias for the root used by every registry test below.
constexpr auto HKLM = RegRoot::LocalMachine;

// --- pure helpers ---------------------------------------------------------------------------

TEST(CommandLineSplit, FollowsTheWindowsRules) {
  struct Case {
    std::string line;
    std::vector<std::string> args;
  };
  // These follow the Windows argument rules. Backslashes are literal unless they come before a
  // quote. 2n backslashes plus a quote give n backslashes, and the quote opens or closes a quoted
  // span. 2n+1 backslashes give n backslashes and a literal quote. Example: a\\"b c" gives a\,
  // then the quote opens a span that keeps the space, so the result is a\b c. An empty pair of
  // quotes gives an empty argument, while an empty line gives none.
  const Case cases[] = {
      {"", {}},
      {" \t a  b\t", {"a", "b"}},
      {R"("a b" c)", {"a b", "c"}},
      {R"(x"y z"w)", {"xy zw"}},
      {R"("" a)", {"", "a"}},
      {R"(a\"b)", {R"(a"b)"}},
      {R"(a\\"b c")", {R"(a\b c)"}},
      {R"(a\\\"b)", {R"(a\"b)"}},
      {R"(C:\dir\file.txt)", {R"(C:\dir\file.txt)"}},
      {R"("C:\dir\\" x)", {R"(C:\dir\)", "x"}},
      {R"("http://vesk.example/member.php?mod=register")", {"http://vesk.example/member.php?mod=register"}},
      {"--remote 198.18.0.1 1194 --auth-user-pass user.dat",
       {"--remote", "198.18.0.1", "1194", "--auth-user-pass", "user.dat"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitCommandLine(c.line), c.args) << c.line;
}

TEST(LinuxEnvironment, JoinPathPutsExactlyOneSeparator) {
  struct Case {
    const char* dir;
    const char* name;
    const char* joined;
  };
  // A trailing slash on dir and a leading slash on name collapse into one separator. An empty dir
  // returns name unchanged, and "/" joined with "x" gives "/x".
  const Case cases[] = {{"/tmp", "vesksv", "/tmp/vesksv"},
                        {"/tmp/", "vesksv", "/tmp/vesksv"},
                        {"/tmp", "/vesksv", "/tmp/vesksv"},
                        {"", "vesksv", "vesksv"},
                        {"/", "x", "/x"}};
  for (const auto& c : cases) EXPECT_EQ(joinPath(c.dir, c.name), c.joined) << c.dir << " " << c.name;
}

// --- environment ------------------------------------------------------------------------------

TEST(LinuxEnvironment, TempDirIsTempThenTmpdirThenSlashTmp) {
  test::EnvGuard guard{"temp", "TMPDIR"};
  struct Case {
    const char* temp;
    const char* tmpdir;
    const char* expected;
  };
  // "temp" wins when set, "TMPDIR" comes next, and "/tmp" is the fallback. A trailing slash is
  // removed, and an empty "temp" counts as unset. A nullptr in a case means the variable is unset.
  const Case cases[] = {{"/work/t1/", "/work/t2", "/work/t1"},
                        {nullptr, "/work/t2/", "/work/t2"},
                        {"", "/work/t2", "/work/t2"},
                        {nullptr, nullptr, "/tmp"}};
  // One environment object serves every case, so tempDir must read the variables at each call
  // rather than once at construction.
  LinuxEnvironment env;
  for (const auto& c : cases) {
    test::EnvGuard::set("temp", c.temp);
    test::EnvGuard::set("TMPDIR", c.tmpdir);
    EXPECT_EQ(env.tempDir(), c.expected) << (c.temp ? c.temp : "(unset)");
  }
}

TEST(LinuxEnvironment, ProgramDirIsTheProgramsDirectoryOrTheOverride) {
  LinuxEnvironment own;
  const std::string file = own.programFile();
  ASSERT_TRUE(fs::is_regular_file(file));
  // programDir ends with a separator, so programDir plus the file name gives back programFile
  // exactly.
  EXPECT_EQ(own.programDir() + fs::path(file).filename().string(), file);
  // The override directory comes back with exactly one trailing slash, whether or not it was
  // passed with one.
  EXPECT_EQ(LinuxEnvironment("/opt/vesk").programDir(), "/opt/vesk/");
  EXPECT_EQ(LinuxEnvironment("/opt/vesk/").programDir(), "/opt/vesk/");
  EXPECT_EQ(own.workingDir(), fs::current_path().string());
}

TEST(LinuxPlatform, BundleOffersTheServicesOfThisStage) {
  TempDir runtime, emulation;
  LinuxPlatformOptions options;
  options.runtimeDir = runtime.str();
  // Both directories point at temporary folders, so the bundle's emulated state stays inside this
  // test.
  options.emulationDir = emulation.str();
  auto bundle = makeLinuxPlatform(options);
  const Platform& p = bundle->view();
  for (const void* service : {static_cast<const void*>(p.env), static_cast<const void*>(p.codePage),
                              static_cast<const void*>(p.kernel), static_cast<const void*>(p.processes),
                              static_cast<const void*>(p.systemInfo)})
    EXPECT_NE(service, nullptr);
  // On Linux the registry and the service manager are present but emulated. Elevation follows an
  // effective uid of 0, and the process is never reported as WoW64.
  ASSERT_TRUE(p.registry && p.services);
  EXPECT_TRUE(p.registry->emulated());
  EXPECT_TRUE(p.services->emulated());
  EXPECT_EQ(p.systemInfo->elevated(), ::geteuid() == 0);
  EXPECT_FALSE(p.systemInfo->isWow64Process());
}

TEST(LinuxPlatform, TheDialerBindsTheEmulatedDialUpService) {
  TempDir runtime, emulation, temp;
  LinuxPlatformOptions options;
  options.runtimeDir = runtime.str();
  options.emulationDir = emulation.str();
  auto bundle = makeLinuxPlatform(options);
  const Platform& p = bundle->view();
  ASSERT_NE(p.ras, nullptr);
  EXPECT_TRUE(p.ras->emulated());

  ui::VirtualLoop loop;
  ras::TRAS dialer(p, loop);
  // Loading the API succeeds against the emulated service, while the extended API reports as not
  // loaded.
  EXPECT_TRUE(dialer.LoadRasApi());
  EXPECT_FALSE(dialer.RasExtApiLoaded());  // no extended library on this system
  // What the user would read: the service's own text, labelled.
  dialer.EntryName = "ZORADAD";
  dialer.setPhoneBookPath(temp.file("pb.dat"));  // not written
  // Dial returns the emulated service's error code. StatusStr carries that service's own text
  // together with its label.
  EXPECT_EQ(dialer.Dial(), 621u);
  EXPECT_NE(dialer.StatusStr.find("(emulated dial-up service)"), std::string::npos) << dialer.StatusStr;
}

// --- registry: the emulation and the fake share the semantics ---------------------------------

struct RegistryUnderTest {
  // dir is declared before registry, so it is destroyed after it and the emulated registry's
  // folder outlives the registry. The fake needs no folder, so dir stays null.
  std::unique_ptr<TempDir> dir;
  std::unique_ptr<Registry> registry;
};
using RegistryFactory = RegistryUnderTest (*)();

RegistryUnderTest emulatedRegistry() {
  auto dir = std::make_unique<TempDir>();
  auto registry = std::make_unique<EmulatedRegistry>(dir->str());
  return {std::move(dir), std::move(registry)};
}
RegistryUnderTest fakeRegistry() {
  return {nullptr, std::make_unique<fake::FakeRegistry>()};
}

struct RegistryKind {
  const char* name;
  RegistryFactory make;
};
// Every TEST_P body below runs once against each of these two kinds.
const RegistryKind kRegistries[] = {{"Emulated", &emulatedRegistry}, {"Fake", &fakeRegistry}};
// Shown in the test's name: the kind, never the factory's address.
void PrintTo(const RegistryKind& kind, std::ostream* os) {
  *os << kind.name;
}

class RegistrySemantics : public ::testing::TestWithParam<RegistryKind> {
 protected:
  // under_ is declared first, so it is built before reg_ binds to the registry it owns.
  RegistryUnderTest under_ = GetParam().make();
  Registry& reg_ = *under_.registry;
};

TEST_P(RegistrySemantics, NamesMatchWithoutCaseAndKeepTheirFirstSpelling) {
  auto key = reg_.openKey(HKLM, "SYSTEM\\CurrentControlSet\\Services\\IPSec", true);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->writeDword("AssumeUDPEncapsulationContextOnSendRule", 2), 0);
  EXPECT_EQ(key->writeString("Note", "x"), 0);
  // Leading and trailing backslashes and a different case still resolve to the same key. A write
  // through one handle is seen through the other.
  auto same = reg_.openKey(HKLM, "\\system\\currentcontrolset\\services\\IPSEC\\", false);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->readDword("assumeudpencapsulationcontextonsendrule"), 2u);
  EXPECT_EQ(same->writeDword("ASSUMEUDPENCAPSULATIONCONTEXTONSENDRULE", 1), 0);
  EXPECT_EQ(key->readDword("AssumeUDPEncapsulationContextOnSendRule"), 1u);
  // The value type matters: a DWORD cannot be read as a string, and a string cannot be read as a
  // DWORD. Subkey listings keep the spelling used when the key was first created.
  EXPECT_EQ(same->readString("AssumeUDPEncapsulationContextOnSendRule"), std::nullopt);  // no text
  EXPECT_EQ(same->readDword("Note"), std::nullopt);
  EXPECT_THAT(reg_.openKey(HKLM, "System\\CURRENTCONTROLSET\\services", false)->subkeyNames(),
              ::testing::Contains("IPSec"));
}

TEST_P(RegistrySemantics, SubkeysComeInCreationOrderAndDeletionIsHarmless) {
  for (const char* name : {"b", "a", "c"})
    ASSERT_TRUE(reg_.openKey(HKLM, std::string("Vesk\\") + name, true));
  auto parent = reg_.openKey(HKLM, "Vesk", false);
  ASSERT_TRUE(parent);
  // Subkeys are listed in creation order, not sorted.
  EXPECT_EQ(parent->subkeyNames(), (std::vector<std::string>{"b", "a", "c"}));

  auto a = reg_.openKey(HKLM, "Vesk\\a", false);
  ASSERT_EQ(a->writeDword("TcpAcKFrequency", 1), 0);
  EXPECT_EQ(a->deleteValue("tcpackfrequency"), 0);
  EXPECT_FALSE(a->valueExists("TcpAcKFrequency"));
  // Value deletion ignores case. Deleting a value a second time returns 2 instead of 0.
  EXPECT_EQ(a->deleteValue("TcpAcKFrequency"), 2);

  // deleteKey ignores case and returns false when the key is already gone. The parent's listing
  // drops the key.
  EXPECT_TRUE(reg_.deleteKey(HKLM, "VESK\\A"));
  EXPECT_FALSE(reg_.deleteKey(HKLM, "Vesk\\a"));
  EXPECT_EQ(parent->subkeyNames(), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(a->writeDword("x", 1), 1018);  // ERROR_KEY_DELETED through the old handle
  EXPECT_EQ(reg_.openKey(HKLM, "Vesk\\a", false), nullptr);
}

TEST_P(RegistrySemantics, ReadOnlyKeysRefuseWrites) {
  ASSERT_EQ(reg_.openKey(HKLM, "Vesk", true)->writeDword("V", 1), 0);
  // The fourth argument opens the key read-only. Writes and deletes then return 5 and leave the
  // stored value as it was.
  auto readOnly = reg_.openKey(HKLM, "Vesk", false, true);
  ASSERT_TRUE(readOnly);
  EXPECT_EQ(readOnly->writeDword("V", 2), 5);
  EXPECT_EQ(readOnly->writeString("S", "s"), 5);
  EXPECT_EQ(readOnly->deleteValue("V"), 5);
  EXPECT_EQ(readOnly->readDword("V"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Registry, RegistrySemantics, ::testing::ValuesIn(kRegistries),
                         [](const ::testing::TestParamInfo<RegistryKind>& param) {
                           // Names the instances after the kind, for example
                           // Registry/RegistrySemantics.X/Emulated.
                           return std::string(param.param.name);
                         });

TEST(EmulatedRegistry, PersistsAcrossInstancesAndKeepsLineBreaksInsideValues) {
  TempDir dir;
  EmulatedRegistry first(dir.str());
  auto key = first.openKey(HKLM, "Software\\Vesk", true);
  ASSERT_TRUE(key);
  // The string holds CR LF, a line that looks like a section header, text shaped like a typed
  // value, a percent sign and a semicolon. It must round-trip as one value without creating an
  // "Injected" key. The odd value name below must round-trip too.
  const std::string tricky = "one\r\n[HKLM\\Injected]\nx=dword:00000001 %41 ;";
  ASSERT_EQ(key->writeString("Text", tricky), 0);
  ASSERT_EQ(key->writeString("=[odd;name", "v"), 0);

  EmulatedRegistry second(dir.str());
  auto again = second.openKey(HKLM, "SOFTWARE\\VESK", false);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->readString("text"), tricky);
  EXPECT_EQ(again->readString("=[odd;name"), "v");
  EXPECT_EQ(second.openKey(HKLM, "Injected", false), nullptr);

  // A write of one instance reaches the other's open key.
  ASSERT_EQ(again->writeDword("Count", 3), 0);
  // The write went through the second instance, yet the first instance's open key reads it. An
  // open key therefore does not keep an old copy of values written elsewhere.
  EXPECT_EQ(key->readDword("count"), 3u);
}

TEST(EmulatedRegistry, AFreshRegistryHoldsTheKeysOfAWindowsMachine) {
  TempDir dir;
  EmulatedRegistry reg(dir.str());
  // The constructor creates registry.ini straight away.
  EXPECT_TRUE(fs::exists(dir.file("registry.ini")));

  std::vector<std::string> expected;
  // Expects one Interfaces subkey per network device in /sys/class/net except "lo", each named by
  // adapterGuidFor.
  for (const auto& entry : fs::directory_iterator("/sys/class/net"))
    if (entry.path().filename() != "lo")
      expected.push_back(emulated::adapterGuidFor(entry.path().filename().string()));
  auto interfaces =
      reg.openKey(HKLM, "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces", false);
  ASSERT_TRUE(interfaces);
  EXPECT_THAT(interfaces->subkeyNames(), ::testing::UnorderedElementsAreArray(expected));

  for (const auto& service : emulated::initialServiceNames()) {
    auto key = reg.openKey(HKLM, std::string(emulated::kServicesKey) + "\\" + service, false);
    ASSERT_TRUE(key) << service;
    EXPECT_EQ(key->readDword("Start"), 3u);
    // Every initial service starts out with Start 3 and Type 0x20.
    EXPECT_EQ(key->readDword("Type"), 0x20u);
  }
  // The generated GUID is braced, upper-case hex, grouped 8-4-4-4-12.
  EXPECT_THAT(emulated::adapterGuidFor("eth0"),
              ::testing::MatchesRegex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})"));
}

// --- service control manager ------------------------------------------------------------------

TEST(EmulatedServiceControl, StartsServicesForEveryProcessUntilTheMachineRestarts) {
  TempDir emulation, runtime;
  EmulatedRegistry reg(emulation.str());
  EmulatedServiceControl scm(reg, runtime.str());
  ASSERT_TRUE(scm.openManager());
  for (const auto& name : emulated::initialServiceNames())
    EXPECT_EQ(scm.queryState(name), ServiceState::Stopped) << name;

  EXPECT_TRUE(scm.changeStartType("RASMAN", ServiceStartType::Auto));
  // Setting Auto writes Start=2 into the service's registry key, found here without case.
  EXPECT_EQ(reg.openKey(HKLM, "system\\currentcontrolset\\services\\rasman", false)->readDword("Start"), 2u);
  EXPECT_TRUE(scm.start("RasMan"));
  // Service names ignore case, and starting a service that is already running returns false.
  EXPECT_FALSE(scm.start("rasman"));  // already running
  EXPECT_EQ(scm.queryState("rasman"), ServiceState::Running);
  EXPECT_EQ(scm.queryState("nsi"), ServiceState::Stopped);

  EmulatedRegistry otherReg(emulation.str());
  // Running states are kept in the runtime directory. A second manager over the same directory
  // sees RASMAN running, and a fresh directory stands for a restart, where everything is stopped
  // again.
  EXPECT_EQ(EmulatedServiceControl(otherReg, runtime.str()).queryState("RASMAN"), ServiceState::Running);
  TempDir afterRestart;
  EXPECT_EQ(EmulatedServiceControl(otherReg, afterRestart.str()).queryState("rasman"), ServiceState::Stopped);
}

TEST(EmulatedServiceControl, UnknownAndDisabledServicesDoNotStart) {
  TempDir emulation, runtime;
  EmulatedRegistry reg(emulation.str());
  EmulatedServiceControl scm(reg, runtime.str());
  // A key under the services path is not enough to count as a service: Tcpip and Tcpip\Parameters
  // exist in a fresh registry yet are refused, and so is the empty name.
  for (const char* name : {"NoSuchService", "Tcpip", "Tcpip\\Parameters", ""}) {
    EXPECT_FALSE(scm.serviceExists(name)) << name;
    EXPECT_FALSE(scm.changeStartType(name, ServiceStartType::Auto)) << name;
    EXPECT_FALSE(scm.start(name)) << name;
    EXPECT_EQ(scm.queryState(name), std::nullopt) << name;
  }
  ASSERT_TRUE(scm.changeStartType("Dhcp", ServiceStartType::Disabled));
  // A disabled service refuses to start and stays Stopped.
  EXPECT_FALSE(scm.start("Dhcp"));
  EXPECT_EQ(scm.queryState("Dhcp"), ServiceState::Stopped);
}

// --- fakes ------------------------------------------------------------------------------------

TEST(FakeRegistry, RefusedWritesAreCountedAndChangeNothing) {
  fake::FakeRegistry reg;
  auto key = reg.openKey(HKLM, "Vesk", true);
  ASSERT_EQ(key->writeDword("V", 1), 0);
  reg.failWrites = true;
  EXPECT_EQ(key->writeDword("V", 2), 5);
  EXPECT_EQ(key->deleteValue("V"), 5);
  EXPECT_EQ(key->readDword("V"), 1u);
  // The count is 2, for the two refused calls. The first write, accepted before failWrites was
  // set, is not counted.
  EXPECT_EQ(reg.writeCount, 2);
}

TEST(FakeServiceControl, StartIsPendingForTheScriptedQueriesThenRunning) {
  fake::FakeServiceControl scm;
  // The scripted entry is keyed in lower case, while the calls use "RasMan", so lookups ignore
  // case. Two queries report StartPending, and the third reports Running.
  scm.services["rasman"].pendingQueries = 2;
  EXPECT_TRUE(scm.changeStartType("RasMan", ServiceStartType::Auto));
  EXPECT_TRUE(scm.start("RasMan"));
  EXPECT_EQ(scm.queryState("RasMan"), ServiceState::StartPending);
  EXPECT_EQ(scm.queryState("RasMan"), ServiceState::StartPending);
  EXPECT_EQ(scm.queryState("RasMan"), ServiceState::Running);
  EXPECT_FALSE(scm.start("RasMan"));
  EXPECT_FALSE(scm.start("Missing"));
  EXPECT_EQ(scm.queryState("Missing"), std::nullopt);
  EXPECT_EQ(scm.services["rasman"].startType, ServiceStartType::Auto);
  // The log records every call under the name as passed, including the refused ones and those for
  // unknown services.
  EXPECT_EQ(scm.log,
            (std::vector<std::string>{"config:RasMan", "start:RasMan", "query:RasMan", "query:RasMan",
                                      "query:RasMan", "start:RasMan", "start:Missing", "query:Missing"}));
}

TEST(FakeProcesses, RecordsRequestsAndEndsProcessesAsScripted) {
  fake::FakeProcesses processes;
  // nextRunsForMs and nextExitCode apply to the next process started. A value of 0 means the
  // process runs until it is terminated.
  processes.nextRunsForMs = 250;
  processes.nextExitCode = 4;
  auto timed = processes.shellExecuteEx({.file = "openvpn.exe", .directory = "/ovpn"});
  processes.nextRunsForMs = 0;
  auto forever = processes.shellExecuteEx({.file = "tapinstall.exe"});
  ASSERT_TRUE(timed && forever);
  EXPECT_FALSE(timed->wait(100));
  EXPECT_FALSE(timed->wait(100));
  // Waits add up: 100 and 200 ms fall short of 250, and 300 ms reaches it. That is why waitedMs is
  // 300 below.
  EXPECT_TRUE(timed->wait(100));
  EXPECT_EQ(timed->exitCode(), 4);
  EXPECT_FALSE(forever->wait(60000));
  // Terminating with 0 sets that exit code.
  EXPECT_TRUE(forever->terminate(0));
  EXPECT_EQ(forever->exitCode(), 0);
  EXPECT_EQ(processes.started[0]->waitedMs, 300);

  processes.startSucceeds = false;
  EXPECT_EQ(processes.shellExecuteEx({.file = "x"}), nullptr);
  EXPECT_FALSE(processes.shellExecute({.file = "y"}));
  // Failed starts are still recorded, so both refused calls make four requests in all.
  ASSERT_EQ(processes.requests.size(), 4u);
  EXPECT_EQ(processes.requests[0].directory, "/ovpn");
}

TEST(FakeKernelObjects, MutexesAreHeldUntilClosedAndSectionsAreRealSharedMemory) {
  std::string shmName;
  {
    fake::FakeKernelObjects kernel;
    // Putting a name in heldMutexes stands for a mutex that another process holds.
    kernel.heldMutexes.insert("other");  // another instance runs
    EXPECT_TRUE(kernel.createNamedMutex("other").alreadyExisted);
    auto mine = kernel.createNamedMutex("zoradad");
    EXPECT_FALSE(mine.alreadyExisted);
    EXPECT_TRUE(kernel.createNamedMutex("zoradad").alreadyExisted);
    mine.handle->close();
    // Closing the handle releases the name, so creating it again reports it as new.
    EXPECT_FALSE(kernel.createNamedMutex("zoradad").alreadyExisted);

    auto a = kernel.openOrCreateSection("tmp.ruv", 51472);
    auto b = kernel.openOrCreateSection("tmp.ruv", 51472);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->size(), 51472u);
    a->data()[7] = 42;
    // Both handles for the same name map the same memory, so a byte written through a is read back
    // through b.
    EXPECT_EQ(b->data()[7], 42);
    // The shm_open name is the leading slash, the prefix and the section name.
    shmName = "/" + kernel.sectionPrefix + "tmp.ruv";
  }
  const int fd = ::shm_open(shmName.c_str(), O_RDONLY, 0);
  // Once kernel has been destroyed, the shared-memory object must no longer exist under that name.
  EXPECT_LT(fd, 0) << "section left behind";
  if (fd >= 0) ::close(fd);
}

}  // namespace
}  // namespace vesk::platform
