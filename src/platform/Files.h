#pragma once
// The file operations where other users or links could interfere: the program's private working
// directory inside the shared temporary directory, and installing a file beneath the program
// directory without following links.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vesk::platform {

// Why the private directory cannot be used.
enum class PrivateDirProblem {
  None,
  CannotCreate,   // detail: the system's reason
  NotADirectory,  // something else has the name
  Link,           // a symbolic link has the name
  OtherOwner,     // detail: the owner's uid
  OpenToOthers,   // group or others have access; detail: the mode in octal
  UnsafeParent,   // the parent can be written by others without the sticky bit, or belongs to another user
};

struct PrivateDir {
  std::string path;  // set also when refused: the directory in question
  PrivateDirProblem problem = PrivateDirProblem::None;
  std::string detail;
  bool ok() const { return problem == PrivateDirProblem::None; }
};

// A file written beside its target and not yet in place. Destroying it without commit removes
// it; the target is untouched until commit.
class StagedFile {
 public:
  virtual ~StagedFile() = default;
  // The staged bytes as they are in the file, in pieces; false (with the reason) on a read error.
  virtual bool readBack(const std::function<void(std::string_view)>& piece, std::string& error) = 0;
  // Renames the staged file over the target (and syncs the directory). With keepOldAs, an
  // existing target is first renamed to that name in the same directory, and put back when the
  // final rename fails. False with the reason; the target is then as it was.
  virtual bool commit(const std::string& keepOldAs, std::string& error) = 0;
};

struct InstallOptions {
  // Mode of a new file; an existing target's mode is kept.
  std::uint32_t newFileMode = 0644;
};

class Files {
 public:
  virtual ~Files() = default;
  // The program's own directory `<parent>/<base>-<user id>` (on a system with per-user temporary
  // directories, `<parent>/<base>`): created owner-only when missing, then checked. It is
  // refused unless it is a directory, not a symbolic link, owned by this user, with no access for
  // group or others, inside a parent that others cannot rename it out of.
  virtual PrivateDir preparePrivateDir(const std::string& parent, const std::string& base) = 0;
  // The program's directory `<parent>/<name>` inside a directory of this user's own (the state
  // home): missing directories of parent are created owner-only, then the same checks as above.
  virtual PrivateDir prepareUserDir(const std::string& parent, const std::string& name) = 0;
  // Copies `source` to a new file beside `root`/`relative`, synced to disk. Every directory of
  // `relative` is resolved beneath root without following symbolic links (missing ones are
  // created); a name that would leave root ("..", absolute), passes a link, or names a link, a
  // directory or anything but a regular file is refused. Null with the reason on any failure
  // (nothing is then left behind).
  virtual std::unique_ptr<StagedFile> stageBeneath(const std::string& root, const std::string& relative,
                                                   const std::string& source, const InstallOptions& options,
                                                   std::string& error) = 0;
  // Forces a finished file, or (given a directory) the directory's entries, to stable storage.
  // False when the system could not.
  virtual bool sync(const std::string& path) = 0;
};

}  // namespace vesk::platform
