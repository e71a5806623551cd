/*
 * Writes one "[source] message" line to stderr under a process-wide mutex, so lines from different
 * threads do not interleave.
 */
#include "common/DebugLog.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vesk::common {

void debugLog(std::string_view message, std::string_view source) {
  // Evaluated once, on the first call: later changes to VESK_DEBUG are ignored.
  static const bool enabled = [] {
    const char* v = std::getenv("VESK_DEBUG");
    return v != nullptr && *v != '\0';
  }();
  if (!enabled) return;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fprintf(stderr, "[%.*s] %.*s\n", static_cast<int>(source.size()), source.data(),
               static_cast<int>(message.size()), message.data());
}

}  // namespace vesk::common
