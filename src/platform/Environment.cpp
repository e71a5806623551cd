#include "platform/Environment.h"

namespace vesk::platform {

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  // Exactly one separator: the directory's own trailing one counts, a leading one of the name
  // does not add a second.
  std::string::size_type start = 0;
  while (start < name.size() && name[start] == '/') ++start;
  std::string joined = dir;
  if (joined.back() != '/') joined += '/';
  joined.append(name, start, std::string::npos);
  return joined;
}

}  // namespace vesk::platform
