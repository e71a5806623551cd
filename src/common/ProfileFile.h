#pragma once
// Profile (INI) files with the Windows private-profile semantics:
//  - section and key names match without regard to (ASCII) letter case; the first occurrence wins;
//  - names and values lose surrounding blanks; a value in matching quotes loses the quotes;
//  - a missing key yields the caller's default;
//  - the file is ANSI (code page 936) or UTF-16LE with byte-order mark; writes keep the file's
//    encoding and every other line byte for byte; a new file is ANSI with CR LF line ends;
//  - writing an existing key replaces its line in place and keeps the key's spelling; a new key
//    is appended at the end of its section; a new section at the end of the file;
//  - every write reaches the disk at once, unless a batch is open (then once at its end).
// A value or name can never add lines or sections: line breaks in them are written as blanks.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk::platform {
class CodePage;
}

namespace vesk::common {

enum class ProfileEncoding { Ansi, Utf16le };

struct ProfileOptions {
  bool ownerOnly = false;  // new and rewritten files get mode 0600
  bool durable = false;    // fsync before the atomic rename
};

class ProfileFile {
 public:
  ProfileFile(std::string path, const platform::CodePage& codePage, ProfileOptions options = {});
  ~ProfileFile();
  ProfileFile(const ProfileFile&) = delete;
  ProfileFile& operator=(const ProfileFile&) = delete;

  const std::string& path() const { return path_; }

  std::string readString(const std::string& section, const std::string& key,
                         const std::string& def) const;
  // Decimal with optional sign; anything else (or a missing key) yields def.
  std::int64_t readInteger(const std::string& section, const std::string& key, std::int64_t def) const;
  bool readBool(const std::string& section, const std::string& key, bool def) const;
  bool keyExists(const std::string& section, const std::string& key) const;
  // Lines of a section in file order, "name=value" (blank lines and comment lines left out).
  std::vector<std::string> readSectionLines(const std::string& section) const;
  std::vector<std::string> readSectionKeys(const std::string& section) const;
  std::vector<std::string> sectionNames() const;

  // False when the file could not be written (read-only, missing directory, no space).
  bool writeString(const std::string& section, const std::string& key, const std::string& value);
  bool writeInteger(const std::string& section, const std::string& key, std::int64_t value);
  bool deleteKey(const std::string& section, const std::string& key);

  // Batch: writes between begin and end update memory only; endBatch writes the file once.
  void beginBatch();
  bool endBatch();

  ProfileEncoding encoding() const;

 private:
  struct Model;
  void load() const;  // re-reads the file when it changed on disk
  bool store();
  std::string path_;
  const platform::CodePage& codePage_;
  ProfileOptions options_;
  mutable std::unique_ptr<Model> model_;
  int batchDepth_ = 0;
  bool dirty_ = false;
};

}  // namespace vesk::common
