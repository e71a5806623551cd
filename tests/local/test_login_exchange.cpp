// The login exchange: what goes out, which server decides, how the answer is judged; the login
// window staying alive during it; `vesk login`. Servers are canned listeners or the reference back
// end, all on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "app/FrmLogin.h"
#include "app/FrmMain.h"
#include "app/LoginExchange.h"
#include "app/Program.h"
#include "common/ProfileFile.h"
#include "os/fake/FakePlatform.h"
#include "support/AppDoubles.h"
#include "support/Backend.h"
#include "support/CannedServer.h"
#include "support/CliFixture.h"
#include "support/FakeUi.h"
#include "support/TestSupport.h"
#include "support/WindowFixture.h"
#include "ui/Loops.h"

namespace fs = std::filesystem;
using namespace vesk;
using test::Backend;
using test::BackendOptions;
using test::CannedServer;
using test::httpResponse;

namespace {

// The answer ChkUser leaves when no server gave a usable reply; the tests compare against it
// exactly, both from ChkUser and inside the CLI failure message.
constexpr const char* kUnreachable = "访问服务器失败！";

// Builds the configuration text with CRLF line ends, numbering servers from 1: {"a","b"} gives
// LoginServerCount=2, LoginServer1=a, LoginServer2=b. LoginUrl is written only when non-empty, so
// the default leaves the key absent rather than present and empty.
std::string configText(const std::vector<std::string>& servers, const std::string& loginUrl = "") {
  // No update server: the start-up goes straight to the login window.
  std::string cfg =
      "[zoradad]\r\nUpdateServerCount=0\r\nLoginServerCount=" + std::to_string(servers.size()) + "\r\n";
  for (std::size_t i = 0; i < servers.size(); ++i)
    cfg += "LoginServer" + std::to_string(i + 1) + "=" + servers[i] + "\r\n";
  if (!loginUrl.empty()) cfg += "LoginUrl=" + loginUrl + "\r\n";
  return cfg;
}

// A URL on a port nobody listens on, so any attempt there has its connection refused.
std::string closedServer() {
  return "http://127.0.0.1:" + std::to_string(CannedServer::closedPort());
}

// An answer in GBK, as the service sends it (body given in UTF-8).
std::string gbkAnswer(const std::string& body) {
  // The UTF-8 body is encoded through cp936 before being wrapped, so the bytes on the wire and the
  // declared gbk charset agree.
  return httpResponse(200, "Content-Type: text/html; charset=gbk\r\n", test::cp936().toAnsi(body));
}

// ChkUser as the login window calls it, against a configuration written by the test.
struct ChkUser : test::WindowFixture {
  // Writes the configuration to the file that state.ConfigPath names; it must run before chk,
  // because ChkUser reads its servers from there. Each call overwrites the same file, so looping
  // tests reconfigure in place.
  void configure(const std::vector<std::string>& servers, const std::string& loginUrl = "") {
    state.ConfigPath = dir.file("veskcfg");
    test::writeFile(state.ConfigPath, configText(servers, loginUrl));
  }
  // The answer is an in/out argument: several tests seed it before the call to see whether ChkUser
  // overwrote it.
  bool chk(const std::string& user, const std::string& password, std::string& answer) {
    return app::ChkUser(*ctx, user, password, answer);
  }
};

}  // namespace

TEST_F(ChkUser, SendsTheFormAsTheServiceExpectsIt) {
  CannedServer server(gbkAnswer("0000yes|_"));
  configure({server.base()});
  std::string answer;
  // The user and password hold a space, the unreserved marks, a non-ASCII character and the form's
  // own separators &, = and +, plus %, so that every percent-encoding rule is exercised.
  EXPECT_TRUE(chk("a b-._~张", "p&w=1+2%", answer));
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string req = server.requests()[0];
  // The head ends at the first blank line; keeping headEnd + 2 leaves the last header's CRLF in
  // head, so every header can be searched as "\r\n...\r\n".
  const std::size_t headEnd = req.find("\r\n\r\n");
  ASSERT_NE(headEnd, std::string::npos);
  const std::string head = req.substr(0, headEnd + 2);
  EXPECT_EQ(head.substr(0, head.find("\r\n")), "POST /radiusmanager/login/LoginFrom2.php HTTP/1.0");
  EXPECT_NE(head.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
  EXPECT_NE(head.find("\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"), std::string::npos);
  EXPECT_NE(head.find("\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"), std::string::npos);
  EXPECT_EQ(head.find("Cookie"), std::string::npos);
  EXPECT_EQ(head.find("Authorization"), std::string::npos);
  // By this expected body, - . _ ~ pass unchanged, a space becomes %20 (not +), the Chinese
  // character goes out as its UTF-8 bytes percent-encoded, and & = + % are escaped so they cannot
  // split the form.
  EXPECT_EQ(req.substr(headEnd + 4), "username=a%20b-._~%E5%BC%A0&password=p%26w%3D1%2B2%25");
}

TEST_F(ChkUser, ServersAreTriedInOrderUntilOneAnswersWithStatus200) {
  // Each scenario: what servers 1 and 2 do, the result, the answer, whether server 2 was asked.
  enum Kind { Accept, Refuse, Status500, Status404, Closed, NoWord, CutShort, Tls };
  struct Case {
    const char* what;
    Kind first, second;
    bool ok;
    std::string answer;
    bool secondAsked;
  };
  const std::string accept = "0000yes|srvname,VIP|_";
  const std::string refuse = "0000no|密码错误";
  // A 200 answer ends the search whether it accepts or refuses. A refused connection, any other
  // status, an empty or cut-short reply, or a failed handshake moves on to the next server. When
  // the list runs out, the answer becomes kUnreachable, as the last case shows.
  const Case cases[] = {
      {"accepted by the first", Accept, Refuse, true, accept, false},
      {"refused by the first: final", Refuse, Accept, false, refuse, false},
      {"first refuses the connection", Closed, Accept, true, accept, true},
      {"first answers 500", Status500, Accept, true, accept, true},
      {"first hangs up without a word", NoWord, Accept, true, accept, true},
      {"first cuts its answer short", CutShort, Accept, true, accept, true},
      {"first is https on a plain port", Tls, Accept, true, accept, true},
      {"404 then nobody", Status404, Closed, false, kUnreachable, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Builds one listener per kind. Closed yields nullptr, and urlOf then substitutes
    // closedServer().
    auto make = [&](Kind k) -> std::unique_ptr<CannedServer> {
      switch (k) {
        case Accept:
        case Tls:
          return std::make_unique<CannedServer>(gbkAnswer(accept));
        case Refuse:
          return std::make_unique<CannedServer>(gbkAnswer(refuse));
        case Status500:
          return std::make_unique<CannedServer>(httpResponse(500, "", accept));
        case Status404:
          return std::make_unique<CannedServer>(httpResponse(404, "", accept));
        case NoWord:
          return std::make_unique<CannedServer>("", CannedServer::Mode::Close);
        case CutShort:
          // The declared length of 99 exceeds the 21-byte body, so the connection ends before the
          // reply is complete.
          return std::make_unique<CannedServer>(httpResponse(200, "Content-Length: 99\r\n", accept, false));
        case Closed:
          return nullptr;
      }
      return nullptr;
    };
    auto s1 = make(c.first);
    auto s2 = make(c.second);
    // Tls addresses a plain listener through https, so the client's handshake meets a plain HTTP
    // reply and the attempt fails.
    auto urlOf = [](Kind k, const std::unique_ptr<CannedServer>& s) {
      if (!s) return closedServer();
      return k == Tls ? "https://127.0.0.1:" + std::to_string(s->port()) : s->base();
    };
    configure({urlOf(c.first, s1), urlOf(c.second, s2)});
    // Seeded with "before" so each case proves the answer was overwritten; no case expects it left
    // unchanged.
    std::string answer = "before";
    EXPECT_EQ(chk("u", "p", answer), c.ok);
    EXPECT_EQ(answer, c.answer);
    // Checked only when server 2 exists; in the last case it is a closed port and there is nothing
    // to count.
    if (s2) {
      EXPECT_EQ(s2->connections() > 0, c.secondAsked);
    }
  }
}

TEST_F(ChkUser, MarkerIsCountedInCharactersOfTheDeclaredCharset) {
  struct Case {
    const char* contentType;
    std::string body;
    bool ok;
    std::string answer;
  };
  // The marker is "yes" at characters 5 to 7 of the decoded text, compared case-sensitively. Read
  // as gbk, the four leading bytes are two characters, so "yes" sits at 3 to 5 and the login is
  // refused. Read as Latin-1, the same bytes are four characters, so it is accepted. "0000ye" is
  // too short, and "0000YES" fails on case. Even on refusal, the answer is the decoded text in
  // UTF-8.
  const Case cases[] = {
      // Two GBK characters, then "yes": characters 3 to 5.
      {"text/html; charset=gbk", "\xC4\xE3\xBA\xC3yes", false, "你好yes"},
      // The same bytes without a charset are four Latin-1 characters: "yes" is 5 to 7.
      {"text/html", "\xC4\xE3\xBA\xC3yes", true, "\xC3\x84\xC3\xA3\xC2\xBA\xC3\x83yes"},
      {"text/html; charset=utf-8", "你好吗？yes|", true, "你好吗？yes|"},
      {"text/html; charset=utf-8", "0000ye", false, "0000ye"},  // too short: a refusal
      {"text/html; charset=utf-8", "", false, ""},
      {"text/html; charset=utf-8", "0000YES", false, "0000YES"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Unlike gbkAnswer, the body bytes are sent exactly as given, so the declared charset alone
    // decides how they are decoded.
    CannedServer server(httpResponse(200, std::string("Content-Type: ") + c.contentType + "\r\n", c.body));
    configure({server.base()});
    std::string answer;
    EXPECT_EQ(chk("u", "p", answer), c.ok);
    EXPECT_EQ(answer, c.answer);
  }
}

// A count of 0 or a negative count means no attempt at all: chk returns false and leaves the
// answer exactly as the caller set it, not kUnreachable.
TEST_F(ChkUser, WithoutServersNothingIsSentAndTheAnswerStays) {
  for (const char* count : {"0", "-3"}) {
    state.ConfigPath = dir.file("veskcfg");
    test::writeFile(state.ConfigPath, std::string("[zoradad]\r\nLoginServerCount=") + count + "\r\n");
    std::string answer = "as the caller left it";
    EXPECT_FALSE(chk("u", "p", answer));
    EXPECT_EQ(answer, "as the caller left it");
  }
}

TEST_F(ChkUser, LoginUrlWithoutThePlaceholderSendsEveryAttemptToTheSameAddress) {
  CannedServer fixed(httpResponse(500, "", "busy"));
  // Both listed servers are closed ports, yet the fixed address receives two connections. So a
  // LoginUrl without the placeholder replaces each server's address, and the 500 reply makes every
  // attempt fall through to the next.
  configure({closedServer(), closedServer()}, fixed.base() + "/other/login.php");
  std::string answer;
  EXPECT_FALSE(chk("u", "p", answer));
  EXPECT_EQ(answer, kUnreachable);
  EXPECT_EQ(fixed.connections(), 2);
  // The 36 characters cover the request line, its CRLF and "Host": the path comes from LoginUrl,
  // and Host is the first header.
  EXPECT_EQ(fixed.requests().at(0).substr(0, 36), "POST /other/login.php HTTP/1.0\r\nHost");
}

TEST_F(ChkUser, ReferenceBackEndFaultsGiveTheirOutcomes) {
  struct Case {
    const char* what;
    BackendOptions options;
    int servers;  // how many times the back end is configured
    const char* password;
    bool ok;
    std::string answer;  // exact, or empty: only checked through the account fields
    std::string srvname;
  };
  // Cases with servers = 2 list the same back end twice. A faultCount of 1 makes only the first
  // attempt fail, so the second attempt, to the same back end, succeeds.
  const Case cases[] = {
      {"accepted", {}, 1, "demo123", true, "", "VIP用户"},
      {"wrong password", {}, 1, "nope", false, "0000no|用户名或密码错误", ""},
      {"accepted in UTF-8", {.charset = "utf-8"}, 1, "demo123", true, "", "VIP用户"},
      {"refuses", {.fault = "refuse"}, 1, "demo123", false, kUnreachable, ""},
      {"answers 500", {.fault = "500"}, 1, "demo123", false, kUnreachable, ""},
      {"truncates", {.fault = "truncate"}, 1, "demo123", false, kUnreachable, ""},
      {"500 once, then accepts", {.fault = "500", .faultCount = 1}, 2, "demo123", true, "", "VIP用户"},
      {"refuses once, then accepts", {.fault = "refuse", .faultCount = 1}, 2, "demo123", true, "", "VIP用户"},
      // Without a charset the GBK text reads as Latin-1: accepted, but the account type is garbled.
      {"no charset", {.fault = "nocharset"}, 1, "demo123", true, "", "VIP\xC3\x93\xC3\x83\xC2\xBB\xC2\xA7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Backend b(c.options);
    // A vector of c.servers copies of the one base URL.
    configure(std::vector<std::string>(static_cast<std::size_t>(c.servers), b.baseUrl()));
    std::string answer;
    EXPECT_EQ(chk("demo", c.password, answer), c.ok);
    // An empty expected answer means an accepted reply is checked only through the srvname that
    // ParseAccountInfo extracts.
    if (!c.answer.empty()) {
      EXPECT_EQ(answer, c.answer);
    }
    if (c.ok) {
      common::AccountInfo info;
      app::ParseAccountInfo(answer, info);
      EXPECT_EQ(info.srvname, c.srvname);
    }
  }
  {
    // The back end's wrong-password reply is a 200 refusal, so the second server, which would
    // accept, must never be connected to.
    SCOPED_TRACE("a refusal by the back end is final");
    Backend b;
    CannedServer second(gbkAnswer("0000yes|_"));
    configure({b.baseUrl(), second.base()});
    std::string answer;
    EXPECT_FALSE(chk("demo", "nope", answer));
    EXPECT_EQ(second.connections(), 0);
  }
  {
    SCOPED_TRACE("stalls: the read time-out passes on to the next server");
    Backend stalled({.fault = "stall"});
    Backend good;
    configure({stalled.baseUrl(), good.baseUrl()});
    common::ProfileFile ini(state.ConfigPath, *fp.codePage);
    // Plans the login straight from the written configuration to read its bounds: 360000 ms is six
    // minutes of read silence, and 14000 ms is the connect limit.
    app::LoginPlan plan = app::PlanLogin(common::Config(ini), "demo", "demo123");
    EXPECT_EQ(plan.http.readTimeoutMs, 360000);
    EXPECT_EQ(plan.http.connectTimeoutMs, 14000);
    plan.http.readTimeoutMs = 200;  // the same path, without six minutes of silence
    // answered with server 2 means the stalled first back end was given up at the read time-out
    // and the second one replied.
    app::LoginReply reply = app::ExchangeLogin(plan);
    EXPECT_TRUE(reply.answered);
    EXPECT_EQ(reply.server, 2u);
    // With only the stalled server left, the exchange gets no answer, and JudgeLogin turns that
    // into false with kUnreachable.
    plan.urls.pop_back();
    std::string answer;
    EXPECT_FALSE(app::JudgeLogin(app::ExchangeLogin(plan), *fp.codePage, answer));
    EXPECT_EQ(answer, kUnreachable);
  }
}

TEST_F(ChkUser, ATricklingServerIsLeftAtTheOverallLimit) {
  struct Case {
    const char* name;
    bool secondServer;
    const char* answer;
  };
  const Case cases[] = {
      {"then the next server decides", true, "0000yes|_"},
      {"alone: unreachable", false, kUnreachable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A byte every 20 ms: never silent long enough for the read time-out.
    CannedServer trickling(gbkAnswer("0000yes|" + std::string(2000, 'x')), CannedServer::Mode::Trickle);
    CannedServer good(gbkAnswer("0000yes|_"));
    std::vector<std::string> servers{trickling.base()};
    if (c.secondServer) servers.push_back(good.base());
    configure(servers);
    common::ProfileFile ini(state.ConfigPath, *fp.codePage);
    app::LoginPlan plan = app::PlanLogin(common::Config(ini), "demo", "demo123");
    // 420000 ms is the overall limit of seven minutes; the body cap is 64 << 20 = 67108864 bytes.
    EXPECT_EQ(plan.http.totalTimeoutMs, 420000);
    EXPECT_EQ(plan.http.maxBodyBytes, std::int64_t{64} << 20);
    // The same path with the real bounds shortened, instead of seven minutes of trickle.
    plan.http.readTimeoutMs = 250;
    // Each byte arrives within 20 ms, well inside the 250 ms read limit, so only the 400 ms
    // overall limit can end the transfer.
    plan.http.totalTimeoutMs = 400;
    std::string answer;
    EXPECT_EQ(app::JudgeLogin(app::ExchangeLogin(plan), *fp.codePage, answer), c.secondServer);
    EXPECT_EQ(answer, c.answer);
    // The trickling server sees its client disconnect, so the exchange dropped the connection
    // instead of leaving it open.
    EXPECT_TRUE(trickling.waitClientClosed(5000));
  }
}

// ---- the login window around the exchange ----

namespace {

struct ChkUserWindow : test::WindowFixture {
  std::unique_ptr<app::Program> program;

  void SetUp() override {
    WindowFixture::SetUp();
    test::scriptRepair(*ctx);
    program = std::make_unique<app::Program>(*ctx);
  }
  // Releases the program before the context it was constructed from.
  void TearDown() override {
    program.reset();
    ctx.reset();
  }
  app::TFrmLogin& login() { return *ctx->FrmLogin; }
  // Writes the start-up configuration into the program directory. configText gives no update
  // server, so start goes straight to the login window; credentials are filled only after
  // initDone, within 5000 ms.
  void startWith(const std::vector<std::string>& servers) {
    test::writeFile(prog + "verudov.cfg", configText(servers));
    ASSERT_EQ(program->start(), app::StartResult::Ran);
    ASSERT_TRUE(loop.runUntil([&] { return login().initDone(); }, 5000));
    login().EditUserName.setText("demo");
    login().EditPassword.setText("demo123");
  }
};

}  // namespace

TEST_F(ChkUserWindow, KeepsTicksComingDuringASlowExchange) {
  std::mutex mu;
  std::condition_variable cv;
  int ticks = 0;
  std::vector<std::string> statusAtTick;
  // The scripted login stands in for the network exchange and runs off the loop. It blocks until
  // the pulse timer has ticked three times, with 10 s of real time as the limit, so it succeeds
  // only if the window's loop keeps dispatching timers while the exchange is out.
  test::scriptLogin(*ctx, [&](const std::string&, const std::string&, std::string& answer) {
    std::unique_lock lk(mu);
    bool ticked = cv.wait_for(lk, std::chrono::seconds(10), [&] { return ticks >= 3; });
    answer = ticked ? "0000yes|srvname,VIP|_" : "0000no|the window froze";
    return ticked;
  });
  startWith({closedServer()});
  // A repeating 100 ms timer on the window's loop; each tick records the status bar text under the
  // mutex and wakes the waiting login.
  ui::Timer pulse("pulse", loop, 100, true);
  pulse.onTimer = [&] {
    std::lock_guard lk(mu);
    ++ticks;
    statusAtTick.push_back(login().StatusBar1.text());
    cv.notify_all();
  };
  loop.workerWaitRealMs = 1;  // let virtual time run while the worker is busy
  login().BtLogin.click();
  EXPECT_GE(ticks, 3);
  // The first tick already sees the in-progress status, so it was set before the exchange began.
  // After success, the button stays disabled and the main window exists.
  EXPECT_EQ(statusAtTick.front(), "正在登陆请稍候……");
  EXPECT_FALSE(login().BtLogin.enabled());
  ASSERT_NE(ctx->FrmMain, nullptr);
  EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(ChkUserWindow, ClosedMidExchangeDropsTheResult) {
  // The close is carried out on the loop from inside the exchange, before the answer is produced,
  // so the reply arrives for a window that is already gone.
  test::scriptLogin(*ctx, [&](const std::string&, const std::string&, std::string& answer) {
    // The user closes the window while the request is out; the answer comes afterwards.
    loop.synchronize([&] { login().form.close(); });
    answer = "0000yes|srvname,VIP|_";
    return true;
  });
  startWith({closedServer()});
  login().BtLogin.click();
  // A success that arrives after the close is ignored: no main window, no dialog, no LoginUser, no
  // veskuif.dat, and the status bar keeps the in-progress text.
  EXPECT_TRUE(app.terminated());
  EXPECT_EQ(ctx->FrmMain, nullptr);
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_EQ(login().StatusBar1.text(), "正在登陆请稍候……");
  EXPECT_TRUE(state.LoginUser.empty());
  EXPECT_FALSE(fs::exists(work + "/veskuif.dat"));
  loop.processMessages();  // a hand-over that crossed the close is dropped here
  EXPECT_EQ(loop.activeWorkers(), 0);
  EXPECT_EQ(ctx->FrmMain, nullptr);
}

TEST_F(ChkUserWindow, ClosedMidExchangeCancelsTheRequestAndJoinsItsThread) {
  CannedServer stalled("", CannedServer::Mode::Hold);
  // Fires once the held request has arrived. The close is posted to the loop, so the window closes
  // while the first server keeps the request open.
  stalled.onRequest = [&] { loop.post([&] { login().form.close(); }); };
  startWith({stalled.base(), closedServer()});
  // Counted before the click, so the equal count afterwards shows the exchange's thread was
  // joined, not left running.
  const int threadsBefore = test::threadCount();
  login().BtLogin.click();
  // The click returns with the exchange's thread already gone: nothing runs on behind the window.
  EXPECT_EQ(test::threadCount(), threadsBefore);
  EXPECT_EQ(loop.activeWorkers(), 0);
  EXPECT_TRUE(app.terminated());
  EXPECT_TRUE(stalled.waitClientClosed(5000));  // the worker let go at once, not after 360 s
  EXPECT_EQ(ctx->FrmMain, nullptr);
  EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(ChkUserWindow, LogsInAgainstTheBackEnd) {
  Backend b;
  // The first server's port is closed, so the login falls over to the back end.
  startWith({closedServer(), b.baseUrl()});
  login().BtLogin.click();
  ASSERT_NE(ctx->FrmMain, nullptr) << dialogs.lastText();
  EXPECT_EQ(state.accountInfo.srvname, "VIP用户");
  EXPECT_EQ(state.accountInfo.expiration, "2027-12-31");
  EXPECT_EQ(state.accountInfo.comblimit, "不限");
  common::ProfileFile store(work + "/vesksv", *fp.codePage);
  // After login, the back end's server list has been written to vesksv in the work directory with
  // 11 NASLIST keys and their areas, and veskuif.dat records the user name.
  EXPECT_EQ(store.readSectionKeys("NASLIST").size(), 11u);
  EXPECT_EQ(store.readString("NASAREA", "美国01", ""), "美国");
  common::ProfileFile saved(work + "/veskuif.dat", *fp.codePage);
  EXPECT_EQ(saved.readString("userinfo", "username", ""), "demo");
}

// ---- vesk login ----

namespace {

using test::CliRun;

struct CliLogin : test::CliFixture {
  // With stdin text, writes it to the file "stdin" in the test directory and runs with that as
  // input; otherwise runs with no input file.
  CliRun run(const std::string& args, const std::string& stdinText = "") const {
    return stdinText.empty() ? vesk(args) : vesk(args, dir.file("stdin"), stdinText);
  }
};

}  // namespace

TEST_F(CliLogin, PrintsTheAccountOrTheFailureMessage) {
  Backend b;
  keepOneLoopbackServer(b);
  test::writeFile(prog + "/verudov.cfg", configText({b.baseUrl()}));

  CliRun ok = run("login --user demo --password demo123");
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "srvname=VIP用户\nexpiration=2027-12-31\ncomblimit=不限\n");
  // Left through the normal close: the exit routine removed the working files, settings stay.
  EXPECT_FALSE(fs::exists(test::workDirIn(temp) + "/veskcfg"));
  EXPECT_FALSE(fs::exists(test::workDirIn(temp) + "/vesksv"));
  EXPECT_TRUE(fs::exists(test::workDirIn(temp) + "/veskuif.dat"));

  // The password comes from standard input. A refusal exits 1 and prints the failure message with
  // the server's answer; the message contains CRLF breaks but ends in a single LF.
  CliRun refused = run("login --user demo --password-stdin", "wrong\n");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out,
            "由于用户名、密码错误，或网络故障导致登录失败！\r\n错误信息如下：\r\n0000no|用户名或密码错误\n");

  // The trailing CRLF of the stdin password is dropped, so this run logs in like --password
  // demo123 and prints identical output.
  CliRun fromStdin = run("login --user demo --password-stdin", "demo123\r\n");
  EXPECT_EQ(fromStdin.status, 0);
  EXPECT_EQ(fromStdin.out, ok.out);
}

TEST_F(CliLogin, ReportsStartUpAndUsageProblems) {
  // Run before any configuration is written: the CLI reports the missing file and exits 1.
  CliRun missing = run("login --user demo --password x");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "缺少重要文件verudov.cfg, 无法启动程序！\n");

  test::writeFile(prog + "/verudov.cfg", configText({closedServer()}));
  CliRun unreachable = run("login --user demo --password x");
  EXPECT_EQ(unreachable.status, 1);
  EXPECT_EQ(unreachable.out,
            "由于用户名、密码错误，或网络故障导致登录失败！\r\n错误信息如下：\r\n访问服务器失败！\n");

  // Usage errors exit 2: no password source at all, or both --password and --password-stdin.
  // --help exits 0 with the usage text.
  EXPECT_EQ(run("login --user demo").status, 2);
  EXPECT_EQ(run("login --user demo --password a --password-stdin").status, 2);
  CliRun help = run("login --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: vesk login"), std::string::npos);
}
