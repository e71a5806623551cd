#pragma once
// The text of the login exchange: acceptance marker, account fields, then the server records.
#include <string>
#include <vector>

#include "Store.h"

namespace vesk::backend {

inline constexpr const char* kFreeAccountType = "免费用户";
inline constexpr const char* kFreeArea = "免费";

struct LoginPolicy {
  // Mark every server outside the free area "-1" for a free account (the client then greys it)
  // instead of leaving the choice to the client's own upgrade prompt.
  bool restrictFree = false;
};

// Decides a login. `now` is the local time as "YYYY-MM-DD HH:MM:SS"; an account whose
// expiration lies before it is refused. The result is UTF-8; characters 5-7 read "yes" only
// for an accepted login.
std::string loginAnswer(Store& store, const std::string& username, const std::string& password,
                        const std::string& now, const LoginPolicy& policy);

// "0000yes|srvname,…|expiration,…|comblimit,…|_" + records joined by ";".
std::string acceptedAnswer(const Account& account, const std::vector<Server>& servers,
                           const LoginPolicy& policy);

std::string localTimeNow();

}  // namespace vesk::backend
