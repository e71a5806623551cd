#pragma once
// Saved user settings: section "userinfo" of veskuif.dat.
#include "common/AppState.h"

namespace vesk::platform {
class CodePage;
}

namespace vesk::common {

void LoadUserSettings(AppState& state, const platform::CodePage& codePage);
// Written owner-only and replaced atomically. False when the write failed (not reported).
bool SaveUserSettings(const AppState& state, const platform::CodePage& codePage);

}  // namespace vesk::common
