#pragma once
// Named kernel objects over Linux primitives.
//
// The single-instance mutex is a lock file "<runtime dir>/<name>.lock" held with flock: the
// kernel drops the lock when the holder exits, however it ends, as Windows does with a mutex
// handle. The shared section is POSIX shared memory "/<name>". Its name is never unlinked: like a
// named paging-file section on Windows it is there for an outside reader (the shared program
// table is read by an outside component), and it lasts until the machine restarts (/dev/shm is
// memory).
#include <string>

#include "platform/KernelObjects.h"

namespace vesk::platform {

class LinuxKernelObjects : public KernelObjects {
 public:
  // runtimeDir: where the lock files live; empty: resolveRuntimeDir's default.
  explicit LinuxKernelObjects(std::string runtimeDir = {});
  NamedMutexResult createNamedMutex(const std::string& name) override;
  std::unique_ptr<SharedSectionView> openOrCreateSection(const std::string& name, std::size_t size) override;

 private:
  std::string runtimeDir_;
};

// Opens the POSIX shared memory object shmName ("/..."), or creates it with the given size, and
// maps all of it. Null when neither works. Shared with the test fakes.
std::unique_ptr<SharedSectionView> mapSharedMemory(const std::string& shmName, std::size_t size);

}  // namespace vesk::platform
