#include "common/TempFiles.h"

#include <filesystem>

namespace vesk::common {

void DeleteTempFiles(const AppState& state) {
  // Runs at exit: a file already gone or still locked is nothing to report.
  for (const std::string* path :
       {&state.PhonebookFile, &state.ServerStorePath, &state.RoutePath, &state.ConfigPath}) {
    if (path->empty()) continue;
    std::error_code ec;
    std::filesystem::remove(*path, ec);
  }
}

}  // namespace vesk::common
