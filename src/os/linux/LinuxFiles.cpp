#include "os/linux/LinuxFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/TempNames.h"

namespace vesk::platform {

namespace {

std::string reason(int err) {
  return std::strerror(err);
}

std::string octal(unsigned mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", mode & 07777);
  return buf;
}

// A descriptor closed with its owner.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset(o.fd_);
      o.fd_ = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    // Only read-only directories and files already synced are closed here: nothing to report.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

bool writeAll(int fd, const char* p, std::size_t n, std::string& error) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      error = reason(errno);
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// "name" inside directory fd, not following a link there: why it cannot be used, or empty.
std::string whatIsIn(int dirFd, const std::string& name, bool wantDirectory) {
  struct stat st {};
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return reason(errno);
  if (S_ISLNK(st.st_mode)) return "is a symbolic link";
  if (wantDirectory && !S_ISDIR(st.st_mode)) return "is not a directory";
  if (!wantDirectory && S_ISDIR(st.st_mode)) return "is a directory";
  if (!wantDirectory && !S_ISREG(st.st_mode)) return "is not a regular file";
  return {};
}

class LinuxStagedFile : public StagedFile {
 public:
  LinuxStagedFile(Fd dir, Fd file, std::string leaf, std::string temp)
      : dir_(std::move(dir)), file_(std::move(file)), leaf_(std::move(leaf)), temp_(std::move(temp)) {}

  ~LinuxStagedFile() override {
    // An abandoned staging file goes; failing that, it is a hidden leftover, not the target.
    if (!committed_) (void)::unlinkat(dir_.get(), temp_.c_str(), 0);
  }

  bool readBack(const std::function<void(std::string_view)>& piece, std::string& error) override {
    std::vector<char> buf(64 * 1024);
    off_t at = 0;
    for (;;) {
      ssize_t n = ::pread(file_.get(), buf.data(), buf.size(), at);
      if (n < 0) {
        if (errno == EINTR) continue;
        error = leaf_ + ": " + reason(errno);
        return false;
      }
      if (n == 0) return true;
      piece(std::string_view(buf.data(), static_cast<std::size_t>(n)));
      at += n;
    }
  }

  bool commit(const std::string& keepOldAs, std::string& error) override {
    const int d = dir_.get();
    bool moved = false;
    if (!keepOldAs.empty()) {
      struct stat st {};
      if (::fstatat(d, leaf_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (::renameat(d, leaf_.c_str(), d, keepOldAs.c_str()) != 0) {
          error = leaf_ + " -> " + keepOldAs + ": " + reason(errno);
          return false;
        }
        moved = true;
      }
    }
    if (::renameat(d, temp_.c_str(), d, leaf_.c_str()) != 0) {
      error = leaf_ + ": " + reason(errno);
      // Put the old file back where it was; should that fail too, it is still under keepOldAs.
      if (moved) (void)::renameat(d, keepOldAs.c_str(), d, leaf_.c_str());
      return false;
    }
    committed_ = true;
    // The file is in place and its bytes were synced before; a failed directory sync only
    // leaves the rename's durability across a power cut open.
    (void)::fsync(d);
    return true;
  }

 private:
  Fd dir_, file_;
  std::string leaf_, temp_;
  bool committed_ = false;
};

}  // namespace

namespace {

// Others must not be able to rename our directory away and put their own in its place.
bool checkParent(const std::string& parent, uid_t uid, PrivateDir& r) {
  struct stat st {};
  if (::stat(parent.c_str(), &st) != 0) {
    r.problem = PrivateDirProblem::CannotCreate;
    r.detail = parent + ": " + reason(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    r.problem = PrivateDirProblem::CannotCreate;
    r.detail = parent + ": is not a directory";
    return false;
  }
  bool writableByOthers = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if ((st.st_uid != uid && st.st_uid != 0) || (writableByOthers && (st.st_mode & S_ISVTX) == 0)) {
    r.problem = PrivateDirProblem::UnsafeParent;
    r.detail = parent;
    return false;
  }
  return true;
}

// Creates r.path owner-only when missing, then checks it without following a link.
void makeOwnDir(uid_t uid, PrivateDir& r) {
  struct stat st {};
  bool created = ::mkdir(r.path.c_str(), 0700) == 0;
  if (!created && errno != EEXIST) {
    r.problem = PrivateDirProblem::CannotCreate;
    r.detail = reason(errno);
    return;
  }
  if (::lstat(r.path.c_str(), &st) != 0) {
    r.problem = PrivateDirProblem::CannotCreate;
    r.detail = reason(errno);
    return;
  }
  if (S_ISLNK(st.st_mode)) {
    r.problem = PrivateDirProblem::Link;
  } else if (!S_ISDIR(st.st_mode)) {
    r.problem = PrivateDirProblem::NotADirectory;
  } else if (st.st_uid != uid) {
    r.problem = PrivateDirProblem::OtherOwner;
    r.detail = std::to_string(st.st_uid);
  } else if (created && (st.st_mode & 07777) != 0700 && ::chmod(r.path.c_str(), 0700) != 0) {
    r.problem = PrivateDirProblem::CannotCreate;  // a umask that left us no access
    r.detail = reason(errno);
  } else if (!created && (st.st_mode & 077) != 0) {
    r.problem = PrivateDirProblem::OpenToOthers;
    r.detail = octal(st.st_mode);
  }
}

std::string joined(const std::string& parent, const std::string& name) {
  std::string path = parent;
  if (path.empty() || path.back() != '/') path += '/';
  return path + name;
}

}  // namespace

PrivateDir LinuxFiles::preparePrivateDir(const std::string& parent, const std::string& base) {
  const uid_t uid = ::geteuid();
  PrivateDir r;
  r.path = joined(parent, base + "-" + std::to_string(uid));
  if (checkParent(parent, uid, r)) makeOwnDir(uid, r);
  return r;
}

PrivateDir LinuxFiles::prepareUserDir(const std::string& parent, const std::string& name) {
  const uid_t uid = ::geteuid();
  PrivateDir r;
  r.path = joined(parent, name);
  if (parent.empty() || parent.front() != '/') {
    r.problem = PrivateDirProblem::CannotCreate;
    r.detail = parent + ": not an absolute path";
    return r;
  }
  // Missing directories on the way are created for this user alone (~/.local/state often is).
  for (std::size_t at = parent.find('/', 1);; at = parent.find('/', at + 1)) {
    const std::string part = parent.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) break;  // checkParent says why
    if (at == std::string::npos) break;
  }
  if (checkParent(parent, uid, r)) makeOwnDir(uid, r);
  return r;
}

std::unique_ptr<StagedFile> LinuxFiles::stageBeneath(const std::string& root, const std::string& relative,
                                                     const std::string& source, const InstallOptions& options,
                                                     std::string& error) {
  // Components, either separator. A leading separator would start at another root.
  std::vector<std::string> parts;
  if (relative.empty() || relative[0] == '/' || relative[0] == '\\') {
    error = relative + ": not a name inside the program directory";
    return nullptr;
  }
  std::string part;
  for (std::size_t i = 0; i <= relative.size(); ++i) {
    if (i == relative.size() || relative[i] == '/' || relative[i] == '\\') {
      if (part == "..") {
        error = relative + ": leaves the program directory";
        return nullptr;
      }
      if (i == relative.size() || (!part.empty() && part != ".")) parts.push_back(part);
      part.clear();
    } else {
      part += relative[i];
    }
  }
  const std::string leaf = parts.back();
  parts.pop_back();
  if (leaf.empty() || leaf == ".") {
    error = relative + ": is a directory";
    return nullptr;
  }

  Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    error = root + ": " + reason(errno);
    return nullptr;
  }
  std::string walked;
  for (const std::string& p : parts) {
    walked += p + "/";
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = ::openat(dir.get(), p.c_str(), flags);
    if (next < 0 && errno == ENOENT) {
      // A directory made meanwhile by someone else is checked by the open that follows.
      if (::mkdirat(dir.get(), p.c_str(), 0755) != 0 && errno != EEXIST) {
        error = walked + ": " + reason(errno);
        return nullptr;
      }
      next = ::openat(dir.get(), p.c_str(), flags);
    }
    if (next < 0) {
      std::string why = whatIsIn(dir.get(), p, true);
      error = walked + ": " + (why.empty() ? reason(errno) : why);
      return nullptr;
    }
    dir.reset(next);
  }

  std::uint32_t mode = options.newFileMode;
  bool keepMode = false;
  struct stat st {};
  if (::fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (std::string why = whatIsIn(dir.get(), leaf, false); !why.empty()) {
      error = relative + ": " + why;
      return nullptr;
    }
    mode = st.st_mode & 0777;
    keepMode = true;
  } else if (errno != ENOENT) {
    error = relative + ": " + reason(errno);
    return nullptr;
  }

  Fd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat srcSt {};
  if (!in || ::fstat(in.get(), &srcSt) != 0) {
    error = source + ": " + reason(errno);
    return nullptr;
  }

  std::string temp;
  Fd out;
  for (int attempt = 0; attempt < 8 && !out; ++attempt) {
    temp = common::temporaryName(leaf, common::kPartialSuffix);
    out.reset(::openat(dir.get(), temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!out && errno != EEXIST) break;
  }
  if (!out) {
    error = relative + ": " + reason(errno);
    return nullptr;
  }
  // From here on the staging file exists: the object removes it again on every failure.
  const int outFd = out.get();
  auto staged = std::make_unique<LinuxStagedFile>(std::move(dir), std::move(out), leaf, temp);
  std::vector<char> buf(64 * 1024);
  std::int64_t copied = 0;
  bool ok = !keepMode || ::fchmod(outFd, mode) == 0;  // the umask must not narrow a kept mode
  if (!ok) error = relative + ": " + reason(errno);
  while (ok) {
    ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      error = source + ": " + reason(errno);
      break;
    }
    if (n == 0) break;
    std::string why;
    if (!writeAll(outFd, buf.data(), static_cast<std::size_t>(n), why)) {
      ok = false;
      error = relative + ": " + why;
      break;
    }
    copied += n;
  }
  if (ok && ::fsync(outFd) != 0) {
    ok = false;
    error = relative + ": " + reason(errno);
  }
  if (ok && copied != srcSt.st_size) {
    ok = false;
    error =
        relative + ": " + std::to_string(copied) + " of " + std::to_string(srcSt.st_size) + " bytes copied";
  }
  if (!ok) return nullptr;  // the staged object removes its file
  return staged;
}

bool LinuxFiles::sync(const std::string& path) {
  // Read-only is enough: fsync works on any descriptor of the file or directory.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return fd && ::fsync(fd.get()) == 0;
}

}  // namespace vesk::platform
