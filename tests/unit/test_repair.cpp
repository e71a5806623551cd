// The system repair routines: the two L2TP values, the services remote access depends on, and
// the TCP acknowledgement value around a connect. Against the emulated registry and service
// manager over a directory of the test's own, and their scripted fakes where a test must count
// writes, refuse them or keep a service starting; waits on the virtual loop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/Repair.h"
#include "os/emulated/EmulatedRegistry.h"
#include "os/emulated/EmulatedServiceControl.h"
#include "os/fake/FakePlatform.h"
#include "support/TestSupport.h"
#include "ui/Loops.h"

namespace vesk::common {
namespace {

using platform::RegRoot;
using platform::ServiceStartType;
using platform::ServiceState;
using ::testing::ElementsAreArray;

constexpr const char* kIpsec = "SYSTEM\\CurrentControlSet\\Services\\IPSec";
constexpr const char* kRasMan = "System\\CurrentControlSet\\Services\\RasMan\\Parameters";
constexpr const char* kInterfaces = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces";
constexpr const char* kUdpRule = "AssumeUDPEncapsulationContextOnSendRule";
constexpr const char* kAck = "TcpAcKFrequency";

std::optional<std::uint32_t> dword(platform::Registry& reg, const std::string& path, const char* name) {
  auto key = reg.openKey(RegRoot::LocalMachine, path, false, true);
  return key ? key->readDword(name) : std::nullopt;
}

void put(platform::Registry& reg, const std::string& path, const char* name,
         std::optional<std::uint32_t> value, const char* text = nullptr) {
  auto key = reg.openKey(RegRoot::LocalMachine, path, true);
  ASSERT_TRUE(key);
  if (value) key->writeDword(name, *value);
  if (text) key->writeString(name, text);
}

TEST(RepairRegistry, L2tpValuesAreWrittenOnlyWhenTheyDiffer) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> udpRule, prohibit;  // before; nullopt: absent
    const char* prohibitText;                        // or a text value of that name
    int writes;
  };
  const Case cases[] = {
      {"both absent", std::nullopt, std::nullopt, nullptr, 2},
      {"both right already", 2, 1, nullptr, 0},
      {"ProhibitIpSec 0", 2, 0, nullptr, 1},
      {"ProhibitIpSec as text", 2, std::nullopt, "1", 1},
      {"rule 1, ProhibitIpSec right", 1, 1, nullptr, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::fake::FakeRegistry reg;
    put(reg, kIpsec, kUdpRule, c.udpRule);
    put(reg, kRasMan, "ProhibitIpSec", c.prohibit, c.prohibitText);
    reg.writeCount = 0;
    FixL2tpIpsecRegistry(reg);
    EXPECT_EQ(reg.writeCount, c.writes);
    EXPECT_EQ(dword(reg, kIpsec, kUdpRule), 2u);
    EXPECT_EQ(dword(reg, kRasMan, "ProhibitIpSec"), 1u);
  }
}

TEST(RepairRegistry, RefusedWritesAreNotReported) {
  platform::fake::FakeRegistry reg;
  reg.failWrites = true;
  FixL2tpIpsecRegistry(reg);  // returns normally
  EXPECT_EQ(reg.writeCount, 2);
  EXPECT_EQ(dword(reg, kRasMan, "ProhibitIpSec"), std::nullopt);
}

// The emulated registry keeps its values in a file: the repair lands there, and a second repair
// leaves the file as it is (a write would replace it).
TEST(RepairRegistry, EmulatedRegistryFileIsRewrittenOnlyByTheFirstRepair) {
  test::TempDir dir;
  platform::emulated::EmulatedRegistry reg(dir.str());
  FixL2tpIpsecRegistry(reg);
  EXPECT_THAT(test::readFile(reg.filePath()), ::testing::HasSubstr("ProhibitIpSec"));
  struct stat before {};
  ASSERT_EQ(::stat(reg.filePath().c_str(), &before), 0);
  FixL2tpIpsecRegistry(reg);
  struct stat after {};
  ASSERT_EQ(::stat(reg.filePath().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  platform::emulated::EmulatedRegistry again(dir.str());  // as the next run reads it
  EXPECT_EQ(dword(again, kIpsec, kUdpRule), 2u);
  EXPECT_EQ(dword(again, kRasMan, "ProhibitIpSec"), 1u);
}

struct ServiceCase {
  const char* name;
  std::optional<platform::fake::FakeServiceControl::Service> service;  // nullopt: not installed
  bool managerAvailable;
  bool running;     // the result
  int waitedMs;     // virtual time spent
  int queries;      // status queries
  bool configured;  // set to automatic start
};
void PrintTo(const ServiceCase& c, std::ostream* os) {
  *os << c.name;
}  // stable test names

class EnableAndStart : public ::testing::TestWithParam<ServiceCase> {};

TEST_P(EnableAndStart, AsScripted) {
  const ServiceCase& c = GetParam();
  platform::fake::FakeServiceControl scm;
  scm.managerAvailable = c.managerAvailable;
  if (c.service) scm.services["rasman"] = *c.service;
  ui::VirtualLoop loop;
  const auto t0 = loop.now();
  EXPECT_EQ(EnableAndStartService(scm, "RasMan", loop, 30000), c.running);
  EXPECT_EQ(loop.now() - t0, c.waitedMs);
  EXPECT_EQ(std::count(scm.log.begin(), scm.log.end(), "query:RasMan"), c.queries);
  if (c.service) {
    EXPECT_EQ(scm.services["rasman"].startType == ServiceStartType::Auto, c.configured);
  }
}

using Svc = platform::fake::FakeServiceControl::Service;
INSTANTIATE_TEST_SUITE_P(
    Repair, EnableAndStart,
    ::testing::Values(
        ServiceCase{"RunningIsNotWaitedFor", Svc{ServiceState::Running, ServiceStartType::Demand, 0}, true,
                    true, 0, 1, true},
        ServiceCase{"StoppedIsStarted", Svc{ServiceState::Stopped, ServiceStartType::Demand, 0}, true, true,
                    0, 1, true},
        ServiceCase{"StartPendingIsPolledOnceASecond",
                    Svc{ServiceState::Stopped, ServiceStartType::Demand, 3}, true, true, 3000, 4, true},
        ServiceCase{"StartPendingEndsAtTheBound", Svc{ServiceState::Stopped, ServiceStartType::Demand, 1000},
                    true, false, 30000, 31, true},
        ServiceCase{"MissingIsSkipped", std::nullopt, true, false, 0, 0, false},
        ServiceCase{"NoManager", Svc{ServiceState::Stopped, ServiceStartType::Demand, 0}, false, false, 0, 0,
                    false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(RepairServices, EveryServiceInOrderAMissingOneSkippedAPendingOneWaitedFor) {
  platform::fake::FakePlatform fp;
  for (std::string name : kRasServices) {
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
    fp.services.services[name] = {};  // the fake keeps its names in lower case
  }
  fp.services.services.erase("sstpsvc");
  fp.services.services["rasman"].pendingQueries = 2;
  ui::VirtualLoop loop;
  RepairRasServices(fp.view(), loop);
  std::vector<std::string> configured, expected;
  for (const auto& entry : fp.services.log)
    if (entry.rfind("config:", 0) == 0) configured.push_back(entry.substr(7));
  for (const char* name : kRasServices)
    if (std::string(name) != "SstpSvc") expected.push_back(name);
  EXPECT_THAT(configured, ElementsAreArray(expected));  // every one there, in list order
  EXPECT_EQ(loop.now(), 2000);
  for (const auto& [name, s] : fp.services.services) {
    EXPECT_EQ(s.state, ServiceState::Running) << name;
    EXPECT_EQ(s.startType, ServiceStartType::Auto) << name;
  }
  EXPECT_EQ(dword(fp.registry, kRasMan, "ProhibitIpSec"), 1u);
}

// The emulated service manager serves the services of a fresh emulated registry: after the repair
// each runs with automatic start, and a second repair finds them running.
TEST(RepairServices, EmulatedServicesEndRunningWithAutomaticStart) {
  test::TempDir dir;
  platform::emulated::EmulatedRegistry reg(dir.str());
  platform::emulated::EmulatedServiceControl scm(reg, dir.str() + "/run");
  ui::VirtualLoop loop;
  for (const char* name : kRasServices) EXPECT_EQ(EnableAndStartService(scm, name, loop), true) << name;
  for (const char* name : kRasServices) {
    EXPECT_EQ(scm.queryState(name), ServiceState::Running) << name;
    EXPECT_EQ(dword(reg, std::string(platform::emulated::kServicesKey) + "\\" + name, "Start"), 2u) << name;
  }
  EXPECT_FALSE(EnableAndStartService(scm, "NoSuchService", loop));
  EXPECT_EQ(loop.now(), 0);
}

// Interface keys of a registry: "{A}" and "{C}" held the value before the program ran.
std::vector<std::string> interfaceKeys(platform::Registry& reg) {
  auto key = reg.openKey(RegRoot::LocalMachine, kInterfaces, false, true);
  return key ? key->subkeyNames() : std::vector<std::string>{};
}

TEST(RepairAckFrequency, OnEveryInterfaceDuringTheAttemptAndOnNoneAfter) {
  test::TempDir dir;
  platform::emulated::EmulatedRegistry reg(dir.str());
  for (const char* name : {"{A}", "{B}", "{C}"}) put(reg, std::string(kInterfaces) + "\\" + name, "Other", 5);
  put(reg, std::string(kInterfaces) + "\\{A}", kAck, 1);
  put(reg, std::string(kInterfaces) + "\\{C}", kAck, 7);
  const auto keys = interfaceKeys(reg);
  ASSERT_GE(keys.size(), 3u);  // and those of this machine's interfaces

  SetTcpAckFrequency(reg);
  for (const auto& k : keys) EXPECT_EQ(dword(reg, std::string(kInterfaces) + "\\" + k, kAck), 1u) << k;
  ClearTcpAckFrequency(reg);
  for (const auto& k : keys) {
    auto key = reg.openKey(RegRoot::LocalMachine, std::string(kInterfaces) + "\\" + k, false, true);
    ASSERT_TRUE(key) << k;
    EXPECT_FALSE(key->valueExists(kAck)) << k;
  }
  EXPECT_EQ(dword(reg, std::string(kInterfaces) + "\\{B}", "Other"), 5u);  // nothing else goes
  ClearTcpAckFrequency(reg);                                               // nothing there: no error
}

TEST(RepairAckFrequency, AWriteErrorIsRaisedAndTheOtherInterfacesAreSkipped) {
  platform::fake::FakeRegistry reg;
  for (const char* name : {"{A}", "{B}", "{C}"}) put(reg, std::string(kInterfaces) + "\\" + name, "Other", 5);
  reg.failWrites = true;
  reg.writeCount = 0;
  try {
    SetTcpAckFrequency(reg);
    ADD_FAILURE() << "no error raised";
  } catch (const RegistryWriteError& e) {
    EXPECT_STREQ(e.what(), "Failed to set data for 'TcpAcKFrequency'");
  }
  EXPECT_EQ(reg.writeCount, 1);
  EXPECT_NO_THROW(ClearTcpAckFrequency(reg));  // never raises
  for (const char* name : {"{A}", "{B}", "{C}"})
    EXPECT_EQ(dword(reg, std::string(kInterfaces) + "\\" + name, kAck), std::nullopt) << name;
}

}  // namespace
}  // namespace vesk::common
