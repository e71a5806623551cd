#pragma once
// The name a file gets while it is being written beside its target: "." + the target's name + "."
// + 16 random hex digits + ".tmp" (a replacement, common/WorkFiles) or ".part" (a download,
// net/Http; an install being staged, the file services). Whoever writes creates it exclusively and
// takes a new name on a clash; isLeftoverTemporary (common/WorkFiles) recognises what an
// interrupted write left behind.
#include <cstdio>
#include <random>
#include <string>
#include <string_view>

namespace vesk::common {

inline constexpr std::string_view kReplacingSuffix = ".tmp";
inline constexpr std::string_view kPartialSuffix = ".part";
inline constexpr std::size_t kTempNameHexDigits = 16;

inline std::string temporaryName(std::string_view target, std::string_view suffix) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  char hex[kTempNameHexDigits + 1];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(rng()));
  std::string name(1, '.');
  name.append(target).append(1, '.').append(hex).append(suffix);
  return name;
}

}  // namespace vesk::common
