#pragma once
// Running a command as another (unprivileged) user, and planting files as one. Root only.
#include <sys/types.h>

#include <string>
#include <vector>

namespace vesk::test {

// Two uids without an account: the one who plants, and the one whose program runs.
inline constexpr uid_t kPlanterUid = 61001;
inline constexpr uid_t kVictimUid = 61002;

struct RunResult {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out;  // stdout and stderr together
};

// Runs argv through `setpriv` as uid (group uid, no supplementary groups, no capabilities) with
// exactly the environment given ("NAME=value"), stdin from /dev/null.
RunResult runAs(uid_t uid, const std::vector<std::string>& env, const std::vector<std::string>& argv);
// Runs argv as it is (as root) with the environment given plus a PATH, stdin from /dev/null.
RunResult runCommand(const std::vector<std::string>& argv, std::vector<std::string> env = {});

// Files owned by uid: a regular file with the bytes and mode, a symbolic link, a directory.
void plantFile(const std::string& path, const std::string& bytes, mode_t mode, uid_t uid);
void plantLink(const std::string& path, const std::string& target, uid_t uid);
void plantDir(const std::string& path, mode_t mode, uid_t uid);

}  // namespace vesk::test
