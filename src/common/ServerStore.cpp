#include "common/ServerStore.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <filesystem>
#include <numeric>
#include <system_error>
#include <vector>

#include "common/ProfileFile.h"
#include "common/Text.h"

namespace vesk::common {

namespace fs = std::filesystem;

namespace {

// A 32-bit decimal with optional sign and blanks around it, as the service's counters are.
std::optional<std::int64_t> parseCount(std::string_view s) {
  s = trimBlanks(s);
  const bool negative = !s.empty() && s.front() == '-';
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (negative) v = -v;
  if (v < -2147483648LL || v > 2147483647LL) return std::nullopt;
  return v;
}

// online / max as a whole percentage, exact halves to the even neighbour; nothing when max is 0
// (the list then shows "-").
std::optional<std::int64_t> loadOf(std::int64_t online, std::int64_t max) {
  if (max == 0) return std::nullopt;
  const std::int64_t n = online * 100;
  std::int64_t q = n / max;
  const std::int64_t r = n % max;
  const std::int64_t twice = 2 * (r < 0 ? -r : r);
  const std::int64_t d = max < 0 ? -max : max;
  if (twice > d || (twice == d && q % 2 != 0)) q += ((n < 0) != (max < 0)) ? -1 : 1;
  return q;
}

// The record fields that feed the sections (the load section takes two counts instead).
constexpr std::array<const char*, kStoreSectionCount> kSectionField = {"IP",   "info",  "allow", nullptr,
                                                                       "port", "proto", "VIP",   "area"};

// The entry of one record line, if the record can be stored. line is the record's text with the
// bars the layout puts around it; text is the same record's text in the answer, at offset `lead`
// of line. A value never holds a "|", so it always lies within text: its view is taken there.
std::optional<StoreEntry> readRecord(const std::string& line, std::string_view text, std::size_t lead) {
  auto field = [&](const char* name) -> std::optional<std::string_view> {
    const auto v = ExtractField(line, name);
    if (!v || v->empty()) return v ? std::optional(text.substr(0, 0)) : std::nullopt;
    return text.substr(static_cast<std::size_t>(v->data() - line.data()) - lead, v->size());
  };
  const auto rawName = field("nasname");
  if (!rawName) return std::nullopt;
  StoreEntry e;
  e.name = trimBlanks(*rawName);
  if (e.name.empty() || e.name.front() == ';' || e.name.front() == '[' ||
      e.name.find('=') != std::string_view::npos)
    return std::nullopt;  // would not read back as this key
  for (std::size_t s = 0; s < kStoreSectionCount; ++s) {
    if (kSectionField[s] == nullptr) continue;
    if (const auto v = field(kSectionField[s])) {
      e.value[s] = *v;
      e.present |= static_cast<std::uint8_t>(1u << s);
    }
  }
  e.present |= 1u;  // listed even without an address (an empty one)
  const auto online = field("onlineusers");
  const auto max = field("maxusers");
  if (online && max) {
    const auto on = parseCount(*online);
    const auto mx = parseCount(*max);
    if (on && mx)
      if (const auto load = loadOf(*on, *mx)) {
        e.load = *load;
        e.present |= static_cast<std::uint8_t>(1u << kLoadSection);
      }
  }
  return e;
}

// The value of an entry's line in a section, the load formatted into buf.
std::string_view valueOf(const StoreEntry& e, std::size_t section, char (&buf)[24]) {
  if (section != kLoadSection) return e.value[section];
  char* end = std::to_chars(buf, buf + sizeof buf - 1, e.load).ptr;
  *end++ = '%';
  return {buf, static_cast<std::size_t>(end - buf)};
}

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// A name's hash without regard to ASCII case (FNV-1a over the folded bytes).
std::uint64_t hashNoCase(std::string_view s) {
  std::uint64_t h = 14695981039346656037ULL;
  for (char c : s) h = (h ^ static_cast<unsigned char>(lowerAscii(c))) * 1099511628211ULL;
  return h;
}

// A fresh store: the file the profile engine would leave after the same writes into an empty
// UTF-8 store, built in memory and written once.
class FreshStore {
 public:
  explicit FreshStore(const std::deque<StoreEntry>& entries) : entries_(entries) {
    const auto n = static_cast<std::uint32_t>(entries.size());
    // Each entry's key: the first entry of the same name without regard to case. Sorted by the
    // names' hashes first, so that most comparisons are of two numbers.
    struct Sorted {
      std::uint64_t hash;
      std::uint32_t entry;
    };
    std::vector<Sorted> order(n);
    for (std::uint32_t e = 0; e < n; ++e) order[e] = {hashNoCase(entries[e].name), e};
    std::sort(order.begin(), order.end(), [&](const Sorted& a, const Sorted& b) {
      if (a.hash != b.hash) return a.hash < b.hash;
      const int c = compareNoCase(entries[a.entry].name, entries[b.entry].name);
      return c != 0 ? c < 0 : a.entry < b.entry;
    });
    key_.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      const Sorted& here = order[i];
      const bool same = i > 0 && order[i - 1].hash == here.hash &&
                        compareNoCase(entries[order[i - 1].entry].name, entries[here.entry].name) == 0;
      key_[here.entry] = same ? key_[order[i - 1].entry] : here.entry;
    }
    // A key's values are its latest entry's: a line that survives was written by it.
    latest_.resize(n);
    present_.resize(n);
    for (std::uint32_t e = 0; e < n; ++e) {
      latest_[key_[e]] = e;
      present_[e] = entries[e].present;
    }
    // Sections appear in the order of their first write.
    for (std::uint8_t p : present_)
      for (std::size_t s = 0; s < kStoreSectionCount; ++s)
        if (((p >> s) & 1u) != 0 && std::find(sections_.begin(), sections_.end(), s) == sections_.end())
          sections_.push_back(s);
  }

  std::string render() const {
    std::size_t size = 3;
    for (std::size_t s : sections_) size += section(s, nullptr);
    std::string out;
    out.reserve(size);
    out = "\xEF\xBB\xBF";
    for (std::size_t s : sections_) section(s, &out);
    return out;
  }

 private:
  struct Line {
    std::uint32_t spelling;  // the entry that wrote the line first: its name is the key's spelling
    std::uint32_t key;
    bool removed;
  };

  // Appends section s to out (when given); returns its size. The writes replayed: a key new to
  // the section is appended; one already there keeps its line; an entry without a value removes
  // the key's line (a later value appends it anew).
  std::size_t section(std::size_t s, std::string* out) const {
    std::vector<Line> lines;
    std::vector<std::uint32_t> lineOf(entries_.size(), kNone);  // by key
    for (std::uint32_t e = 0; e < present_.size(); ++e) {
      std::uint32_t& at = lineOf[key_[e]];
      if (((present_[e] >> s) & 1u) != 0) {
        if (at == kNone) {
          at = static_cast<std::uint32_t>(lines.size());
          lines.push_back({e, key_[e], false});
        }
      } else if (at != kNone) {
        lines[at].removed = true;
        at = kNone;
      }
    }
    const std::string_view header = kStoreSections[s];
    std::size_t size = header.size() + 4;
    if (out != nullptr) out->append("[").append(header).append("]\r\n");
    char buf[24];
    for (const Line& l : lines) {
      if (l.removed) continue;
      const std::string_view name = entries_[l.spelling].name;
      const std::string_view value = valueOf(entries_[latest_[l.key]], s, buf);
      size += name.size() + value.size() + 3;
      if (out != nullptr) out->append(name).append("=").append(value).append("\r\n");
    }
    return size;
  }

  const std::deque<StoreEntry>& entries_;
  std::vector<std::uint32_t> key_;
  std::vector<std::uint32_t> latest_;
  std::vector<std::uint8_t> present_;  // the entries' sections, apart: the replay reads only these
  std::vector<std::size_t> sections_;
};

// A store that already holds something: the records are added through the profile engine, in one
// batch written at its end.
bool addToStore(std::string_view answer, const std::string& path, const platform::CodePage& codePage) {
  ProfileFile store(path, codePage);
  store.beginBatch();
  ForEachStoreEntry(answer, [&](const StoreEntry& e) {
    const std::string name(e.name);
    // Inside a batch the writes only change memory; the names were checked to be usable keys.
    for (std::size_t s = 0; s < kStoreSectionCount; ++s) {
      if (e.has(s))
        store.writeString(kStoreSections[s], name, e.text(s));
      else
        store.deleteKey(kStoreSections[s], name);
    }
  });
  return store.endBatch();
}

}  // namespace

std::optional<std::string_view> ExtractField(std::string_view text, std::string_view name) {
  std::string tag;
  tag.reserve(name.size() + 2);
  tag.append("|").append(name).append(",");
  const std::size_t at = text.find(tag);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + tag.size();
  const std::size_t end = text.find('|', start);
  if (end == std::string_view::npos) return std::string_view{};
  return text.substr(start, end - start);
}

std::string StoreEntry::text(std::size_t section) const {
  char buf[24];
  return std::string(valueOf(*this, section, buf));
}

void ForEachStoreEntry(std::string_view answer, const std::function<void(const StoreEntry&)>& fn) {
  const std::size_t underscore = answer.find('_');
  if (underscore == std::string_view::npos) return;  // an answer without a server part: no servers
  const std::string_view part = answer.substr(underscore + 1);
  // A record ends at ";" (read as "|", line break, "|"), at a line break, or at the part's end
  // (which has a "|" after it). So it has a "|" before it unless a line break precedes it, and one
  // after it unless a line break ends it.
  std::string line;
  bool barBefore = true;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= part.size(); ++i) {
    const char c = i < part.size() ? part[i] : ';';
    if (c != ';' && c != '\r' && c != '\n') continue;
    const bool barAfter = c == ';';
    const std::string_view text = part.substr(start, i - start);
    line.assign(barBefore ? "|" : "");
    line.append(text);
    if (barAfter) line.push_back('|');
    if (const auto entry = readRecord(line, text, barBefore ? 1 : 0)) fn(*entry);
    if (c == '\r' && i + 1 < part.size() && part[i + 1] == '\n') ++i;  // CR LF: one line break
    start = i + 1;
    barBefore = barAfter;
  }
}

bool WriteServerStore(std::string_view answer, const std::string& path, const platform::CodePage& codePage) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (!ec && size > 0) return addToStore(answer, path, codePage);
  // The login's case (the store was deleted at start-up): the whole file in memory, written once.
  // A deque: the entries never move, and a large answer does not need twice their room at once.
  std::deque<StoreEntry> entries;
  ForEachStoreEntry(answer, [&](const StoreEntry& e) { entries.push_back(e); });
  if (entries.empty()) return true;  // no server: no store, the main window shows an empty list
  return ReplaceProfileFile(path, FreshStore(entries).render());
}

}  // namespace vesk::common
