#pragma once
// The account check shared by the login, the dial-up peer and the admin command
// `account check` (which the lab's OpenVPN servers use to verify passwords).
#include <optional>
#include <string>

#include "Store.h"

namespace vesk::backend {

enum class AccountVerdict {
  Accepted,
  Empty,    // no user name or no password
  Refused,  // unknown user or wrong password
  Expired,  // the expiration lies before now
};

struct AccountCheck {
  AccountVerdict verdict = AccountVerdict::Refused;
  std::optional<Account> account;  // set when accepted
};

// `now` is the local time as "YYYY-MM-DD HH:MM:SS". Names and passwords compare as UTF-8 bytes.
AccountCheck checkAccount(Store& store, const std::string& username, const std::string& password,
                          const std::string& now);

}  // namespace vesk::backend
