#include "os/linux/LinuxKernelObjects.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/linux/LinuxPaths.h"
#include "os/linux/PlatformLog.h"

namespace vesk::platform {

namespace {

class LockFileMutex : public NamedMutexHandle {
 public:
  explicit LockFileMutex(int fd) : fd_(fd) {}
  ~LockFileMutex() override { close(); }
  void close() override {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the flock
    fd_ = -1;
  }

 private:
  int fd_;
};

class MappedSection : public SharedSectionView {
 public:
  MappedSection(std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  ~MappedSection() override { ::munmap(data_, size_); }
  std::uint8_t* data() override { return data_; }
  std::size_t size() const override { return size_; }

 private:
  std::uint8_t* data_;
  std::size_t size_;
};

// Object names may carry a Windows namespace prefix ("Global\x"); '/' is the only character a
// file or shm name cannot hold.
std::string safeName(const std::string& name) {
  std::string s = name;
  for (char& c : s)
    if (c == '/') c = '_';
  return s;
}

}  // namespace

LinuxKernelObjects::LinuxKernelObjects(std::string runtimeDir) : runtimeDir_(std::move(runtimeDir)) {}

NamedMutexResult LinuxKernelObjects::createNamedMutex(const std::string& name) {
  NamedMutexResult result;
  if (name.empty()) {  // an unnamed mutex is nobody else's
    result.handle = std::make_unique<LockFileMutex>(-1);
    return result;
  }
  const std::string dir = resolveRuntimeDir(runtimeDir_);
  if (dir.empty()) return result;
  const std::string path = dir + "/" + safeName(name) + ".lock";
  // O_CLOEXEC: a started program must not keep our instance alive after we have ended.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    platformLog("mutex " + path + ": " + std::strerror(errno));
    return result;
  }
  int rc;
  do rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    result.handle = std::make_unique<LockFileMutex>(fd);
    return result;
  }
  const int err = errno;
  ::close(fd);
  if (err == EWOULDBLOCK) {
    // As CreateMutex: a handle all the same, and the "already exists" report.
    result.handle = std::make_unique<LockFileMutex>(-1);
    result.alreadyExisted = true;
  } else {
    platformLog("mutex " + path + ": " + std::strerror(err));
  }
  return result;
}

std::unique_ptr<SharedSectionView> LinuxKernelObjects::openOrCreateSection(const std::string& name,
                                                                           std::size_t size) {
  return mapSharedMemory("/" + safeName(name), size);
}

std::unique_ptr<SharedSectionView> mapSharedMemory(const std::string& shmName, std::size_t size) {
  int fd = ::shm_open(shmName.c_str(), O_RDWR, 0);
  bool created = false;
  for (int attempt = 0; fd < 0 && errno == ENOENT && attempt < 3; ++attempt) {
    fd = ::shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      created = true;
    } else if (errno == EEXIST) {
      fd = ::shm_open(shmName.c_str(), O_RDWR, 0);  // another process was quicker
    }
  }
  if (fd < 0) {
    platformLog("section " + shmName + ": " + std::strerror(errno));
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::size_t mapped = static_cast<std::size_t>(st.st_size);
  // Size 0 on an existing object: its creator has not sized it yet; it asks for the same size.
  if (created || mapped == 0) {
    if (size == 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
      platformLog("section " + shmName + ": cannot size it");
      ::close(fd);
      if (created) ::shm_unlink(shmName.c_str());
      return nullptr;
    }
    mapped = size;
  }
  void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);  // the mapping keeps the object
  if (p == MAP_FAILED) {
    platformLog("section " + shmName + ": mmap: " + std::strerror(errno));
    return nullptr;
  }
  return std::make_unique<MappedSection>(static_cast<std::uint8_t*>(p), mapped);
}

}  // namespace vesk::platform
