#pragma once
// Named kernel objects: the single-instance mutex and the shared memory section.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vesk::platform {

class NamedMutexHandle {
 public:
  virtual ~NamedMutexHandle() = default;  // destruction closes the handle
  virtual void close() = 0;
};

struct NamedMutexResult {
  std::unique_ptr<NamedMutexHandle> handle;  // null when creation failed outright
  bool alreadyExisted = false;               // ERROR_ALREADY_EXISTS
};

class SharedSectionView {
 public:
  virtual ~SharedSectionView() = default;
  virtual std::uint8_t* data() = 0;
  virtual std::size_t size() const = 0;
};

class KernelObjects {
 public:
  virtual ~KernelObjects() = default;
  // CreateMutex(nil, false, name): the handle is returned also when the mutex already existed.
  virtual NamedMutexResult createNamedMutex(const std::string& name) = 0;
  // Opens the named section, or creates it with the given size when it does not exist; maps the
  // whole section. Null when neither works.
  virtual std::unique_ptr<SharedSectionView> openOrCreateSection(const std::string& name,
                                                                 std::size_t size) = 0;
};

}  // namespace vesk::platform
