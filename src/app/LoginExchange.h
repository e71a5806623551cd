#pragma once
// The login exchange with the service and the parsing of its answer.
//
// The exchange is split so that its network part can run on a worker thread: PlanLogin reads the
// configuration (UI thread), ExchangeLogin talks to the servers holding values only (any thread),
// JudgeLogin decodes and judges the deciding answer (UI thread, it needs the code page).
// ChkUser does all three in a row.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/AppContext.h"
#include "common/AppState.h"
#include "common/Config.h"
#include "common/ServerStore.h"
#include "net/Http.h"
#include "platform/CodePage.h"

namespace vesk::app {

inline constexpr const char* kServerUnreachable = "访问服务器失败！";
inline constexpr const char* kNotObtained = "未能获取";
inline constexpr int kLoginConnectTimeoutMs = 14000;
inline constexpr int kLoginReadTimeoutMs = 360000;
// One attempt in all: the connect and read time-outs above plus 46 s for the answer itself, so a
// server that thinks for the whole read time-out is still heard, and one that trickles is not
// waited for without end.
inline constexpr int kLoginTotalTimeoutMs = 420000;
// The answer carries the whole server list; past this it is no answer of the service's.
inline constexpr std::int64_t kLoginMaxAnswerBytes = std::int64_t{64} << 20;

struct LoginPlan {
  std::vector<std::string> urls;  // one per configured server, in the order they are tried
  std::string body;               // the form body
  net::HttpOptions http;          // the settings of every attempt (set cancel to stop it)
};

// The deciding answer: the first one with status 200. Raw, so that decoding can wait for a thread
// that owns the code page.
struct LoginReply {
  bool answered = false;  // false: no server answered 200
  std::string body;
  std::string charset;
  std::size_t server = 0;  // 1-based index of the server that answered
};

// "username=…&password=…", each value form-encoded from its UTF-8 bytes.
std::string LoginFormBody(const std::string& user, const std::string& password);
// Servers 1 .. LoginServerCount with "{LoginServer}" of LoginUrl replaced; no server when the
// count is 0 or less.
LoginPlan PlanLogin(const common::Config& cfg, const std::string& user, const std::string& password);
// Tries the servers in order until one answers status 200 (accepting or refusing: either ends it).
LoginReply ExchangeLogin(const LoginPlan& plan);
// answer := the decoded text of the reply, or kServerUnreachable without one. True when the text
// is an accepted login.
bool JudgeLogin(const LoginReply& reply, const platform::CodePage& codePage, std::string& answer);
// "yes" as characters 5 to 7 (counted in characters, not bytes).
bool IsAcceptedAnswer(std::string_view text);

// True only for an accepted login; answer: the server's text, kServerUnreachable when no server
// answered, unchanged when no login server is configured. Blocks the calling thread.
bool ChkUser(AppContext& ctx, const std::string& user, const std::string& password, std::string& answer);

// The program's login client: PlanLogin at begin (the configuration as it is then), ExchangeLogin
// as the attempt's exchange (cancel wakes its request), JudgeLogin as its verdict.
class ServiceLoginClient : public LoginClient {
 public:
  explicit ServiceLoginClient(AppContext& ctx) : ctx_(ctx) {}
  std::unique_ptr<LoginAttempt> begin(const std::string& user, const std::string& password) override;

 private:
  AppContext& ctx_;
};

// The value of field `name` in text (common/ServerStore.h).
using common::ExtractField;
void ParseAccountInfo(const std::string& answer, common::AccountInfo& info);
// Adds every server record of an accepted answer to the server store at storePath
// (common::WriteServerStore; docs/login.md lists the records that are skipped and the values that
// are left out).
void ParseServerList(const std::string& answer, const std::string& storePath,
                     const platform::CodePage& codePage);

}  // namespace vesk::app
