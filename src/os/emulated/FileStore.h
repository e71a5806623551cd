#pragma once
// Small files shared between processes: whole-file reads, change stamps, an exclusive lock and
// atomic replacement. Used by the emulations to keep their state where every process sees it.
#include <optional>
#include <string>

namespace vesk::platform::emulated {

// Identifies one version of a file: a replacement by rename always changes it.
struct FileStamp {
  bool exists = false;
  long long inode = 0;
  long long size = 0;
  long long mtimeNs = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const std::string& path);
std::optional<std::string> readWholeFile(const std::string& path);

// Writes path + ".tmp" and renames it over path, so readers see the old or the new file, never
// a part. Returns 0 or the errno of the failure.
int replaceFile(const std::string& path, const std::string& content);

// flock(LOCK_EX) on a lock file for the lifetime of the object; blocks until granted.
class ExclusiveFileLock {
 public:
  explicit ExclusiveFileLock(const std::string& lockPath);
  ~ExclusiveFileLock();
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;
  bool locked() const { return fd_ >= 0; }
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

// Win32 error code for an errno of a failed file operation.
long win32ErrorFromErrno(int err);

}  // namespace vesk::platform::emulated
