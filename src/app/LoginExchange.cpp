#include "app/LoginExchange.h"

#include <string>
#include <string_view>
#include <utility>

#include "common/ProfileFile.h"
#include "common/ServerStore.h"

namespace vesk::app {

namespace {

bool isContinuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Byte offset after the first n characters of UTF-8 text (the end when it has fewer).
std::size_t afterChars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) {
    ++i;
    while (i < s.size() && isContinuation(s[i])) ++i;
  }
  return i;
}

}  // namespace

// ---- the exchange ----

std::string LoginFormBody(const std::string& user, const std::string& password) {
  return "username=" + net::formEncode(user) + "&password=" + net::formEncode(password);
}

LoginPlan PlanLogin(const common::Config& cfg, const std::string& user, const std::string& password) {
  LoginPlan plan;
  long long n = cfg.loginServerCount();  // bounded by the configuration reader
  std::string urlTemplate = cfg.loginUrl();
  for (long long i = 1; i <= n; ++i)
    plan.urls.push_back(common::replaceAll(urlTemplate, "{LoginServer}", cfg.loginServer(i)));
  plan.body = LoginFormBody(user, password);
  plan.http.connectTimeoutMs = kLoginConnectTimeoutMs;
  plan.http.readTimeoutMs = kLoginReadTimeoutMs;
  plan.http.totalTimeoutMs = kLoginTotalTimeoutMs;
  plan.http.maxBodyBytes = kLoginMaxAnswerBytes;
  plan.http.version = net::HttpVersion::Http10;
  return plan;
}

LoginReply ExchangeLogin(const LoginPlan& plan) {
  LoginReply reply;
  for (std::size_t i = 0; i < plan.urls.size(); ++i) {
    if (plan.http.cancel && plan.http.cancel->cancelled()) break;
    // A fresh client per attempt; a failed or non-200 attempt passes on to the next server.
    net::HttpClient client(plan.http);
    net::HttpResult r = client.postForm(plan.urls[i], plan.body);
    if (!r.ok || r.status != 200) continue;
    reply.answered = true;
    reply.body = std::move(r.body);
    reply.charset = std::move(r.charset);
    reply.server = i + 1;
    break;  // accepted or refused: the first server that answers decides
  }
  return reply;
}

bool IsAcceptedAnswer(std::string_view text) {
  return text.substr(afterChars(text, 4)).substr(0, 3) == "yes";
}

bool JudgeLogin(const LoginReply& reply, const platform::CodePage& codePage, std::string& answer) {
  if (!reply.answered) {
    answer = kServerUnreachable;
    return false;
  }
  answer = net::decodeText(reply.body, reply.charset, codePage);
  return IsAcceptedAnswer(answer);
}

bool ChkUser(AppContext& ctx, const std::string& user, const std::string& password, std::string& answer) {
  LoginPlan plan;
  {
    common::ProfileFile ini(ctx.state.ConfigPath, *ctx.platform.codePage);
    plan = PlanLogin(common::Config(ini), user, password);
  }
  if (plan.urls.empty()) return false;  // no server configured: the answer stays as it was
  return JudgeLogin(ExchangeLogin(plan), *ctx.platform.codePage, answer);
}

namespace {

class ServiceLoginAttempt : public LoginAttempt {
 public:
  ServiceLoginAttempt(LoginPlan plan, const platform::CodePage& codePage)
      : plan_(std::move(plan)), codePage_(codePage) {}

  void exchange(ui::BackgroundTask::Worker& worker) override {
    auto cancel = std::make_shared<net::HttpCancel>();
    worker.onCancel([cancel] { cancel->cancel(); });  // wakes the request's wait at once
    plan_.http.cancel = cancel;
    reply_ = ExchangeLogin(plan_);
  }
  bool verdict(std::string& answer) override { return JudgeLogin(reply_, codePage_, answer); }

 private:
  LoginPlan plan_;
  const platform::CodePage& codePage_;
  LoginReply reply_;
};

}  // namespace

std::unique_ptr<LoginAttempt> ServiceLoginClient::begin(const std::string& user,
                                                        const std::string& password) {
  common::ProfileFile ini(ctx_.state.ConfigPath, *ctx_.platform.codePage);
  LoginPlan plan = PlanLogin(common::Config(ini), user, password);
  if (plan.urls.empty()) return nullptr;
  return std::make_unique<ServiceLoginAttempt>(std::move(plan), *ctx_.platform.codePage);
}

// ---- the answer ----

void ParseAccountInfo(const std::string& answer, common::AccountInfo& info) {
  auto field = [&](const char* name) {
    auto v = ExtractField(answer, name);
    return v ? std::string(*v) : std::string(kNotObtained);
  };
  info.comblimit = field("comblimit");
  info.srvname = field("srvname");
  // A date with a time behind it keeps the date: at most 10 characters.
  auto expiration = ExtractField(answer, "expiration");
  info.expiration =
      expiration ? std::string(expiration->substr(0, afterChars(*expiration, 10))) : kNotObtained;
}

void ParseServerList(const std::string& answer, const std::string& storePath,
                     const platform::CodePage& codePage) {
  // A store that cannot be written leaves the main window an empty list (it copes with a missing
  // store); the login itself has succeeded and goes on.
  (void)common::WriteServerStore(answer, storePath, codePage);
}

}  // namespace vesk::app
