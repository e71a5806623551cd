#include "openvpn/execwait.h"

#include "ui/ProcessWait.h"

namespace vesk::openvpn {

namespace {

constexpr std::uint16_t kArchAmd64 = 9;
constexpr std::uint16_t kArchIa64 = 6;

}  // namespace

bool ExecAndWait(platform::Processes& processes, ui::MessageLoop& loop, const std::string& file,
                 const std::string& folder, const std::string& parameters, int maxWaitMs, int stepMs) {
  auto process = processes.shellExecuteEx(
      {.file = file, .parameters = parameters, .directory = folder, .show = platform::ShowCommand::Hide});
  if (!process) return false;
  // The program was started: that is the answer, whether or not it ended within the wait.
  (void)ui::waitForProcessEnd(loop, *process, maxWaitMs, stepMs);
  return true;
}

bool IsWin64(const platform::SystemInfo& system, bool process64) {
  if (process64) return true;
  if (!system.isWow64Process()) return false;
  const std::uint16_t arch = system.nativeArchitecture();
  return arch == kArchAmd64 || arch == kArchIa64;
}

}  // namespace vesk::openvpn
