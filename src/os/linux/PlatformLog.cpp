/*
 * Forwards platform backend messages to the common debug log, tagged "vesk platform".
 */
#include "os/linux/PlatformLog.h"

#include "common/DebugLog.h"

namespace vesk::platform {

void platformLog(std::string_view message) {
  common::debugLog(message, "vesk platform");
}

}  // namespace vesk::platform
