/*
 * Reads each configuration value from the section kConfigSection of file_, with a fallback for an
 * absent key; most URL defaults are kServiceRootUrl. Counts pass through bounded before a caller
 * loops over numbered keys. effective gathers every value in a fixed order, each count followed by
 * its numbered entries.
 */
#include "common/Config.h"

#include <algorithm>

namespace vesk::common {

std::string defaultSoftInfoUrl() {
  return std::string(kServiceRootUrl) + "/verudov.cfg";
}

// Each search resumes after the inserted value, so a value that contains the placeholder is not
// expanded again. For example, "{x}-{x}" with {x} replaced by "a{x}" gives "a{x}-a{x}". An empty
// placeholder would match everywhere, so the template comes back unchanged.
std::string replaceAll(std::string tmpl, const std::string& placeholder, const std::string& value) {
  if (placeholder.empty()) return tmpl;
  for (std::size_t at = tmpl.find(placeholder); at != std::string::npos;
       at = tmpl.find(placeholder, at + value.size()))
    tmpl.replace(at, placeholder.size(), value);
  return tmpl;
}

namespace {
// A count comes from a file a server may have sent (the update manifest): a corrupted or hostile
// value must not send a loop through billions of keys.
long long bounded(long long n) {
  // Only an upper cap. A negative count passes through, and a 1..n loop such as effective's then
  // runs zero times.
  return std::min(n, kMaxListCount);
}
}  // namespace

long long Config::loginServerCount() const {
  return bounded(file_.readInteger(kConfigSection, "LoginServerCount", 0));
}

std::string Config::loginServer(long long i) const {
  // Any missing numbered key falls back to kServiceRootUrl.
  return file_.readString(kConfigSection, "LoginServer" + std::to_string(i), kServiceRootUrl);
}

std::string Config::loginUrl() const {
  return file_.readString(kConfigSection, "LoginUrl", kDefaultLoginUrl);
}
std::string Config::webUrl() const {
  return file_.readString(kConfigSection, "WebUrl", kServiceRootUrl);
}
std::string Config::gonggaoUrl() const {
  return file_.readString(kConfigSection, "GonggaoUrl", kServiceRootUrl);
}
std::string Config::guanggaoUrl() const {
  return file_.readString(kConfigSection, "GuanggaoUrl", kServiceRootUrl);
}
std::string Config::defaultProto() const {
  return file_.readString(kConfigSection, "DefaultProto", kDefaultProto);
}

long long Config::updateServerCount() const {
  // The default count is 1, so effective lists UpdateServer1 even when the file names no update
  // server.
  return bounded(file_.readInteger(kConfigSection, "UpdateServerCount", 1));
}

std::string Config::updateServer(long long i) const {
  return file_.readString(kConfigSection, "UpdateServer" + std::to_string(i), kServiceRootUrl);
}

std::string Config::softInfoUrl() const {
  return file_.readString(kConfigSection, "SoftInfoUrl", defaultSoftInfoUrl());
}
long long Config::filesCount() const {
  return bounded(file_.readInteger(kConfigSection, "FilesCount", 0));
}

// When the update keys are absent, the result holds UpdateServerCount=1 and UpdateServer1 with the
// root URL.
std::vector<std::pair<std::string, std::string>> Config::effective() const {
  std::vector<std::pair<std::string, std::string>> out;
  const long long logins = loginServerCount();
  out.emplace_back("LoginServerCount", std::to_string(logins));
  for (long long i = 1; i <= logins; ++i) out.emplace_back("LoginServer" + std::to_string(i), loginServer(i));
  out.emplace_back("LoginUrl", loginUrl());
  out.emplace_back("WebUrl", webUrl());
  out.emplace_back("GonggaoUrl", gonggaoUrl());
  out.emplace_back("GuanggaoUrl", guanggaoUrl());
  out.emplace_back("DefaultProto", defaultProto());
  const long long updates = updateServerCount();
  out.emplace_back("UpdateServerCount", std::to_string(updates));
  for (long long i = 1; i <= updates; ++i)
    out.emplace_back("UpdateServer" + std::to_string(i), updateServer(i));
  out.emplace_back("SoftInfoUrl", softInfoUrl());
  out.emplace_back("FilesCount", std::to_string(filesCount()));
  return out;
}

}  // namespace vesk::common
