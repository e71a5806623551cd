#pragma once
// The server store: the profile file that holds every server record of an accepted login answer,
// one section per record field, each keyed by the server's name.
//
// Reading the server part: the text after the first "_" of the answer, with "|" before and after
// it and every ";" read as "|", line break, "|", split into lines (CR LF, CR or LF); every line is
// one record, and every field of it is found by ExtractField on that line. A record is stored
// when its name (blanks around it removed) is a usable profile key: not empty, no "=", not
// starting with ";" or "[".
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::platform {
class CodePage;
}

namespace vesk::common {

// The store's sections, in the order a record's values are written.
inline constexpr std::size_t kStoreSectionCount = 8;
inline constexpr std::array<const char*, kStoreSectionCount> kStoreSections = {
    "NASLIST", "NASINFO", "NASallow", "NASFZ", "NASPORT", "NASPROTO", "NASVIP", "NASAREA"};
inline constexpr std::size_t kLoadSection = 3;  // "NASFZ": computed from the two counts

// The value of field `name` in text: after the first "|name," up to the next "|" (empty when no
// "|" follows); nullopt when the tag does not occur.
std::optional<std::string_view> ExtractField(std::string_view text, std::string_view name);

// One storable record: its values by section, as views into the answer it was read from.
struct StoreEntry {
  std::string_view name;                                   // the key, blanks around it removed
  std::array<std::string_view, kStoreSectionCount> value;  // valid where present
  std::int64_t load = 0;                                   // the load section's value: a whole percentage
  std::uint8_t present = 0;  // bit per section that has a value (the list section always has)

  bool has(std::size_t section) const { return ((present >> section) & 1u) != 0; }
  // The text stored in a section ("<load>%" for the load section).
  std::string text(std::size_t section) const;
};

// Calls fn for every storable record of the answer's server part, in answer order. The entry's
// views stay valid as long as the answer does.
void ForEachStoreEntry(std::string_view answer, const std::function<void(const StoreEntry&)>& fn);

// Adds every storable record of the answer to the store at path, as the profile engine's writes
// would, record by record and section by section in order: a name equal to an earlier one without
// regard to ASCII case keeps the earlier line and spelling and takes the later record's values (a
// value it lacks is removed). A missing or empty store is written whole in one atomic replace, in
// UTF-8 with byte-order mark (so every text of any answer survives); an existing one is added to
// through the profile engine. Nothing is written when no record can be stored. False when the
// file could not be written.
bool WriteServerStore(std::string_view answer, const std::string& path, const platform::CodePage& codePage);

}  // namespace vesk::common
