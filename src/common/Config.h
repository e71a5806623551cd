#pragma once
// Configuration keys of section "zoradad" with their defaults.
#include <string>
#include <utility>
#include <vector>

#include "common/ProfileFile.h"

namespace vesk::common {

// Root URL of the service's web site: the default of every address key. The reference back end
// listens here by default.
inline constexpr const char* kServiceRootUrl = "http://127.0.0.1:8780";
inline constexpr const char* kConfigSection = "zoradad";
inline constexpr const char* kDefaultLoginUrl = "{LoginServer}/radiusmanager/login/LoginFrom2.php";
inline constexpr const char* kDefaultProto = "PPTP";
// Upper bound of the counts (servers, update entries) read from a configuration or manifest.
inline constexpr long long kMaxListCount = 1000;

std::string defaultSoftInfoUrl();  // kServiceRootUrl + "/verudov.cfg"

// Every occurrence of placeholder in tmpl replaced by value (exact, case-sensitive).
std::string replaceAll(std::string tmpl, const std::string& placeholder, const std::string& value);

// Typed reads of section "zoradad" with the key table's defaults.
class Config {
 public:
  explicit Config(const ProfileFile& file) : file_(file) {}
  long long loginServerCount() const;
  std::string loginServer(long long i) const;
  std::string loginUrl() const;
  std::string webUrl() const;
  std::string gonggaoUrl() const;
  std::string guanggaoUrl() const;
  std::string defaultProto() const;
  long long updateServerCount() const;
  std::string updateServer(long long i) const;
  std::string softInfoUrl() const;
  long long filesCount() const;

  // Key=Value lines in key-table order (LoginServer1..N and UpdateServer1..N expanded).
  std::vector<std::pair<std::string, std::string>> effective() const;

 private:
  const ProfileFile& file_;
};

}  // namespace vesk::common
