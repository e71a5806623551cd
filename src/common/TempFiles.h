#pragma once
#include "common/AppState.h"

namespace vesk::common {

// Exit routine: deletes PhonebookFile, ServerStorePath, RoutePath, ConfigPath (failures ignored).
void DeleteTempFiles(const AppState& state);

}  // namespace vesk::common
