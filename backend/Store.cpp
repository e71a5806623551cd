/*
 * Keeps accounts and servers in an SQLite file. The constructor opens or creates the file and,
 * while its user_version is 0, creates the schema and the demo rows inside one immediate
 * transaction. Each public query or change takes mutex_ and prepares its own statement; the
 * validate functions vet admin input so no value can break the login answer's separators.
 * Constraint failures become StoreError with a readable message, while any other SQLite error
 * becomes runtime_error.
 */
#include "Store.h"

#include <sqlite3.h>

#include <cctype>
#include <memory>

namespace vesk::backend {
namespace {

// Bumped when the schema changes; 0 means a new file.
constexpr int kSchemaVersion = 1;

// nasname is unique under NOCASE, which folds ASCII letters only; ids from AUTOINCREMENT give
// servers() its insertion order.
const char* kSchema = R"sql(
CREATE TABLE accounts(
  username   TEXT PRIMARY KEY,
  password   TEXT NOT NULL,
  srvname    TEXT NOT NULL,
  expiration TEXT NOT NULL,
  comblimit  TEXT NOT NULL);
CREATE TABLE servers(
  id          INTEGER PRIMARY KEY AUTOINCREMENT,
  nasname     TEXT NOT NULL UNIQUE COLLATE NOCASE,
  ip          TEXT NOT NULL,
  port        TEXT NOT NULL,
  proto       TEXT NOT NULL,
  info        TEXT NOT NULL,
  allow       TEXT NOT NULL,
  maxusers    INTEGER NOT NULL,
  onlineusers INTEGER NOT NULL,
  vip         TEXT NOT NULL,
  area        TEXT NOT NULL);
)sql";

// One demo account of each kind the login distinguishes: a paid type, the free type with
// kFreeAccountType's text, and one whose expiration is earlier than the others.
const Account kDemoAccounts[] = {
    {"demo", "demo123", "VIP用户", "2027-12-31 23:59:59", "不限"},
    {"free", "free123", "免费用户", "2027-12-31 23:59:59", "1024MB"},
    {"expired", "expired123", "VIP用户", "2020-01-01 00:00:00", "0MB"},
};

// Loopback addresses only: the client probes every listed server with ICMP right after the
// login, and a demo or a test must never send that anywhere but to this machine.
const Server kDemoServers[] = {
    {"美国01", "127.0.1.1", "1194", "1234", "美国洛杉矶 CN2直连线路", "1", 200, 37, "1", "美国"},
    {"美国02", "127.0.1.2", "443", "34", "美国圣何塞 游戏专线", "1", 100, 88, "1", "美国"},
    {"美国03", "127.0.1.3", "1194", "12", "美国纽约 维护中", "-1", 100, 0, "1", "美国"},
    {"日本01", "127.0.2.1", "1194", "1234", "日本东京 IIJ线路", "1", 150, 12, "1", "日本"},
    {"日本02", "127.0.2.2", "1195", "12", "日本大阪 软银线路", "1", 80, 64, "1", "日本"},
    {"香港01", "127.0.3.1", "1194", "1234", "香港 HKBN高速线路", "1", 300, 150, "1", "香港"},
    {"香港02", "127.0.3.2", "1194", "34", "香港 视频加速线路", "1", 120, 3, "1", "香港"},
    {"中国01", "127.0.4.1", "1194", "12", "上海电信 回国线路", "1", 100, 45, "1", "中国"},
    {"中国02", "127.0.4.2", "1194", "1234", "北京联通 回国线路", "1", 100, 9, "1", "中国"},
    {"免费01", "127.0.5.1", "1194", "12", "免费体验线路 限速", "1", 50, 49, "0", "免费"},
    {"免费02", "127.0.5.2", "1194", "34", "免费体验线路 OpenVPN", "1", 50, 20, "0", "免费"},
};

// Finalizes the statement on every scope exit, including when step or bind code throws.
struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

Stmt prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("database: ") + sqlite3_errmsg(db));
  }
  return Stmt(s);
}

// SQLITE_TRANSIENT makes SQLite copy the text, so the string may go away before the statement
// runs.
void bind(sqlite3_stmt* s, int i, const std::string& v) {
  sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// A NULL column yields an empty string; the length comes from sqlite3_column_bytes, so embedded
// NUL bytes are kept.
std::string column(sqlite3_stmt* s, int i) {
  auto* p = sqlite3_column_text(s, i);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(s, i)))
           : std::string();
}

// Runs a statement that returns no rows; a constraint failure becomes the given refusal.
void step(sqlite3* db, sqlite3_stmt* s, const std::string& onConstraint) {
  // SQLITE_CONSTRAINT covers duplicate keys and NOT NULL failures; the deletes pass an empty
  // message, as they break no constraint.
  int rc = sqlite3_step(s);
  if (rc == SQLITE_CONSTRAINT) throw StoreError(onConstraint);
  if (rc != SQLITE_DONE) throw std::runtime_error(std::string("database: ") + sqlite3_errmsg(db));
}

void insertAccount(sqlite3* db, const Account& a) {
  auto s = prepare(db,
                   "INSERT INTO accounts(username, password, srvname, expiration, comblimit) "
                   "VALUES(?, ?, ?, ?, ?)");
  bind(s.get(), 1, a.username);
  bind(s.get(), 2, a.password);
  bind(s.get(), 3, a.srvname);
  bind(s.get(), 4, a.expiration);
  bind(s.get(), 5, a.comblimit);
  step(db, s.get(), "account exists: " + a.username);
}

void insertServer(sqlite3* db, const Server& v) {
  auto s = prepare(db,
                   "INSERT INTO servers(nasname, ip, port, proto, info, allow, maxusers, "
                   "onlineusers, vip, area) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  bind(s.get(), 1, v.nasname);
  bind(s.get(), 2, v.ip);
  bind(s.get(), 3, v.port);
  bind(s.get(), 4, v.proto);
  bind(s.get(), 5, v.info);
  bind(s.get(), 6, v.allow);
  sqlite3_bind_int64(s.get(), 7, v.maxusers);
  sqlite3_bind_int64(s.get(), 8, v.onlineusers);
  bind(s.get(), 9, v.vip);
  bind(s.get(), 10, v.area);
  // Names are unique without regard to case, as the client keys its store by them.
  step(db, s.get(), "server exists: " + v.nasname);
}

// Empty text is not digits; the check is ASCII digits only.
bool isDigits(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!std::isdigit(c)) return false;
  }
  return true;
}

// Also flags DEL (0x7f), which clean() in the answer would let through.
bool hasControl(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Fields of the answer are cut at "|"; account fields stand before the first "_", records
// are cut at ";" and at line breaks.
void checkAnswerText(const std::string& field, const std::string& v, const std::string& banned) {
  // Example: a type containing "_" is refused, as the client would end the account part there.
  if (hasControl(v) || v.find_first_of(banned) != std::string::npos) {
    throw StoreError(field + " must not contain control characters or any of \"" + banned + "\": " + v);
  }
}

}  // namespace

// Throws runtime_error when the file cannot be opened; db_ can stay null when SQLite runs out of
// memory, which is why the message checks it.
Store::Store(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("cannot open " + path + ": " + msg);
  }
  // Admin commands may write while the server reads.
  sqlite3_busy_timeout(db_, 5000);
  // A read error is treated as version 0, letting addDemoData decide under the write lock.
  auto s = prepare(db_, "PRAGMA user_version");
  int version = sqlite3_step(s.get()) == SQLITE_ROW ? sqlite3_column_int(s.get(), 0) : 0;
  // Finalizes the statement before addDemoData opens its transaction.
  s.reset();
  if (version == 0) addDemoData();
}

Store::~Store() {
  sqlite3_close(db_);
}

void Store::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw std::runtime_error("database: " + msg);
  }
}

// BEGIN IMMEDIATE takes the write lock at once, so two processes opening one new file run this in
// turn; the second finds the version already set and only commits.
void Store::addDemoData() {
  // One transaction, so a second process opening the same new file sees all or nothing.
  exec("BEGIN IMMEDIATE");
  try {
    auto s = prepare(db_, "PRAGMA user_version");
    // Re-read under the lock, since another process may have filled the file since the constructor
    // looked.
    bool fresh = sqlite3_step(s.get()) == SQLITE_ROW && sqlite3_column_int(s.get(), 0) == 0;
    s.reset();
    if (fresh) {
      exec(kSchema);
      for (const auto& a : kDemoAccounts) insertAccount(db_, a);
      for (const auto& v : kDemoServers) insertServer(db_, v);
      // Set last within the transaction, so the version marks a file only once its schema and demo
      // rows are all in.
      exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
    }
    exec("COMMIT");
  } catch (...) {
    // Rollback errors are ignored; the original exception is rethrown.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// Exact byte match on the user name; no row gives nullopt, not an error.
std::optional<Account> Store::findAccount(const std::string& username) {
  std::lock_guard lock(mutex_);
  auto s = prepare(db_,
                   "SELECT username, password, srvname, expiration, comblimit FROM accounts "
                   "WHERE username = ?");
  bind(s.get(), 1, username);
  if (sqlite3_step(s.get()) != SQLITE_ROW) return std::nullopt;
  return Account{column(s.get(), 0), column(s.get(), 1), column(s.get(), 2), column(s.get(), 3),
                 column(s.get(), 4)};
}

std::vector<Account> Store::accounts() {
  std::lock_guard lock(mutex_);
  auto s = prepare(db_,
                   "SELECT username, password, srvname, expiration, comblimit FROM accounts "
                   "ORDER BY username");
  std::vector<Account> out;
  while (sqlite3_step(s.get()) == SQLITE_ROW) {
    out.push_back(
        {column(s.get(), 0), column(s.get(), 1), column(s.get(), 2), column(s.get(), 3), column(s.get(), 4)});
  }
  return out;
}

// Validates before taking the lock; a duplicate user name surfaces as StoreError "account exists".
void Store::addAccount(const Account& a) {
  validate(a);
  std::lock_guard lock(mutex_);
  insertAccount(db_, a);
}

// sqlite3_changes counts the rows of this connection's last statement, which the held lock keeps
// this DELETE; 0 means the name was unknown.
void Store::deleteAccount(const std::string& username) {
  std::lock_guard lock(mutex_);
  auto s = prepare(db_, "DELETE FROM accounts WHERE username = ?");
  bind(s.get(), 1, username);
  step(db_, s.get(), "");
  if (sqlite3_changes(db_) == 0) throw StoreError("no such account: " + username);
}

// Ordered by id, so records appear in the login answer in the order servers were added.
std::vector<Server> Store::servers() {
  std::lock_guard lock(mutex_);
  auto s = prepare(db_,
                   "SELECT nasname, ip, port, proto, info, allow, maxusers, onlineusers, vip, "
                   "area FROM servers ORDER BY id");
  std::vector<Server> out;
  while (sqlite3_step(s.get()) == SQLITE_ROW) {
    Server v;
    v.nasname = column(s.get(), 0);
    v.ip = column(s.get(), 1);
    v.port = column(s.get(), 2);
    v.proto = column(s.get(), 3);
    v.info = column(s.get(), 4);
    v.allow = column(s.get(), 5);
    v.maxusers = static_cast<long>(sqlite3_column_int64(s.get(), 6));
    v.onlineusers = static_cast<long>(sqlite3_column_int64(s.get(), 7));
    v.vip = column(s.get(), 8);
    v.area = column(s.get(), 9);
    out.push_back(std::move(v));
  }
  return out;
}

void Store::addServer(const Server& v) {
  validate(v);
  std::lock_guard lock(mutex_);
  insertServer(db_, v);
}

// The comparison uses the column's NOCASE collation, so a name differing only in ASCII case still
// matches.
void Store::deleteServer(const std::string& nasname) {
  std::lock_guard lock(mutex_);
  auto s = prepare(db_, "DELETE FROM servers WHERE nasname = ?");
  bind(s.get(), 1, nasname);
  step(db_, s.get(), "");
  if (sqlite3_changes(db_) == 0) throw StoreError("no such server: " + nasname);
}

void validate(const Account& a) {
  if (a.username.empty() || hasControl(a.username)) throw StoreError("invalid user name");
  if (a.password.empty() || hasControl(a.password)) throw StoreError("invalid password");
  checkAnswerText("type", a.srvname, "|_");
  checkAnswerText("comblimit", a.comblimit, "|_");
  // The text must already be in full form: a date without a time is refused here, even though
  // normalizeExpiration would extend it.
  if (!normalizeExpiration(a.expiration) || *normalizeExpiration(a.expiration) != a.expiration) {
    throw StoreError("expiration must read YYYY-MM-DD HH:MM:SS: " + a.expiration);
  }
}

// Besides the separators, a name may not start or end with a space nor start with ';' or '['.
void validate(const Server& v) {
  // The client keys its profile-file store by the name.
  if (v.nasname.empty() || v.nasname.front() == ' ' || v.nasname.back() == ' ' || v.nasname.front() == ';' ||
      v.nasname.front() == '[') {
    throw StoreError("invalid server name: \"" + v.nasname + "\"");
  }
  // Names also exclude '=', unlike the other server fields.
  checkAnswerText("name", v.nasname, "|;=");
  checkAnswerText("address", v.ip, "|;");
  if (v.ip.empty()) throw StoreError("address must not be empty");
  // The length check comes before stol, so a long digit string cannot overflow. Example: "443"
  // passes, while "0" and "65536" are refused.
  if (!isDigits(v.port) || v.port.size() > 5 || std::stol(v.port) < 1 || std::stol(v.port) > 65535) {
    throw StoreError("port must be 1-65535: " + v.port);
  }
  // Every character must be one of 1-4, as in "1234" or "34"; empty text fails isDigits.
  if (!isDigits(v.proto) || v.proto.find_first_not_of("1234") != std::string::npos) {
    throw StoreError("proto must be digits 1-4: " + v.proto);
  }
  checkAnswerText("info", v.info, "|;");
  checkAnswerText("allow", v.allow, "|;");
  checkAnswerText("vip", v.vip, "|;");
  checkAnswerText("area", v.area, "|;");
  if (v.area.empty()) throw StoreError("area must not be empty");
  if (v.maxusers <= 0) throw StoreError("maxusers must be greater than 0");
  if (v.onlineusers < 0) throw StoreError("onlineusers must not be negative");
}

// In a pattern, 'd' stands for any ASCII digit and every other character must match literally;
// only the layout is checked, not whether the numbers form a real date. A date alone gets "
// 23:59:59", the end of that day.
std::optional<std::string> normalizeExpiration(const std::string& text) {
  auto matches = [&](const char* pattern) {
    std::string p(pattern);
    if (text.size() != p.size()) return false;
    for (size_t i = 0; i < p.size(); ++i) {
      bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
      if (p[i] == 'd' ? !digit : text[i] != p[i]) return false;
    }
    return true;
  };
  if (matches("dddd-dd-dd dd:dd:dd")) return text;
  if (matches("dddd-dd-dd")) return text + " 23:59:59";
  return std::nullopt;
}

}  // namespace vesk::backend
