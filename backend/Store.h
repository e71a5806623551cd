#pragma once
// The back end's data: accounts and VPN servers in one SQLite file, filled with demo data when
// the file is new. Texts are UTF-8.
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;

namespace vesk::backend {

struct Account {
  std::string username;
  std::string password;
  std::string srvname;     // account type, "免费用户" marks a free account
  std::string expiration;  // "YYYY-MM-DD HH:MM:SS", local time
  std::string comblimit;   // remaining traffic, shown as it stands
};

struct Server {
  std::string nasname;
  std::string ip;
  std::string port;
  std::string proto;  // digits: 1 PPTP, 2 L2TP, 3 OpenVPN-TCP, 4 OpenVPN-UDP
  std::string info;
  std::string allow;  // "-1": nobody may use it
  long maxusers = 100;
  long onlineusers = 0;
  std::string vip;
  std::string area;
};

// Refusals of the admin commands (duplicate, missing, invalid value), shown to the operator.
class StoreError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Store {
 public:
  // Opens or creates the file; a new file gets the schema and the demo data.
  explicit Store(const std::string& path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  std::optional<Account> findAccount(const std::string& username);
  std::vector<Account> accounts();
  void addAccount(const Account& a);
  void deleteAccount(const std::string& username);

  // In the order they were added: that is the order the client lists them in.
  std::vector<Server> servers();
  void addServer(const Server& s);
  void deleteServer(const std::string& nasname);

 private:
  void exec(const char* sql);
  void addDemoData();

  sqlite3* db_ = nullptr;
  std::mutex mutex_;  // the HTTP threads share one connection
};

// Checks the values an admin command may store; throws StoreError naming the field.
// Names and texts must not hold the separators of the login answer.
void validate(const Account& a);
void validate(const Server& s);
// "YYYY-MM-DD" becomes the end of that day; "YYYY-MM-DD HH:MM:SS" stays; anything else: nullopt.
std::optional<std::string> normalizeExpiration(const std::string& text);

}  // namespace vesk::backend
