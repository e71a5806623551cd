#include "app/LoginExchange.h"

#include "common/Config.h"

namespace vesk::app {

// The HTTP exchange arrives with the login work; until then no server can be reached.
bool ChkUser(AppContext& ctx, const std::string&, const std::string&, std::string& answer) {
  common::ProfileFile ini(ctx.state.ConfigPath, *ctx.platform.codePage);
  common::Config cfg(ini);
  if (cfg.loginServerCount() <= 0) return false;
  answer = kServerUnreachable;
  return false;
}

void ParseAccountInfo(const std::string&, common::AccountInfo& info) {
  info.comblimit = kNotObtained;
  info.srvname = kNotObtained;
  info.expiration = kNotObtained;
}

void ParseServerList(const std::string&, const std::string&, const platform::CodePage&) {}

}  // namespace vesk::app
