#include "platform/Processes.h"

namespace vesk::platform {

// The rules of the Windows C runtime's argument parser, so that a parameter string built for a
// Windows program reaches a Linux program as the same argument list.
std::vector<std::string> splitCommandLine(const std::string& commandLine) {
  std::vector<std::string> args;
  std::string current;
  bool inArgument = false;  // "" is an (empty) argument of its own
  bool inQuotes = false;
  const std::size_t n = commandLine.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = commandLine[i];
    if (c == '\\') {
      std::size_t run = 0;
      while (i + run < n && commandLine[i + run] == '\\') ++run;
      inArgument = true;
      if (i + run < n && commandLine[i + run] == '"') {
        current.append(run / 2, '\\');
        if (run % 2 == 1)
          current += '"';
        else
          inQuotes = !inQuotes;
        i += run + 1;
      } else {
        current.append(run, '\\');
        i += run;
      }
    } else if (c == '"') {
      inQuotes = !inQuotes;
      inArgument = true;
      ++i;
    } else if ((c == ' ' || c == '\t') && !inQuotes) {
      if (inArgument) {
        args.push_back(current);
        current.clear();
        inArgument = false;
      }
      ++i;
    } else {
      current += c;
      inArgument = true;
      ++i;
    }
  }
  if (inArgument) args.push_back(current);
  return args;
}

}  // namespace vesk::platform
