#pragma once
// The shared accelerated-program table "tmp.ruv" read by an outside component:
// 16-byte header (count at offset 12, flag byte at 4), then 201 slots of 256 bytes holding
// NUL-terminated lower-case program names in the ANSI code page.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/KernelObjects.h"

namespace vesk::common {

inline constexpr const char* kAppListSectionName = "tmp.ruv";
inline constexpr std::size_t kAppListSlotSize = 256;
inline constexpr std::size_t kAppListSlots = 201;
inline constexpr std::size_t kAppListSize = 16 + kAppListSlots * kAppListSlotSize;  // 51472
inline constexpr int kAppListFileLimit = 200;

class AppListTable {
 public:
  AppListTable(platform::KernelObjects& kernel, const platform::CodePage& codePage,
               std::string sectionName = kAppListSectionName);
  // OpenAppListMapping: open or create and map; the view lives as long as this object.
  bool OpenAppListMapping();
  bool mapped() const { return view_ != nullptr; }
  // Header count := 0, flag byte := 0.
  void reset();
  void AddProxyApp(const std::string& name);
  std::int32_t count() const;
  std::vector<std::string> names() const;  // UTF-8, slots 0 .. count-1
  // Loads a ProxyAppList.cfg (BOM: UTF-8 / UTF-16; else ANSI; CR LF, CR or LF) and adds its lines
  // while count is below 200. A missing or unreadable file adds nothing.
  void loadFile(const std::string& path);

 private:
  platform::KernelObjects& kernel_;
  const platform::CodePage& codePage_;
  std::string sectionName_;
  std::unique_ptr<platform::SharedSectionView> view_;
};

// Splits text read from a file into lines: BOM selects UTF-8 or UTF-16 (LE/BE), else ANSI.
std::vector<std::string> readTextLines(const std::string& path, const platform::CodePage& codePage,
                                       bool* ok = nullptr);

}  // namespace vesk::common
