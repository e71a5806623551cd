#include "Accounts.h"

namespace vesk::backend {

AccountCheck checkAccount(Store& store, const std::string& username, const std::string& password,
                          const std::string& now) {
  if (username.empty() || password.empty()) return {AccountVerdict::Empty, std::nullopt};
  auto account = store.findAccount(username);
  if (!account || account->password != password) return {AccountVerdict::Refused, std::nullopt};
  // Both texts have the same fixed layout, so text order is time order.
  if (account->expiration < now) return {AccountVerdict::Expired, std::nullopt};
  return {AccountVerdict::Accepted, std::move(account)};
}

}  // namespace vesk::backend
