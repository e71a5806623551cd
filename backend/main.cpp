// vesk-backend: the reference service back end. Serves the login exchange, the update files and
// the web pages on loopback; the admin commands edit its accounts and servers.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Accounts.h"
#include "HttpServer.h"
#include "LoginAnswer.h"
#include "Store.h"

using namespace vesk::backend;

namespace {

// main prints this text verbatim only when --help survives parsing, so an unknown option anywhere
// on the line still gives a usage error and exit status 2.
const char* kHelp = R"(vesk-backend - reference service back end of the VESK client (demo and tests)

Usage:
  vesk-backend [OPTIONS]                 serve HTTP until SIGTERM or SIGINT
  vesk-backend [--data FILE] COMMAND     edit the data file and exit

Options:
  --data FILE        SQLite data file (default ./vesk-backend.db); created with demo data
                     (accounts demo/demo123 VIP, free/free123 free, expired/expired123
                     expired; 11 servers at loopback addresses 127.0.x.y) when it does not exist yet
  --files DIR        directory served below /update/ (default ./files)
  --address ADDR     numeric address to listen on (default 127.0.0.1)
  --port N           port (default 8780); 0 lets the system choose
  --charset C        login answer encoding: gbk (default) or utf-8
  --restrict-free    for free accounts ("免费用户"), answer allow=-1 on every server outside
                     the area "免费" (default: the server's own allow value for everybody)
  --fault MODE       misbehave on every endpoint (see below); none by default
  --fault-count N    apply the fault to the first N requests only, then behave
  --watch-stdin      stop when standard input reaches its end (a parent that dies takes the
                     server with it)
  --verbose          one line per request on stderr
  --help             this text

Once listening the server prints exactly one line "port=N" on stdout.

Endpoints:
  POST /radiusmanager/login/LoginFrom2.php   form fields username, password
       accepted: 200, "0000yes|srvname,T|expiration,D|comblimit,C|_" then the server records
       joined by ";", each "|nasname,N|IP,A|port,P|proto,D|info,I|allow,F|maxusers,M|
       onlineusers,O|VIP,V|area,R|"; Content-Type "text/html; charset=gbk" (or utf-8)
       refused: 200, "0000no|用户名或密码错误" or "0000no|账号已过期，请续费后再登录"
  GET  /update/PATH       a file below --files (the manifest is /update/verudov.cfg);
                          404 when missing or when PATH has a ".." part
  GET  /                  home page
  GET  /member.php?mod=register                            registration page
  GET  /member.php?mod=logging&action=login&viewlostpw=1   lost-password page
  GET  /index.php?g=User&m=Orderservice&a=index            order (upgrade) page
  GET  /banner, /notice   the client's two embedded panels (732x57, 330x318)
  GET  /images/notice.png the notice page's picture
  Pages are UTF-8; every answer carries Content-Length; HTTP/1.0 requests get one answer
  and the connection closes.

Fault modes:
  refuse      accept the connection, then close it without an answer
  stall       accept and read, never answer (until the client or the server gives up)
  500         answer status 500
  truncate    announce the full Content-Length, send half of the body, close
  nocharset   Content-Type without the charset parameter, body unchanged (GBK)

Admin commands (on --data FILE):
  account add USER PASS [--type T] [--expires DATE] [--comblimit C]
              type default "VIP用户", expires default "2027-12-31 23:59:59" (a plain
              YYYY-MM-DD means the end of that day), comblimit default "不限"
  account list                     user, type, expiration, comblimit, state
  account check USER PASS          exit 0 when the login would accept USER with PASS, 1 when
                                   it refuses them (unknown, wrong password, expired) or the
                                   data file does not exist; USER and PASS are taken as they
                                   stand, even when they begin with "--"
  account del USER
  server add NAME IP PORT PROTO AREA [--info TEXT] [--allow A] [--max N] [--online N]
             [--vip V]         PROTO: digits 1 PPTP, 2 L2TP, 3 OpenVPN-TCP, 4 OpenVPN-UDP;
                               defaults: info "", allow 1, max 100, online 0, vip 1
  server list                      in answer order
  server del NAME

Exit status: 0 success, 1 failure (account check: refused), 2 usage error.
)";

// parse fills it. values holds each option that takes a value, and a repeated option keeps its
// last value. flags holds the bare switches. words keeps the positional arguments in their order,
// for example "account", "add", USER, PASS.
struct Args {
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
  std::vector<std::string> words;
};

// Options in this set consume the following argument as their value. Any "--" argument found in
// neither this set nor kFlags makes parse throw a UsageError.
const std::set<std::string> kValued = {"--data",  "--files",       "--address", "--port",    "--charset",
                                       "--fault", "--fault-count", "--type",    "--expires", "--comblimit",
                                       "--info",  "--allow",       "--max",     "--online",  "--vip"};
const std::set<std::string> kFlags = {"--help", "--restrict-free", "--watch-stdin", "--verbose"};
// Only these options are accepted when no command word is given. A command-only option such as
// --type is rejected here by allowOnly before the data file is opened.
const std::set<std::string> kServeOptions = {"--data",        "--files",  "--address",     "--port",
                                             "--charset",     "--fault",  "--fault-count", "--restrict-free",
                                             "--watch-stdin", "--verbose"};

// A separate type lets main tell usage errors (exit status 2) from store and other failures (exit
// status 1).
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Options may stand before, between or after the command words until "account check" has been
// read. For example, "--data f account list" and "account --data f list" parse alike.
Args parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string s = argv[i];
    // The credentials of a check are data: a password "--help" is a password.
    const bool literal = a.words.size() >= 2 && a.words[0] == "account" && a.words[1] == "check";
    if (literal || s.rfind("--", 0) != 0) {
      a.words.push_back(s);
    } else if (kFlags.count(s)) {
      a.flags.insert(s);
    } else if (kValued.count(s)) {
      // A valued option given as the last argument has nothing to consume.
      if (i + 1 >= argc) throw UsageError(s + " needs a value");
      a.values[s] = argv[++i];
    } else {
      throw UsageError("unknown option " + s);
    }
  }
  return a;
}

// Each command takes only its own options (and --data).
void allowOnly(const Args& a, std::set<std::string> allowed) {
  // The set is taken by value, so adding --data here leaves the caller's set, such as
  // kServeOptions, untouched.
  allowed.insert("--data");
  for (const auto& [k, v] : a.values) {
    if (!allowed.count(k)) throw UsageError(k + " does not apply here");
  }
  for (const auto& f : a.flags) {
    if (!allowed.count(f)) throw UsageError(f + " does not apply here");
  }
}

// The default is used only when the option is absent. An explicitly given empty value such as
// --info "" is returned as the empty string.
std::string get(const Args& a, const std::string& key, const std::string& def) {
  auto it = a.values.find(key);
  return it == a.values.end() ? def : it->second;
}

// An empty value counts as absent, so --max "" yields the default 100. Range checks are left to
// callers because a sign is accepted: "-5" returns -5.
long number(const Args& a, const std::string& key, long def) {
  std::string v = get(a, key, "");
  if (v.empty()) return def;
  size_t used = 0;
  long n = 0;
  try {
    // Non-numeric or out-of-range text makes stol throw. Resetting used to 0 sends both cases to
    // the same usage error as trailing junk. For example, "12x" stops with used 2 against size 3.
    n = std::stol(v, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != v.size()) throw UsageError(key + " needs a number: " + v);
  return n;
}

// The count includes the two command words, so "account add USER PASS" must have exactly 4.
void expectWords(const Args& a, size_t n) {
  if (a.words.size() != n) throw UsageError("wrong number of arguments");
}

int accountCommand(const std::string& data, const Args& a) {
  const std::string& verb = a.words.at(1);
  if (verb == "add") {
    allowOnly(a, {"--type", "--expires", "--comblimit"});
    expectWords(a, 4);
    // The default expiration also goes through normalizeExpiration. An empty optional means the
    // text matched neither accepted layout.
    auto expires = normalizeExpiration(get(a, "--expires", "2027-12-31 23:59:59"));
    if (!expires) throw UsageError("--expires needs YYYY-MM-DD or \"YYYY-MM-DD HH:MM:SS\"");
    Store store(data);
    store.addAccount(
        {a.words[2], a.words[3], get(a, "--type", "VIP用户"), *expires, get(a, "--comblimit", "不限")});
    return 0;
  }
  if (verb == "list") {
    allowOnly(a, {});
    expectWords(a, 2);
    // now is taken once, so every row is judged against the same moment. The test below compares
    // strings, which follows time order only while both strings share one fixed-width layout. An
    // expiration equal to now still counts as active.
    std::string now = localTimeNow();
    Store store(data);
    for (const auto& acc : store.accounts()) {
      std::cout << acc.username << '\t' << acc.srvname << '\t' << acc.expiration << '\t' << acc.comblimit
                << '\t' << (acc.expiration < now ? "expired" : "active") << '\n';
    }
    return 0;
  }
  if (verb == "del") {
    allowOnly(a, {});
    expectWords(a, 3);
    Store store(data);
    store.deleteAccount(a.words[2]);
    return 0;
  }
  if (verb == "check") {
    allowOnly(a, {});
    expectWords(a, 4);
    // A missing file would be created with the demo accounts, and accept them.
    std::error_code ec;
    // The error_code overload does not throw. A directory, an unreadable path or any other error
    // is reported as a missing file with exit status 1.
    if (!std::filesystem::is_regular_file(data, ec)) {
      std::fprintf(stderr, "vesk-backend: no data file %s\n", data.c_str());
      return 1;
    }
    Store store(data);
    const auto check = checkAccount(store, a.words[2], a.words[3], localTimeNow());
    // Every refusal exits with status 1. Only the printed reason differs between an empty input,
    // an unknown user or wrong password, and an expired account.
    switch (check.verdict) {
      case AccountVerdict::Accepted:
        std::cout << "accepted\n";
        return 0;
      case AccountVerdict::Empty:
        std::cout << "refused: empty user name or password\n";
        return 1;
      case AccountVerdict::Refused:
        std::cout << "refused: unknown user or wrong password\n";
        return 1;
      case AccountVerdict::Expired:
        std::cout << "refused: expired\n";
        return 1;
    }
    // This is reached only for a verdict value outside the four cases above, and it counts as a
    // refusal.
    return 1;
  }
  throw UsageError("unknown account command " + verb);
}

int serverCommand(const std::string& data, const Args& a) {
  const std::string& verb = a.words.at(1);
  if (verb == "add") {
    allowOnly(a, {"--info", "--allow", "--max", "--online", "--vip"});
    // "server add NAME IP PORT PROTO AREA" is seven words. PORT and PROTO are stored as given
    // without checks here.
    expectWords(a, 7);
    Server s;
    s.nasname = a.words[2];
    s.ip = a.words[3];
    s.port = a.words[4];
    s.proto = a.words[5];
    s.area = a.words[6];
    s.info = get(a, "--info", "");
    // --allow and --vip are kept as text, while --max and --online must parse as whole numbers.
    s.allow = get(a, "--allow", "1");
    s.maxusers = number(a, "--max", 100);
    s.onlineusers = number(a, "--online", 0);
    s.vip = get(a, "--vip", "1");
    Store store(data);
    store.addServer(s);
    return 0;
  }
  if (verb == "list") {
    allowOnly(a, {});
    expectWords(a, 2);
    Store store(data);
    for (const auto& s : store.servers()) {
      // Load is printed as online/max, for example "0/100" for a server added with the defaults.
      std::cout << s.nasname << '\t' << s.ip << '\t' << s.port << '\t' << s.proto << '\t' << s.area << '\t'
                << s.allow << '\t' << s.onlineusers << '/' << s.maxusers << '\t' << s.vip << '\t' << s.info
                << '\n';
    }
    return 0;
  }
  if (verb == "del") {
    allowOnly(a, {});
    expectWords(a, 3);
    Store store(data);
    store.deleteServer(a.words[2]);
    return 0;
  }
  throw UsageError("unknown server command " + verb);
}

// Every option is validated before the Store is constructed, and serve's return value becomes the
// exit status.
int serveCommand(const std::string& data, const Args& a) {
  allowOnly(a, kServeOptions);
  ServeOptions o;
  o.address = get(a, "--address", o.address);
  // The default comes from ServeOptions itself. Any value outside 0-65535 is rejected, so the
  // narrowing cast below cannot overflow, and 0 is passed on unchanged.
  long port = number(a, "--port", o.port);
  if (port < 0 || port > 65535) throw UsageError("--port needs 0-65535");
  o.port = static_cast<int>(port);
  o.filesDir = get(a, "--files", o.filesDir);
  std::string charset = get(a, "--charset", "gbk");
  if (charset != "gbk" && charset != "utf-8") throw UsageError("--charset needs gbk or utf-8");
  o.utf8 = charset == "utf-8";
  // An absent --fault is looked up as "none". The error message quotes the raw value the user
  // gave.
  auto fault = parseFault(get(a, "--fault", "none"));
  if (!fault) throw UsageError("unknown fault mode " + get(a, "--fault", ""));
  o.fault = *fault;
  // The value is -1 only when the option is absent, because an explicit negative count is rejected
  // just below. For example, --fault-count -3 is a usage error.
  o.faultCount = number(a, "--fault-count", -1);
  if (a.values.count("--fault-count") && o.faultCount < 0) {
    throw UsageError("--fault-count needs a number >= 0");
  }
  // These three switches are only tested for presence and carry no value.
  o.policy.restrictFree = a.flags.count("--restrict-free") > 0;
  o.watchStdin = a.flags.count("--watch-stdin") > 0;
  o.verbose = a.flags.count("--verbose") > 0;
  Store store(data);
  return serve(store, o);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Args a = parse(argc, argv);
    // --help wins over any command, but only if it was parsed as a flag. After "account check" it
    // is a credential, so no help is printed.
    if (a.flags.count("--help")) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    // Every command checks its arguments before it opens the data file, so a typo creates
    // no file.
    std::string data = get(a, "--data", "vesk-backend.db");
    // With no command word the program serves. A single word such as "account" lacks its verb,
    // which also guarantees that the command functions can read words[1].
    if (a.words.empty()) return serveCommand(data, a);
    if (a.words.size() == 1) throw UsageError(a.words[0] + " needs add, list, del (or check)");
    if (a.words[0] == "account") return accountCommand(data, a);
    if (a.words[0] == "server") return serverCommand(data, a);
    throw UsageError("unknown command " + a.words[0]);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "vesk-backend: %s (see --help)\n", e.what());
    return 2;
  } catch (const StoreError& e) {
    std::fprintf(stderr, "vesk-backend: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vesk-backend: %s\n", e.what());
    return 1;
  }
}
