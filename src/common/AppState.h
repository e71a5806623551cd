#pragma once
// Program-wide values of the shared unit: working paths, web addresses, credentials, account.
#include <string>

namespace vesk::common {

struct AccountInfo {
  std::string srvname;
  std::string expiration;
  std::string comblimit;
};

inline constexpr const char* kFreeAccount = "免费用户";
inline constexpr const char* kAppTitle = "VESK加速器 Ver:1.2";

struct AppState {
  // The working directory: the user's own directory inside the temporary directory (TEMP), set
  // once at start (AppContext::prepareWorkDir). Every working file is in it.
  std::string tempDir;
  // Working paths (set by init).
  std::string programDir;  // with trailing separator
  std::string UserInfoPath, ServerStorePath, ConfigPath, RoutePath, PhonebookFile;
  // From the configuration.
  std::string WebUrl, GonggaoUrl, GuanggaoUrl;
  // Saved settings (credentials held as text that survived the ANSI code page).
  std::string LoginUser, LoginPassword;
  bool SaveInfo = false;
  std::string SavedLine, SelectedServerName, AccelMode;
  AccountInfo accountInfo;
  bool UpdateRunning = false;
};

}  // namespace vesk::common
