#include "common/Settings.h"

#include "common/ProfileFile.h"
#include "platform/CodePage.h"

namespace vesk::common {
namespace {
constexpr const char* kSection = "userinfo";
}

void LoadUserSettings(AppState& state, const platform::CodePage& codePage) {
  ProfileFile file(state.UserInfoPath, codePage);
  state.LoginUser = codePage.narrow(file.readString(kSection, "username", ""));
  state.LoginPassword = codePage.narrow(file.readString(kSection, "password", ""));
  state.SaveInfo = file.readInteger(kSection, "saveinfo", 0) != 0;  // not a number: false
  state.SavedLine = file.readString(kSection, "line", "");
  state.SelectedServerName = file.readString(kSection, "servername", "");
  state.AccelMode = file.readString(kSection, "jsmode", "");
}

bool SaveUserSettings(const AppState& state, const platform::CodePage& codePage, platform::Files& files) {
  if (state.UserInfoPath.empty()) return false;
  // The file holds the password: owner-only, and one atomic replacement for all six keys so that
  // a crash leaves the old settings or the new ones, never half of them.
  ProfileFile file(state.UserInfoPath, codePage, ProfileOptions{.ownerOnly = true, .syncThrough = &files});
  file.beginBatch();
  bool ok = file.writeString(kSection, "username", state.LoginUser);
  ok = file.writeString(kSection, "password", state.LoginPassword) && ok;
  ok = file.writeString(kSection, "saveinfo", state.SaveInfo ? "1" : "0") && ok;
  ok = file.writeString(kSection, "line", state.SavedLine) && ok;
  ok = file.writeString(kSection, "servername", state.SelectedServerName) && ok;
  ok = file.writeString(kSection, "jsmode", state.AccelMode) && ok;
  return file.endBatch() && ok;
}

}  // namespace vesk::common
