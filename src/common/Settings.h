#pragma once
// Saved user settings: section "userinfo" of veskuif.dat.
#include "common/AppState.h"

namespace vesk::platform {
class CodePage;
class Files;
}  // namespace vesk::platform

namespace vesk::common {

void LoadUserSettings(AppState& state, const platform::CodePage& codePage);
// Written owner-only and replaced atomically, synced to disk through files. False when the write
// failed (not reported).
bool SaveUserSettings(const AppState& state, const platform::CodePage& codePage, platform::Files& files);

}  // namespace vesk::common
