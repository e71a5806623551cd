// The reference back end over real sockets on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "support/Backend.h"

using vesk::test::Backend;
using vesk::test::BackendOptions;
using vesk::test::loginRequest;
using vesk::test::rawHttp;
using vesk::test::RawReply;

namespace {

using Record = std::map<std::string, std::string>;

// Turns the GBK bytes of an answer into UTF-8 through the code page 936 converter, so Chinese
// fields can be compared with literals.
std::string gbkToUtf8(const std::string& bytes) {
  return vesk::test::cp936().fromAnsi(bytes);
}

// "|a,1|b,2|" -> {a: 1, b: 2}
Record fields(const std::string& text) {
  // Empty parts from leading, trailing or doubled bars are skipped. A part is split at its first
  // comma only, so "info,a,b" gives info "a,b". A part with no comma becomes a key with an empty
  // value. A repeated key keeps its last value.
  Record r;
  std::stringstream ss(text);
  std::string part;
  while (std::getline(ss, part, '|')) {
    if (part.empty()) continue;
    auto comma = part.find(',');
    r[part.substr(0, comma)] = comma == std::string::npos ? "" : part.substr(comma + 1);
  }
  return r;
}

// Everything after the first "_" is split at ";" and each piece is parsed by fields. With no "_",
// find gives npos, and npos + 1 wraps to 0, so the whole answer is parsed.
std::vector<Record> serverRecords(const std::string& answer) {
  std::vector<Record> out;
  std::stringstream ss(answer.substr(answer.find('_') + 1));
  std::string rec;
  while (std::getline(ss, rec, ';')) out.push_back(fields(rec));
  return out;
}

// Gives an empty record when no server has the name, so an ["allow"] on it yields "" and the
// comparison fails visibly.
Record serverNamed(const std::vector<Record>& records, const std::string& name) {
  for (const auto& r : records) {
    if (r.count("nasname") && r.at("nasname") == name) return r;
  }
  return {};
}

// First column of a list command.
std::vector<std::string> firstColumn(const std::string& listing) {
  std::vector<std::string> out;
  std::stringstream ss(listing);
  std::string line;
  while (std::getline(ss, line)) out.push_back(line.substr(0, line.find('\t')));
  return out;
}

// Connection: close asks the server to end the connection after its one reply.
std::string get(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

// loginRequest builds the client's own login request; rawHttp sends it to the back end's port and
// collects the raw reply.
RawReply login(const Backend& b, const std::string& user, const std::string& password) {
  return rawHttp(b.port(), loginRequest(user, password));
}

}  // namespace

// The verdict sits at offset 4 after a four-character prefix, as in "0000yes|". substr(7) then
// drops "0000yes", so fields sees "|srvname,…|".
TEST(BackendLogin, AcceptedAnswerCarriesAccountAndEveryServerInGbk) {
  Backend b;
  RawReply r = login(b, "demo", "demo123");  // HTTP/1.0, as the client sends it

  ASSERT_EQ(r.status, 200) << r.bytes;
  EXPECT_EQ(r.header("Content-Type"), "text/html; charset=gbk");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  EXPECT_TRUE(r.closed) << "an HTTP/1.0 exchange ends with the connection";
  std::string text = gbkToUtf8(r.body);
  // Had the conversion left the bytes unchanged, the body would not carry the Chinese texts as
  // GBK.
  EXPECT_NE(text, r.body) << "Chinese texts travel as GBK bytes";
  ASSERT_GE(text.size(), 7u);
  EXPECT_EQ(text.substr(4, 3), "yes");

  std::string account = text.substr(0, text.find('_'));
  Record acc = fields(account.substr(7));
  EXPECT_EQ(acc["srvname"], "VIP用户");
  EXPECT_EQ(acc["expiration"], "2027-12-31 23:59:59");
  EXPECT_EQ(acc["comblimit"], "不限");

  // Every server of the data file, in its order, with all ten fields and usable numbers.
  auto records = serverRecords(text);
  std::vector<std::string> names;
  for (const auto& rec : records) {
    names.push_back(rec.count("nasname") ? rec.at("nasname") : "");
    EXPECT_EQ(rec.size(), 10u) << rec.at("nasname");
    for (const char* f :
         {"nasname", "IP", "port", "proto", "info", "allow", "maxusers", "onlineusers", "VIP", "area"}) {
      EXPECT_TRUE(rec.count(f)) << f;
    }
    EXPECT_GT(std::stol(rec.at("maxusers")), 0);
    // rfind with position 0 is a prefix test: the address must start with "127.".
    EXPECT_EQ(rec.at("IP").rfind("127.", 0), 0u) << "loopback addresses only";
  }
  // Names and their order must match the first column of the admin's server list.
  EXPECT_EQ(names, firstColumn(b.admin({"server", "list"}).output));
  EXPECT_GE(records.size(), 8u);
  // The answer must not end with a record separator after the last server.
  EXPECT_NE(text.back(), ';');
}

// A refusal is still HTTP 200; only the verdict and the message in the text differ.
TEST(BackendLogin, RefusalsAreNotYesAndSaySo) {
  struct Case {
    const char* user;
    const char* password;
    const char* says;
  } cases[] = {
      {"demo", "wrong", "用户名或密码错误"},
      {"nobody", "demo123", "用户名或密码错误"},
      {"expired", "expired123", "已过期"},
  };
  Backend b;
  for (const auto& c : cases) {
    RawReply r = login(b, c.user, c.password);
    std::string text = gbkToUtf8(r.body);
    EXPECT_EQ(r.status, 200) << c.user;
    EXPECT_NE(text.substr(4, 3), "yes") << c.user;
    EXPECT_NE(text.find(c.says), std::string::npos) << c.user << ": " << text;
  }
}

TEST(BackendLogin, CharsetOptionAndFreeAccountPolicy) {
  // Default: the server's own allow flag; --restrict-free greys every non-free area.
  struct Case {
    std::vector<std::string> args;
    const char* japan;
    const char* freeArea;
  } cases[] = {
      {{}, "1", "1"},
      {{"--restrict-free"}, "-1", "1"},
  };
  for (const auto& c : cases) {
    // With the utf-8 charset the body is compared without conversion. Only 日本01 changes between
    // the two cases: 1 by default and -1 with --restrict-free.
    Backend b({.charset = "utf-8", .extraArgs = c.args});
    RawReply r = login(b, "free", "free123");
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(r.body.find("|srvname,免费用户|"), std::string::npos) << r.body;
    auto records = serverRecords(r.body);
    EXPECT_EQ(serverNamed(records, "日本01")["allow"], c.japan);
    EXPECT_EQ(serverNamed(records, "免费01")["allow"], c.freeArea);
    EXPECT_EQ(serverNamed(records, "美国03")["allow"], "-1") << "a server closed for everybody";
  }
}

TEST(BackendAdmin, AddedAccountAndServerReachTheLoginAnswer) {
  Backend b;
  // Blanks, "&", "+" and Chinese must survive the form's percent-encoding.
  const std::string user = "张 三", password = "p@ss word&+1";
  // The account is created through the admin command with every option given, so the login below
  // can show them.
  ASSERT_EQ(b.admin({"account", "add", user, password, "--type", "免费用户", "--expires", "2030-06-01",
                     "--comblimit", "512MB"})
                .status,
            0);
  ASSERT_EQ(b.admin({"server", "add", "新加坡01", "198.18.9.1", "1194", "34", "新加坡", "--info",
                     "新加坡 测试线路", "--max", "80", "--online", "20"})
                .status,
            0);
  auto accounts = firstColumn(b.admin({"account", "list"}).output);
  EXPECT_NE(std::find(accounts.begin(), accounts.end(), user), accounts.end());

  std::string text = gbkToUtf8(login(b, user, password).body);
  ASSERT_EQ(text.substr(4, 3), "yes") << text;
  // A date-only --expires comes back with the time 23:59:59.
  EXPECT_NE(text.find("|expiration,2030-06-01 23:59:59|"), std::string::npos);
  // A new server is appended, so it is the last record. allow and VIP come out as 1 though the
  // command never gave them.
  Record added = serverRecords(text).back();
  EXPECT_EQ(added, (Record{{"nasname", "新加坡01"},
                           {"IP", "198.18.9.1"},
                           {"port", "1194"},
                           {"proto", "34"},
                           {"info", "新加坡 测试线路"},
                           {"allow", "1"},
                           {"maxusers", "80"},
                           {"onlineusers", "20"},
                           {"VIP", "1"},
                           {"area", "新加坡"}}));

  // Once both are deleted, the account is refused and the server no longer appears in other users'
  // answers.
  ASSERT_EQ(b.admin({"server", "del", "新加坡01"}).status, 0);
  ASSERT_EQ(b.admin({"account", "del", user}).status, 0);
  EXPECT_NE(gbkToUtf8(login(b, user, password).body).substr(4, 3), "yes");
  EXPECT_EQ(gbkToUtf8(login(b, "demo", "demo123").body).find("新加坡01"), std::string::npos);
}

// The check the lab's OpenVPN servers verify passwords with: the login's own verdict as an
// exit status; the credentials are data, whatever they look like.
TEST(BackendAdmin, AccountCheckAnswersAsTheLoginWould) {
  // Exit statuses: 0 accepted, 1 refused, 2 a wrong number of words. Words that look like options
  // still count as user or password.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
  };
  Backend b;
  ASSERT_EQ(b.admin({"account", "add", "张三", "密码 1"}).status, 0);
  const Case cases[] = {
      {"accepted", {"account", "check", "demo", "demo123"}, 0},
      {"accepted, Chinese", {"account", "check", "张三", "密码 1"}, 0},
      {"free account accepted", {"account", "check", "free", "free123"}, 0},
      {"wrong password", {"account", "check", "demo", "demo124"}, 1},
      {"unknown user", {"account", "check", "nobody", "demo123"}, 1},
      {"expired", {"account", "check", "expired", "expired123"}, 1},
      {"empty password", {"account", "check", "demo", ""}, 1},
      {"password that looks like an option", {"account", "check", "demo", "--help"}, 1},
      {"user that looks like an option", {"account", "check", "--data", "demo123"}, 1},
      {"password missing", {"account", "check", "demo"}, 2},
      {"one word too many", {"account", "check", "demo", "demo123", "x"}, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(b.admin(c.args).status, c.status) << c.name;
  // No data file: refused, and none is made (a new one would hold the demo accounts).
  vesk::test::TempDir dir;
  const std::string missing = dir.file("none.db");
  // With --data naming a file that does not exist, the check refuses, and the file is still
  // missing afterwards.
  EXPECT_EQ(vesk::test::runBackendCommand({"--data", missing, "account", "check", "demo", "demo123"}).status,
            1);
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// Status 1 means the content was refused and 2 means malformed arguments. The "AB" case relies on
// the "ab" case before it, which adds that server, so the order of the cases matters.
TEST(BackendAdmin, RefusesWhatWouldBreakTheAnswer) {
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"account", "add", "demo", "x"}, 1},                     // exists
      {{"account", "add", "u", "p", "--type", "VIP_用户"}, 1},  // "_" ends accounts
      {{"account", "add", "u", "p", "--expires", "next year"}, 2},
      {{"server", "add", "美国01", "198.18.1.9", "1194", "1", "美国"}, 1},  // exists
      {{"server", "add", "ab", "198.18.1.9", "1194", "1", "美国"}, 0},
      {{"server", "add", "AB", "198.18.1.9", "1194", "1", "美国"}, 1},  // names ignore case
      {{"server", "add", "x", "198.18.1.9", "1194", "1", "美国", "--info", "a;b"}, 1},
      {{"server", "add", "x", "198.18.1.9", "99999", "1", "美国"}, 1},
      {{"server", "add", "x", "198.18.1.9", "1194", "15", "美国"}, 1},  // proto digits 1-4
      {{"server", "del", "nothing"}, 1},
      {{"account", "add", "u"}, 2},
      {{"account", "rename", "u", "v"}, 2},
  };
  Backend b;
  for (const auto& c : cases) {
    EXPECT_EQ(b.admin(c.args).status, c.status) << ::testing::PrintToString(c.args);
  }
  // --help is a success, not a usage error.
  EXPECT_EQ(vesk::test::runBackendCommand({"--help"}).status, 0);
}

TEST(BackendFault, EachModeMisbehavesAsSaid) {
  Backend clean;
  // The full body length from a back end with no fault is the yardstick for the truncate case.
  size_t fullLength = login(clean, "demo", "demo123").body.size();

  {
    Backend b({.fault = "refuse"});
    RawReply r = login(b, "demo", "demo123");
    EXPECT_TRUE(r.connected);
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(r.bytes, "") << "closed without a status line";
  }
  {
    Backend b({.fault = "stall"});
    // The third argument bounds how long rawHttp waits, so a stalled server ends as timedOut with
    // no bytes.
    RawReply r = rawHttp(b.port(), loginRequest("demo", "demo123"), 300);
    EXPECT_TRUE(r.connected);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.bytes, "");
  }
  {
    Backend b({.fault = "500"});
    // In 500 mode the update files and the login both fail, not just the login.
    for (const char* path : {"/", "/update/verudov.cfg"}) EXPECT_EQ(rawHttp(b.port(), get(path)).status, 500);
    EXPECT_EQ(login(b, "demo", "demo123").status, 500);
  }
  {
    Backend b({.fault = "truncate"});
    RawReply r = login(b, "demo", "demo123");
    EXPECT_EQ(r.status, 200);
    // The header still promises the full length while fewer bytes arrive before the close.
    EXPECT_EQ(r.header("Content-Length"), std::to_string(fullLength));
    EXPECT_LT(r.body.size(), fullLength);
    EXPECT_TRUE(r.closed);
  }
  {
    Backend b({.fault = "nocharset"});
    RawReply r = login(b, "demo", "demo123");
    EXPECT_EQ(r.header("Content-Type"), "text/html");
    // Only the charset label is dropped; the body is still GBK.
    EXPECT_NE(gbkToUtf8(r.body).find("VIP用户"), std::string::npos) << "still GBK bytes";
  }
}

TEST(BackendFault, FaultCountHitsOnlyTheFirstRequests) {
  for (const char* mode : {"500", "refuse"}) {
    // With faultCount 1 only the first request misbehaves; the second gets a normal accepted
    // answer. Its "yes" is ASCII, so the raw body can be read without conversion.
    Backend b({.fault = mode, .faultCount = 1});
    EXPECT_NE(login(b, "demo", "demo123").status, 200) << mode;
    RawReply second = login(b, "demo", "demo123");
    EXPECT_EQ(second.status, 200) << mode;
    EXPECT_EQ(second.body.substr(4, 3), "yes") << mode;
  }
}

TEST(BackendUpdate, ServesFilesWithTheirLengthAndNothingOutside) {
  Backend b;
  // The manifest is not there yet, so the first request must get 404.
  EXPECT_EQ(rawHttp(b.port(), get("/update/verudov.cfg")).status, 404) << "no manifest yet";

  const std::string manifest = "[zoradad]\r\nSoftInfoUrl={UpdateServer}/update/verudov.cfg\r\n";
  // The explicit length 13 keeps the embedded NUL byte, where the C-string constructor would stop
  // at it.
  const std::string binary("MZ\0\x01\xff payload", 13);
  vesk::test::writeFile((b.filesDir() / "verudov.cfg").string(), manifest);
  std::filesystem::create_directories(b.filesDir() / "lib");
  vesk::test::writeFile((b.filesDir() / "lib" / "a.dll").string(), binary);
  for (const auto& [path, content] :
       std::map<std::string, std::string>{{"/update/verudov.cfg", manifest}, {"/update/lib/a.dll", binary}}) {
    RawReply r = rawHttp(b.port(), get(path));
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.header("Content-Length"), std::to_string(content.size())) << path;
    EXPECT_EQ(r.body, content) << path;
  }

  // The data file lies right beside the files directory: a traversal would find it.
  for (const char* path : {"/update/../backend.db", "/update/%2e%2e/backend.db",
                           "/update/lib/../../backend.db", "/update/lib", "/update/none"}) {
    EXPECT_EQ(rawHttp(b.port(), get(path)).status, 404) << path;
  }
}

TEST(BackendPages, ServeUtf8Html) {
  Backend b;
  for (const char* path :
       {"/", "/member.php?mod=register", "/member.php?mod=logging&action=login&viewlostpw=1",
        "/index.php?g=User&m=Orderservice&a=index", "/banner", "/notice"}) {
    RawReply r = rawHttp(b.port(), get(path));
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8") << path;
    EXPECT_NE(r.body.find("</html>"), std::string::npos) << path;
  }
  // A path with no page gets 404.
  EXPECT_EQ(rawHttp(b.port(), get("/nothing")).status, 404);
}

TEST(BackendShutdown, SigtermEndsCleanlyEvenWithAStalledClient) {
  Backend b({.fault = "stall"});
  // SOCK_CLOEXEC keeps the socket from being inherited by programs run through exec.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(b.port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::string req = loginRequest("demo", "demo123");
  // MSG_NOSIGNAL makes send report a closed peer as an error, not with SIGPIPE.
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));

  // stop() must return 0 even though the stalled client still holds a connection.
  EXPECT_EQ(b.stop(), 0);
  // The held connection ends with the server, without an answer.
  pollfd p{fd, POLLIN, 0};
  // Readable within 5 s means the connection ended; recv then returns 0 or an error, not an answer
  // byte.
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  char c;
  EXPECT_LE(::recv(fd, &c, 1, 0), 0);
  ::close(fd);
}
