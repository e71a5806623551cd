#include "os/linux/PlatformLog.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vesk::platform {

void platformLog(std::string_view message) {
  static const bool enabled = [] {
    const char* v = std::getenv("VESK_DEBUG");
    return v != nullptr && *v != '\0';
  }();
  if (!enabled) return;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fprintf(stderr, "[vesk platform] %.*s\n", static_cast<int>(message.size()), message.data());
}

}  // namespace vesk::platform
