#include "common/AppList.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "common/Text.h"

namespace vesk::common {
namespace {

constexpr std::size_t kFlagOffset = 4;
constexpr std::size_t kCountOffset = 12;
constexpr std::size_t kSlotsOffset = 16;

std::int32_t loadCount(const std::uint8_t* base) {
  const std::uint8_t* p = base + kCountOffset;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                   static_cast<std::uint32_t>(p[2]) << 16 |
                                   static_cast<std::uint32_t>(p[3]) << 24);
}

void storeCount(std::uint8_t* base, std::int32_t value) {
  auto v = static_cast<std::uint32_t>(value);
  for (std::size_t i = 0; i < 4; ++i) base[kCountOffset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The NUL-terminated text of a slot, never reading past the slot.
std::string_view slotText(const std::uint8_t* base, std::size_t slot) {
  const char* p = reinterpret_cast<const char*>(base + kSlotsOffset + slot * kAppListSlotSize);
  const void* nul = std::memchr(p, 0, kAppListSlotSize);
  return {p, nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - p) : kAppListSlotSize};
}

std::string swapBytePairs(std::string_view bytes) {
  std::string out(bytes);
  for (std::size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
  return out;
}

}  // namespace

AppListTable::AppListTable(platform::KernelObjects& kernel, const platform::CodePage& codePage,
                           std::string sectionName)
    : kernel_(kernel), codePage_(codePage), sectionName_(std::move(sectionName)) {}

bool AppListTable::OpenAppListMapping() {
  view_ = kernel_.openOrCreateSection(sectionName_, kAppListSize);
  // A section someone else made smaller than the table would be written past its end.
  if (view_ && (view_->data() == nullptr || view_->size() < kAppListSize)) view_.reset();
  return mapped();
}

void AppListTable::reset() {
  if (!view_) return;
  storeCount(view_->data(), 0);
  view_->data()[kFlagOffset] = 0;
}

std::int32_t AppListTable::count() const {
  return view_ ? loadCount(view_->data()) : 0;
}

void AppListTable::AddProxyApp(const std::string& name) {
  // Failures here only mean a program is not accelerated; the table's reader copes with that.
  try {
    if (!view_) return;
    std::string ansi = codePage_.toAnsi(lowerAscii(name));
    if (auto nul = ansi.find('\0'); nul != std::string::npos) ansi.resize(nul);  // slot text ends there
    std::uint8_t* base = view_->data();
    const std::int32_t n = loadCount(base);
    // A count outside the table (another writer, a corrupted section) must not move our writes
    // outside it. A name too long for its slot is skipped rather than cut into another name. An
    // empty name (an empty line of the list) is a name like any other: it takes a slot, once.
    if (n > kAppListFileLimit || n < 0) return;
    if (ansi.size() >= kAppListSlotSize) return;
    for (std::int32_t i = 0; i < n; ++i)
      if (slotText(base, static_cast<std::size_t>(i)) == ansi) return;
    std::uint8_t* slot = base + kSlotsOffset + static_cast<std::size_t>(n) * kAppListSlotSize;
    std::memcpy(slot, ansi.data(), ansi.size());
    slot[ansi.size()] = 0;
    storeCount(base, n + 1);
  } catch (...) {
  }
}

std::vector<std::string> AppListTable::names() const {
  std::vector<std::string> out;
  if (!view_) return out;
  const std::int32_t n = loadCount(view_->data());
  for (std::int32_t i = 0; i < n && i < static_cast<std::int32_t>(kAppListSlots); ++i)
    out.push_back(codePage_.fromAnsi(slotText(view_->data(), static_cast<std::size_t>(i))));
  return out;
}

void AppListTable::loadFile(const std::string& path) {
  for (const std::string& line : readTextLines(path, codePage_)) {
    if (count() >= kAppListFileLimit) break;
    AddProxyApp(line);
  }
}

std::vector<std::string> readTextLines(const std::string& path, const platform::CodePage& codePage,
                                       bool* ok) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string bytes;
  if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  const bool readOk = in.is_open() && !in.bad();
  if (ok != nullptr) *ok = readOk;
  if (!readOk) return lines;

  std::string_view b(bytes);
  std::string text;
  if (b.substr(0, 3) == "\xEF\xBB\xBF") {
    text = std::string(b.substr(3));
  } else if (b.substr(0, 2) == "\xFF\xFE") {
    text = platform::utf16leToUtf8(b.substr(2));
  } else if (b.substr(0, 2) == "\xFE\xFF") {
    text = platform::utf16leToUtf8(swapBytePairs(b.substr(2)));
  } else {
    text = codePage.fromAnsi(b);
  }

  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace vesk::common
