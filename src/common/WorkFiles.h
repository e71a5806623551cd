#pragma once
// Writing the program's working files: a file is replaced through a new temporary file beside it
// (created exclusively, so never through a link someone put there) and a rename over it (a link
// at the name is replaced, not followed). A reader sees the old file or the new one.
#include <string>
#include <string_view>
#include <vector>

#include "platform/Files.h"

namespace vesk::common {

// The program's directory inside the temporary directory: "<temp>/vesk-<user id>".
inline constexpr const char* kWorkDirBase = "vesk";

struct ReplaceOptions {
  bool ownerOnly = false;  // mode 0600, set before any byte is written
  // Forces the finished file, then its directory's entries, to stable storage; null: not synced.
  platform::Files* sync = nullptr;
  bool invert = false;  // copy: every byte inverted (the stored form of the configuration files)
};

// Replaces target with bytes. False, with the reason in *error, when anything failed; target is
// then as it was.
bool writeReplacing(const std::string& target, std::string_view bytes, const ReplaceOptions& options = {},
                    std::string* error = nullptr);
// Replaces to with a copy of from (streamed), in the same way.
bool copyReplacing(const std::string& from, const std::string& to, const ReplaceOptions& options = {},
                   std::string* error = nullptr);

// Names of what an interrupted write leaves behind in its directory: ".<name>.<16 hex>.tmp" (a
// replacement above, a profile write) or ".part" (a download).
bool isLeftoverTemporary(const std::string& fileName);
// The message that refuses to start with a working directory that is not the user's own.
std::string workDirRefusal(const platform::PrivateDir& dir);

// Removes those from dir (a settings file's leftover holds the password). Returns the names that
// could not be removed.
std::vector<std::string> removeLeftoverTemporaries(const std::string& dir);

}  // namespace vesk::common
