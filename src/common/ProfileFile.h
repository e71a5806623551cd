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
// A value or name can never add lines or sections: line breaks in them are written as blanks, and
// a key that would read back as something else (holding "=", starting with "[" or ";") is refused.
// Files in UTF-8 with byte-order mark are read too and written back in UTF-8.
// A UTF-16LE file of odd length keeps its last byte (half a character, part of no line) as the last
// byte of the file, so lines written later stay on whole characters.
// Writes replace the file atomically (temporary file in the same directory, then rename).
// One object is used from one thread at a time.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk::platform {
class CodePage;
class Files;
}  // namespace vesk::platform

namespace vesk::common {

enum class ProfileEncoding { Ansi, Utf16le };

struct ProfileOptions {
  bool ownerOnly = false;  // new and rewritten files get mode 0600
  // Durable writes: the new file is forced to stable storage through these file services before
  // the atomic rename, and its directory after it. Null: flushed and renamed, not synced.
  platform::Files* syncThrough = nullptr;
};

// Replaces the file at path with bytes in one step, as every profile write does: a temporary file
// beside it, then a rename, so a reader sees the old file or the new one. False when it could not
// be written.
bool ReplaceProfileFile(const std::string& path, const std::string& bytes, ProfileOptions options = {});

class ProfileFile {
 public:
  ProfileFile(std::string path, const platform::CodePage& codePage, ProfileOptions options = {});
  ~ProfileFile();
  ProfileFile(const ProfileFile&) = delete;
  ProfileFile& operator=(const ProfileFile&) = delete;

  const std::string& path() const { return path_; }

  std::string readString(const std::string& section, const std::string& key, const std::string& def) const;
  // Decimal with optional sign; anything else (or a missing key) yields def.
  std::int64_t readInteger(const std::string& section, const std::string& key, std::int64_t def) const;
  bool readBool(const std::string& section, const std::string& key, bool def) const;
  bool keyExists(const std::string& section, const std::string& key) const;
  // Lines of a section in file order, "name=value" (blank lines and comment lines left out).
  // Every key line is listed, repeated keys too; name and value are trimmed, quotes are kept
  // (the raw section content); a line without "=" is listed as its name alone.
  std::vector<std::string> readSectionLines(const std::string& section) const;
  // Key names of a section in file order, each once, spelled as at its first occurrence.
  std::vector<std::string> readSectionKeys(const std::string& section) const;
  // Section names in file order, each once, spelled as at its first occurrence.
  std::vector<std::string> sectionNames() const;

  // False when the file could not be written (read-only, missing directory, no space, a file
  // that exists but cannot be read) or the name is refused (empty, or a key that would not read
  // back as itself). Writing the value a key already has (the value a read returns: blanks around
  // it and enclosing quotes aside) leaves the file untouched, its spelling and spacing too.
  bool writeString(const std::string& section, const std::string& key, const std::string& value);
  bool writeInteger(const std::string& section, const std::string& key, std::int64_t value);
  // True also when there was nothing to delete.
  bool deleteKey(const std::string& section, const std::string& key);

  // Batch: writes between begin and end update memory only; endBatch writes the file once.
  void beginBatch();
  bool endBatch();

  // A UTF-8 file reports Ansi (8-bit); hasUtf8Bom() tells it apart.
  ProfileEncoding encoding() const;
  bool hasUtf8Bom() const;

 private:
  struct Model;
  void load() const;  // re-reads the file when it changed on disk
  bool store();
  bool commit();  // store() unless a batch is open
  std::string path_;
  const platform::CodePage& codePage_;
  ProfileOptions options_;
  mutable std::unique_ptr<Model> model_;
  int batchDepth_ = 0;
  bool dirty_ = false;
};

}  // namespace vesk::common
