#include "support/TestSupport.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "os/linux/IconvCodePage.h"
#include "ui/MessageLoop.h"

namespace vesk::test {

const platform::CodePage& cp936() {
  static const platform::IconvCodePage codePage;
  return codePage;
}

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (int i = 0; i < 100; ++i) {
    auto p = base / ("vesk-test-" + std::to_string(rd()));
    if (std::filesystem::create_directory(p)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("TempDir: cannot create a directory");
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string workDirIn(const std::string& temp) { return temp + "/vesk-" + std::to_string(::geteuid()); }

std::string binDir() { return VESK_BIN_DIR; }
std::string sourceDir() { return VESK_SOURCE_DIR; }

bool pumpUntil(ui::MessageLoop& loop, const std::function<bool()>& pred, int maxMs) {
  const std::int64_t deadline = loop.now() + maxMs;
  while (!pred()) {
    const std::int64_t left = deadline - loop.now();
    if (left <= 0) return false;
    loop.waitMessages(static_cast<int>(std::min<std::int64_t>(left, 100)));
  }
  return true;
}

int threadCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

}  // namespace vesk::test
