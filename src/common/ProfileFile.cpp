#include "common/ProfileFile.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/ProfileText.h"
#include "common/Text.h"
#include "common/WorkFiles.h"
#include "platform/CodePage.h"

namespace vesk::common {
namespace fs = std::filesystem;

namespace {

using profile::breaksToBlanks;
using profile::Encoding;
using profile::LineKind;
using profile::lookupName;
using profile::unquote;

// A name as the file would hold it.
std::string nameOf(std::string_view s) {
  return std::string(trimBlanks(breaksToBlanks(s)));
}

struct Stamp {
  bool exists = false;
  bool regular = false;
  std::uintmax_t size = 0;
  fs::file_time_type mtime{};
  bool operator==(const Stamp&) const = default;
};

Stamp stampOf(const std::string& path) {
  Stamp st;
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return st;
  st.exists = true;
  st.regular = fs::is_regular_file(status);
  if (st.regular) {
    st.size = fs::file_size(path, ec);
    st.mtime = fs::last_write_time(path, ec);
  }
  return st;
}

// Writes bytes to a temporary file beside target and renames it over target, so a reader (or a
// crash) sees the old file or the new one, never a torn one. A link at target is replaced, never
// written through.
bool replaceFile(const std::string& target, const std::string& bytes, const ProfileOptions& options) {
  {
    // Without its owner's write permission the file is read-only, for root too: the replacing
    // rename would otherwise go through all the same.
    std::error_code ec;
    auto status = fs::symlink_status(target, ec);
    if (!ec && fs::is_regular_file(status) &&
        (status.permissions() & fs::perms::owner_write) == fs::perms::none)
      return false;
  }
  ReplaceOptions replace;
  replace.ownerOnly = options.ownerOnly;
  replace.sync = options.syncThrough;
  return writeReplacing(target, bytes, replace);
}

}  // namespace

bool ReplaceProfileFile(const std::string& path, const std::string& bytes, ProfileOptions options) {
  return replaceFile(path, bytes, options);
}

struct ProfileFile::Model {
  struct Line {
    std::string raw;  // bytes as in the file, without the line end
    std::string eol;  // the line end's bytes as in the file; empty on an unterminated last line
    LineKind kind = LineKind::Blank;
    std::string name;   // trimmed section or key name (UTF-8)
    std::string value;  // trimmed value with its quotes (UTF-8)
    bool hasValue = false;
    bool deleted = false;
  };
  struct Section {
    bool hasHeader = false;  // false only for the lines before the first section
    std::vector<Line> lines;
    // Lower-case key name -> index of its first line. Hashing keeps a lookup independent of the
    // file's size (the server store holds thousands of keys).
    std::unordered_map<std::string, std::size_t> keys;
    // A new key goes here: after the last non-blank line. Only blank lines follow it, so key
    // indexes never move when a key is inserted.
    std::size_t insertAt = 0;
  };

  Encoding enc = Encoding::Ansi;
  std::string bom;
  // The last byte of a UTF-16LE file of odd length: half a character, part of no line. It stays
  // the file's last byte, so every line before it (new ones too) starts on a whole character.
  std::string oddTail;
  std::string eol;                // line end for new lines, in the file's encoding
  std::vector<Section> sections;  // [0]: lines before the first section
  std::unordered_map<std::string, std::size_t> sectionIndex;  // lower-case name -> first section
  Stamp stamp;
  bool readable = true;
  bool stale = false;  // memory no longer matches the disk (a failed write): reload on next use

  const platform::CodePage* codePage = nullptr;

  std::string decode(std::string_view raw) const { return profile::decode(raw, enc, *codePage); }
  std::string encode(std::string_view text) const { return profile::encode(text, enc, *codePage); }

  static void classify(Line& line, std::string_view text) {
    const profile::Line l = profile::classify(text);
    line.kind = l.kind;
    line.name = l.name;
    line.value = l.value;
    line.hasValue = l.hasValue;
  }

  Line makeLine(const std::string& text) const {
    Line line;
    line.raw = encode(text);
    line.eol = eol;
    classify(line, text);
    return line;
  }

  void addLine(Line line) {
    if (line.kind == LineKind::Section) {
      Section s;
      s.hasHeader = true;
      s.insertAt = 1;
      std::string key = lowerAscii(line.name);
      s.lines.push_back(std::move(line));
      sectionIndex.try_emplace(key, sections.size());
      sections.push_back(std::move(s));
      return;
    }
    Section& s = sections.back();
    if (line.kind == LineKind::Key) s.keys.try_emplace(lowerAscii(line.name), s.lines.size());
    if (line.kind != LineKind::Blank) s.insertAt = s.lines.size() + 1;
    s.lines.push_back(std::move(line));
  }

  // Splits the file into lines (profile::forEachLine), keeping each line's own bytes and end.
  void parse(const std::string& bytes) {
    sections.assign(1, Section{});
    sectionIndex.clear();
    const profile::Bytes b = profile::splitBytes(bytes);
    enc = b.encoding;
    bom = std::string(b.bom);
    oddTail = std::string(b.oddTail);
    eol.clear();
    profile::forEachLine(b, [this](std::string_view raw, std::string_view lineEnd) {
      Line line;
      line.raw = std::string(raw);
      line.eol = std::string(lineEnd);
      if (eol.empty()) eol = line.eol;
      classify(line, decode(line.raw));
      addLine(std::move(line));
    });
    if (eol.empty()) eol = enc == Encoding::Utf16le ? std::string("\r\0\n\0", 4) : "\r\n";
  }

  std::string serialize() const {
    std::vector<const Line*> out;
    std::size_t bytes = bom.size() + oddTail.size();
    for (const Section& s : sections)
      for (const Line& l : s.lines)
        if (!l.deleted) {
          out.push_back(&l);
          bytes += l.raw.size() + l.eol.size() + eol.size();
        }
    std::string text;
    text.reserve(bytes);
    text += bom;
    for (std::size_t i = 0; i < out.size(); ++i) {
      text += out[i]->raw;
      // An unterminated last line that no longer is last needs a line end.
      text += (out[i]->eol.empty() && i + 1 < out.size()) ? eol : out[i]->eol;
    }
    text += oddTail;
    return text;
  }

  const Section* findSection(const std::string& name) const {
    auto it = sectionIndex.find(lookupName(name));
    return it == sectionIndex.end() ? nullptr : &sections[it->second];
  }
  Section* findSection(const std::string& name) {
    return const_cast<Section*>(std::as_const(*this).findSection(name));
  }

  static const Line* findKey(const Section* s, const std::string& key) {
    if (s == nullptr) return nullptr;
    auto it = s->keys.find(lookupName(key));
    return it == s->keys.end() ? nullptr : &s->lines[it->second];
  }
};

ProfileFile::ProfileFile(std::string path, const platform::CodePage& codePage, ProfileOptions options)
    : path_(std::move(path)), codePage_(codePage), options_(options) {}

ProfileFile::~ProfileFile() = default;

void ProfileFile::load() const {
  if (model_ && batchDepth_ > 0) return;  // the batch's memory is newer than the disk
  Stamp now = stampOf(path_);
  if (model_ && !model_->stale && model_->stamp == now) return;
  auto m = std::make_unique<Model>();
  m->codePage = &codePage_;
  m->stamp = now;
  std::string bytes;
  if (now.exists) {
    std::ifstream in(path_, std::ios::binary);
    if (now.regular && in) {
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      m->readable = !in.bad();
    } else {
      m->readable = false;
    }
    if (!m->readable) bytes.clear();
  }
  m->parse(bytes);
  model_ = std::move(m);
}

bool ProfileFile::store() {
  dirty_ = false;
  if (!model_->readable || !replaceFile(path_, model_->serialize(), options_)) {
    model_->stale = true;  // what is in memory did not reach the disk
    return false;
  }
  model_->stamp = stampOf(path_);
  return true;
}

bool ProfileFile::commit() {
  dirty_ = true;
  return batchDepth_ > 0 ? true : store();
}

std::string ProfileFile::readString(const std::string& section, const std::string& key,
                                    const std::string& def) const {
  load();
  const Model::Line* line = Model::findKey(model_->findSection(section), key);
  return (line != nullptr && line->hasValue) ? unquote(line->value) : def;
}

std::int64_t ProfileFile::readInteger(const std::string& section, const std::string& key,
                                      std::int64_t def) const {
  std::string text = readString(section, key, "");
  std::string_view t = trimBlanks(text);
  bool plus = !t.empty() && t.front() == '+';  // from_chars takes only '-'
  if (plus) t.remove_prefix(1);
  if (t.empty() || (plus && t.front() == '-')) return def;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value, 10);
  return (ec == std::errc{} && end == t.data() + t.size()) ? value : def;
}

bool ProfileFile::readBool(const std::string& section, const std::string& key, bool def) const {
  return readInteger(section, key, def ? 1 : 0) != 0;
}

bool ProfileFile::keyExists(const std::string& section, const std::string& key) const {
  load();
  return Model::findKey(model_->findSection(section), key) != nullptr;
}

std::vector<std::string> ProfileFile::readSectionLines(const std::string& section) const {
  load();
  std::vector<std::string> out;
  if (const Model::Section* s = model_->findSection(section))
    for (const Model::Line& l : s->lines)
      if (l.kind == LineKind::Key && !l.deleted) out.push_back(l.hasValue ? l.name + "=" + l.value : l.name);
  return out;
}

std::vector<std::string> ProfileFile::readSectionKeys(const std::string& section) const {
  load();
  std::vector<std::string> out;
  const Model::Section* s = model_->findSection(section);
  if (s == nullptr) return out;
  for (std::size_t i = 0; i < s->lines.size(); ++i) {
    const Model::Line& l = s->lines[i];
    if (l.kind != LineKind::Key || l.deleted) continue;
    auto it = s->keys.find(lowerAscii(l.name));
    if (it != s->keys.end() && it->second == i) out.push_back(l.name);
  }
  return out;
}

std::vector<std::string> ProfileFile::sectionNames() const {
  load();
  std::vector<std::string> out;
  for (std::size_t i = 1; i < model_->sections.size(); ++i) {
    const std::string& name = model_->sections[i].lines.front().name;
    auto it = model_->sectionIndex.find(lowerAscii(name));
    if (it != model_->sectionIndex.end() && it->second == i) out.push_back(name);
  }
  return out;
}

bool ProfileFile::writeString(const std::string& section, const std::string& key, const std::string& value) {
  std::string sec = nameOf(section);
  std::string name = nameOf(key);
  std::string val = breaksToBlanks(value);
  // Refuse what would read back as another line: a comment, a section header, a different key.
  if (sec.empty() || sec.find(']') != std::string::npos) return false;
  if (name.empty() || name.front() == '[' || name.front() == ';' || name.find('=') != std::string::npos)
    return false;
  load();
  Model& m = *model_;
  if (!m.readable) return false;  // never replace a file we could not read
  Model::Section* s = m.findSection(sec);
  if (s == nullptr) {
    m.addLine(m.makeLine("[" + sec + "]"));
    s = &m.sections.back();
  }
  auto it = s->keys.find(lowerAscii(name));
  if (it != s->keys.end()) {
    Model::Line& line = s->lines[it->second];
    Model::Line updated = m.makeLine(line.name + "=" + val);
    // Already on disk as asked: the line would read back the same value (blanks around it, quotes
    // and characters the file's encoding cannot hold make no difference to a reader).
    Model::Line asStored;
    Model::classify(asStored, m.decode(updated.raw));
    if (updated.raw == line.raw || (line.hasValue && unquote(asStored.value) == unquote(line.value)))
      return true;
    line.raw = std::move(updated.raw);
    line.value = std::move(updated.value);
    line.hasValue = true;
  } else {
    std::size_t at = s->insertAt++;
    s->lines.insert(s->lines.begin() + static_cast<std::ptrdiff_t>(at), m.makeLine(name + "=" + val));
    s->keys.emplace(lowerAscii(name), at);
  }
  return commit();
}

bool ProfileFile::writeInteger(const std::string& section, const std::string& key, std::int64_t value) {
  return writeString(section, key, std::to_string(value));
}

bool ProfileFile::deleteKey(const std::string& section, const std::string& key) {
  load();
  Model::Section* s = model_->findSection(section);
  if (s == nullptr) return true;
  std::string k = lookupName(key);
  auto it = s->keys.find(k);
  if (it == s->keys.end()) return true;
  if (!model_->readable) return false;
  std::size_t at = it->second;
  s->lines[at].deleted = true;
  s->keys.erase(it);
  // A later line with the same key now comes first.
  for (std::size_t i = at + 1; i < s->lines.size(); ++i) {
    const Model::Line& l = s->lines[i];
    if (l.kind == LineKind::Key && !l.deleted && lowerAscii(l.name) == k) {
      s->keys.emplace(k, i);
      break;
    }
  }
  return commit();
}

void ProfileFile::beginBatch() {
  if (batchDepth_ == 0) load();
  ++batchDepth_;
}

bool ProfileFile::endBatch() {
  if (batchDepth_ == 0) return true;
  if (--batchDepth_ > 0 || !dirty_) return true;
  return store();
}

ProfileEncoding ProfileFile::encoding() const {
  load();
  return model_->enc == Encoding::Utf16le ? ProfileEncoding::Utf16le : ProfileEncoding::Ansi;
}

bool ProfileFile::hasUtf8Bom() const {
  load();
  return model_->enc == Encoding::Utf8;
}

}  // namespace vesk::common
