/*
 * Starts a command with stdin from /dev/null and stdout and stderr sent into one pipe, reads that
 * pipe until end of file or a time limit, then reaps the child and returns its exit status with
 * everything it printed. runAs puts setpriv in front of the command to drop to a given uid;
 * runCommand runs the command unchanged with a fixed PATH added. The plant helpers create a
 * regular file, a symbolic link or a directory with an exact mode and owner, and throw if any step
 * fails.
 */
#include "privileged/RunAs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support/TestSupport.h"

namespace vesk::test {

namespace {

// A command that outlives this is killed: every test command ends on its own well before.
constexpr int kCommandLimitMs = 120000;

// The returned pointers point into the strings' own buffers and end with a null entry, so the
// strings must outlive the result and must not be resized.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (auto& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

RunResult spawnAndCollect(std::vector<std::string> argv, std::vector<std::string> env) {
  int out[2];
  // O_CLOEXEC keeps both pipe ends out of the child; dup2 onto descriptors 1 and 2 clears the flag
  // on those copies, so the child keeps only them.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, out[1], 2);
  auto args = pointers(argv);
  auto envp = pointers(env);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  RunResult r;
  if (rc != 0) {
    ::close(out[0]);
    // A failed start throws nothing: status stays -1 and the message goes into out.
    r.out = "cannot start " + argv[0];
    return r;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCommandLimitMs);
  char buf[4096];
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      r.out += "\n[killed after " + std::to_string(kCommandLimitMs) + " ms]";
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    // A poll timeout or an interrupted poll loops back to the deadline check, and that check is
    // what kills the child.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = ::read(out[0], buf, sizeof buf);
    // n is 0 once every holder of the write end has closed it; an error also ends the loop.
    if (n <= 0) break;
    r.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal, including the SIGKILL sent at the time limit, gives -1.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace

// For uid 61002 the command becomes "setpriv --reuid=61002 --regid=61002 --clear-groups
// --inh-caps=-all -- argv...", so the group id always equals the uid.
RunResult runAs(uid_t uid, const std::vector<std::string>& env, const std::vector<std::string>& argv) {
  std::string id = std::to_string(uid);
  std::vector<std::string> full = {"setpriv",        "--reuid=" + id,   "--regid=" + id,
                                   "--clear-groups", "--inh-caps=-all", "--"};
  full.insert(full.end(), argv.begin(), argv.end());
  // setpriv itself is found through this process's PATH; the command gets env alone.
  return spawnAndCollect(std::move(full), env);
}

RunResult runCommand(const std::vector<std::string>& argv, std::vector<std::string> env) {
  // The PATH is added after the caller's entries.
  env.push_back("PATH=/usr/sbin:/usr/bin:/sbin:/bin");
  return spawnAndCollect(argv, std::move(env));
}

void plantFile(const std::string& path, const std::string& bytes, mode_t mode, uid_t uid) {
  // chmod runs after the file is written, so the mode is exactly the one given and is not narrowed
  // by the umask.
  writeFile(path, bytes);
  if (::chmod(path.c_str(), mode) != 0 || ::lchown(path.c_str(), uid, uid) != 0)
    throw std::runtime_error("cannot plant " + path);
}

void plantLink(const std::string& path, const std::string& target, uid_t uid) {
  // lchown changes the owner of the link itself, not of its target.
  if (::symlink(target.c_str(), path.c_str()) != 0 || ::lchown(path.c_str(), uid, uid) != 0)
    throw std::runtime_error("cannot plant the link " + path);
}

void plantDir(const std::string& path, mode_t mode, uid_t uid) {
  // mkdir fails on an existing path, so a directory cannot be planted twice; chmod restores the
  // bits that the umask masks off, such as 01777.
  if (::mkdir(path.c_str(), mode) != 0 || ::chmod(path.c_str(), mode) != 0 ||
      ::lchown(path.c_str(), uid, uid) != 0)
    throw std::runtime_error("cannot plant the directory " + path);
}

}  // namespace vesk::test
