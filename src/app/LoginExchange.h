#pragma once
// The login exchange with the service and the parsing of its answer.
#include <string>

#include "app/AppContext.h"
#include "common/AppState.h"
#include "platform/CodePage.h"

namespace vesk::app {

inline constexpr const char* kServerUnreachable = "访问服务器失败！";
inline constexpr const char* kNotObtained = "未能获取";

// True only for an accepted login; answer: the server's text, kServerUnreachable when no server
// answered, unchanged when no login server is configured.
bool ChkUser(AppContext& ctx, const std::string& user, const std::string& password, std::string& answer);
void ParseAccountInfo(const std::string& answer, common::AccountInfo& info);
void ParseServerList(const std::string& answer, const std::string& storePath,
                     const platform::CodePage& codePage);

}  // namespace vesk::app
