/*
 * Builds the text answer to a login. loginAnswer runs checkAccount and either returns a fixed
 * refusal message or has acceptedAnswer write the account fields followed by one record per
 * server. Every value passes through clean, so stored text cannot break the separators the client
 * cuts at. localTimeNow supplies the "now" text in the layout account expirations are compared
 * against.
 */
#include "LoginAnswer.h"

#include "Accounts.h"

#include <ctime>
#include <string_view>

namespace vesk::backend {
namespace {

// The client cuts fields at "|", records at ";" and line breaks, and the account part ends at
// the first "_". Values edited straight into the database could hold them; a blank keeps the
// answer's shape.
std::string clean(std::string v, const char* banned) {
  // Bytes below 0x20, line breaks included, and the listed characters become spaces; bytes of
  // multibyte UTF-8 characters are all 0x80 or above and stay untouched.
  for (char& c : v) {
    if (static_cast<unsigned char>(c) < 0x20 || std::string_view(banned).find(c) != std::string_view::npos) {
      c = ' ';
    }
  }
  return v;
}

// Appends "|name,value"; the value is cleaned, the name is trusted as given.
void field(std::string& out, const char* name, const std::string& value, const char* banned) {
  out += '|';
  out += name;
  out += ',';
  out += clean(value, banned);
}

}  // namespace

std::string acceptedAnswer(const Account& account, const std::vector<Server>& servers,
                           const LoginPolicy& policy) {
  const char* accountBanned = "|_";
  const char* recordBanned = "|;";
  std::string out = "0000yes";
  field(out, "srvname", account.srvname, accountBanned);
  field(out, "expiration", account.expiration, accountBanned);
  field(out, "comblimit", account.comblimit, accountBanned);
  out += "|_";
  bool free = account.srvname == kFreeAccountType;
  for (size_t i = 0; i < servers.size(); ++i) {
    const Server& s = servers[i];
    if (i > 0) out += ';';
    // Only a free account under restrictFree is affected: servers outside the free area read "-1",
    // every other case keeps the stored allow value.
    std::string allow = policy.restrictFree && free && s.area != kFreeArea ? "-1" : s.allow;
    field(out, "nasname", s.nasname, recordBanned);
    field(out, "IP", s.ip, recordBanned);
    field(out, "port", s.port, recordBanned);
    field(out, "proto", s.proto, recordBanned);
    field(out, "info", s.info, recordBanned);
    field(out, "allow", allow, recordBanned);
    field(out, "maxusers", std::to_string(s.maxusers), recordBanned);
    field(out, "onlineusers", std::to_string(s.onlineusers), recordBanned);
    field(out, "VIP", s.vip, recordBanned);
    field(out, "area", s.area, recordBanned);
    // Each record ends with '|' before the ';' of the next, e.g. "...|area,美国|;|nasname,...".
    out += '|';
  }
  return out;
}

std::string loginAnswer(Store& store, const std::string& username, const std::string& password,
                        const std::string& now, const LoginPolicy& policy) {
  const AccountCheck check = checkAccount(store, username, password, now);
  switch (check.verdict) {
    case AccountVerdict::Empty:
      return "0000no|请输入用户名和密码";
    case AccountVerdict::Refused:
      return "0000no|用户名或密码错误";
    case AccountVerdict::Expired:
      return "0000no|账号已过期，请续费后再登录";
    case AccountVerdict::Accepted:
      break;
  }
  return acceptedAnswer(*check.account, store.servers(), policy);
}

// Formats the current local time as "YYYY-MM-DD HH:MM:SS", the same fixed layout expirations are
// stored in.
std::string localTimeNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace vesk::backend
