/*
 * Holds the emulated registry as an in-memory tree of named nodes with values, and converts it to
 * and from an INI-like text. Each key becomes one "[HKLM\...]" section and each value one
 * name=dword:hex or name=sz:text line, with %XX escapes for characters that would break the
 * format. Names are compared case-insensitively but keep their first spelling. TreeKey and the
 * open and delete functions never hold node pointers. Each call instead runs a lambda through
 * TreeAccess, which supplies the current tree for a read or a write.
 */
#include "os/emulated/RegistryTree.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "common/Text.h"

namespace vesk::platform::emulated {

namespace {

// %XX for '%', CR, LF and the given extra characters.
std::string encode(std::string_view s, std::string_view extra) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // '%' itself is always escaped so decode() can tell an escape from a literal character; for
    // example, the value name "a=b" becomes "a%3Db".
    if (c == '%' || c == '\n' || c == '\r' || extra.find(c) != std::string_view::npos) {
      const auto u = static_cast<unsigned char>(c);
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An escape needs two characters after '%', and a '%' not followed by two hex digits is kept
    // as it is, so "50%" decodes to "50%".
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hexDigit(s[i + 1]);
      const int lo = hexDigit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Value names: '=' ends the name, '[' and ';' at a line start mean a section and a comment.
constexpr std::string_view kNameExtra = "=[;";
// Section headers: ']' ends them. Key names never hold '\', the path separator.
constexpr std::string_view kKeyExtra = "]";

void serializeNode(const RegNode& node, const std::string& path, bool isRoot, std::string& out) {
  // A root gets a header only when it holds values, but every other key gets one even when empty,
  // so an empty key survives a save and reload.
  if (!isRoot || !node.values.empty()) out += "[" + path + "]\n";
  for (const auto& v : node.values) {
    out += encode(v.name, kNameExtra);
    if (v.type == RegValue::Type::Dword) {
      char buf[16];
      // Written as eight lowercase hex digits: 10 becomes "0000000a", which parse() reads back
      // with strtoul in base 16.
      std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(v.dword));
      out += "=dword:";
      out += buf;
    } else {
      out += "=sz:" + encode(v.text, {});
    }
    out += '\n';
  }
  if (!node.values.empty() || !isRoot) out += '\n';
  // Children are written depth-first after their parent, so a parent's section always comes before
  // the sections of its subkeys.
  for (const auto& c : node.children) serializeNode(*c, path + "\\" + encode(c->name, kKeyExtra), false, out);
}

}  // namespace

std::vector<std::string> splitKeyPath(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    // Empty segments are dropped: "\A\\B\" gives {"A","B"}, and "" gives an empty list, which
    // names the root itself.
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

RegNode* RegNode::child(std::string_view childName) const {
  for (const auto& c : children)
    if (common::equalsNoCase(c->name, childName)) return c.get();
  return nullptr;
}

RegValue* RegNode::value(std::string_view valueName) {
  for (auto& v : values)
    if (common::equalsNoCase(v.name, valueName)) return &v;
  return nullptr;
}

const RegValue* RegNode::value(std::string_view valueName) const {
  return const_cast<RegNode*>(this)->value(valueName);
}

void RegNode::setValue(const RegValue& v) {
  if (RegValue* existing = value(v.name)) {
    // An existing value keeps its stored spelling: setting "start" over "Start" replaces the type
    // and data, but the name stays "Start".
    const std::string spelling = existing->name;
    *existing = v;
    existing->name = spelling;
  } else {
    values.push_back(v);
  }
}

bool RegNode::removeValue(std::string_view valueName) {
  auto it = std::find_if(values.begin(), values.end(),
                         [&](const RegValue& v) { return common::equalsNoCase(v.name, valueName); });
  if (it == values.end()) return false;
  values.erase(it);
  return true;
}

RegistryTree::RegistryTree() {
  localMachine_.name = "HKLM";
  currentUser_.name = "HKCU";
}

RegNode& RegistryTree::root(RegRoot r) {
  return r == RegRoot::LocalMachine ? localMachine_ : currentUser_;
}

const RegNode& RegistryTree::root(RegRoot r) const {
  return r == RegRoot::LocalMachine ? localMachine_ : currentUser_;
}

RegNode* RegistryTree::find(RegRoot r, const std::vector<std::string>& path) {
  RegNode* node = &root(r);
  for (const auto& part : path) {
    node = node->child(part);
    if (node == nullptr) return nullptr;
  }
  return node;
}

const RegNode* RegistryTree::find(RegRoot r, const std::vector<std::string>& path) const {
  return const_cast<RegistryTree*>(this)->find(r, path);
}

RegNode& RegistryTree::create(RegRoot r, const std::vector<std::string>& path) {
  RegNode* node = &root(r);
  for (const auto& part : path) {
    RegNode* next = node->child(part);
    if (next == nullptr) {
      node->children.push_back(std::make_unique<RegNode>());
      next = node->children.back().get();
      next->name = part;
    }
    node = next;
  }
  return *node;
}

bool RegistryTree::remove(RegRoot r, const std::vector<std::string>& path) {
  // An empty path would be the root, which cannot be removed. Erasing the unique_ptr drops the
  // node together with its whole subtree.
  if (path.empty()) return false;
  RegNode* parent = find(r, std::vector<std::string>(path.begin(), path.end() - 1));
  if (parent == nullptr) return false;
  auto it = std::find_if(parent->children.begin(), parent->children.end(),
                         [&](const auto& c) { return common::equalsNoCase(c->name, path.back()); });
  if (it == parent->children.end()) return false;
  parent->children.erase(it);
  return true;
}

std::string RegistryTree::serialize() const {
  std::string out =
      "; Emulated registry of VESK. Linux has no registry; this file stands in for the keys the\n"
      "; program reads and writes. Sections are key paths, values are dword:hex or sz:text.\n\n";
  serializeNode(localMachine_, "HKLM", true, out);
  serializeNode(currentUser_, "HKCU", true, out);
  return out;
}

RegistryTree RegistryTree::parse(std::string_view text) {
  RegistryTree tree;
  RegNode* current = nullptr;  // values before the first valid section are dropped
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // CRLF files parse like LF ones, and blank lines and lines starting with ';' are skipped.
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      // Reset first, so values under a malformed section or one with an unknown root are dropped
      // instead of landing in the previous key.
      current = nullptr;
      const auto close = line.find(']');
      if (close == std::string_view::npos) continue;
      // The path is split on '\' before decoding, so an escaped character never acts as a
      // separator.
      const std::vector<std::string> raw = splitKeyPath(std::string(line.substr(1, close - 1)));
      if (raw.empty()) continue;
      RegRoot r;
      if (common::equalsNoCase(raw.front(), "HKLM"))
        r = RegRoot::LocalMachine;
      else if (common::equalsNoCase(raw.front(), "HKCU"))
        r = RegRoot::CurrentUser;
      else
        continue;
      std::vector<std::string> path;
      for (std::size_t i = 1; i < raw.size(); ++i) path.push_back(decode(raw[i]));
      // create() reuses existing nodes, so a section that appears twice merges into one key.
      current = &tree.create(r, path);
      continue;
    }
    if (current == nullptr) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    RegValue v;
    v.name = decode(line.substr(0, eq));
    const std::string_view data = line.substr(eq + 1);
    if (data.rfind("dword:", 0) == 0) {
      const std::string digits(data.substr(6));
      char* stop = nullptr;
      const unsigned long n = std::strtoul(digits.c_str(), &stop, 16);
      // Rejects an empty number, trailing characters and, where long has 64 bits, any value above
      // 32 bits; the whole line is then skipped.
      if (digits.empty() || *stop != '\0' || n > 0xFFFFFFFFUL) continue;
      v.type = RegValue::Type::Dword;
      v.dword = static_cast<std::uint32_t>(n);
    } else if (data.rfind("sz:", 0) == 0) {
      v.type = RegValue::Type::String;
      v.text = decode(data.substr(3));
    } else {
      continue;
    }
    // When a value name repeats in one section, the last data is kept under the first spelling.
    current->setValue(v);
  }
  return tree;
}

namespace {

class TreeKey : public RegistryKey {
 public:
  // The key is stored as a root and a path rather than a node, so every operation finds the node
  // again in the current tree.
  TreeKey(std::shared_ptr<TreeAccess> access, RegRoot root, std::vector<std::string> path, bool readOnly)
      : access_(std::move(access)), root_(root), path_(std::move(path)), readOnly_(readOnly) {}

  std::optional<std::uint32_t> readDword(const std::string& name) const override {
    std::optional<std::uint32_t> result;
    withValue(name, [&](const RegValue& v) {
      // A value of the other type reads as nullopt, just as a missing value does.
      if (v.type == RegValue::Type::Dword) result = v.dword;
    });
    return result;
  }

  std::optional<std::string> readString(const std::string& name) const override {
    std::optional<std::string> result;
    withValue(name, [&](const RegValue& v) {
      if (v.type == RegValue::Type::String) result = v.text;
    });
    return result;
  }

  bool valueExists(const std::string& name) const override {
    bool found = false;
    withValue(name, [&](const RegValue&) { found = true; });
    return found;
  }

  long writeDword(const std::string& name, std::uint32_t value) override {
    RegValue v;
    v.name = name;
    v.type = RegValue::Type::Dword;
    v.dword = value;
    return setValue(v);
  }

  long writeString(const std::string& name, const std::string& value) override {
    RegValue v;
    v.name = name;
    v.type = RegValue::Type::String;
    v.text = value;
    return setValue(v);
  }

  long deleteValue(const std::string& name) override {
    // A read-only key refuses every change before the tree is touched.
    if (readOnly_) return kErrorAccessDenied;
    return access_->write(TreeAccess::WriteKind::DeleteValue, [&](RegistryTree& tree) -> long {
      RegNode* node = tree.find(root_, path_);
      // The key was removed after it was opened, possibly by another process sharing the file.
      if (node == nullptr) return kErrorKeyDeleted;
      return node->removeValue(name) ? kErrorSuccess : kErrorFileNotFound;
    });
  }

  std::vector<std::string> subkeyNames() const override {
    std::vector<std::string> names;
    access_->read([&](const RegistryTree& tree) {
      if (const RegNode* node = tree.find(root_, path_))
        for (const auto& c : node->children) names.push_back(c->name);
    });
    return names;
  }

 private:
  void withValue(const std::string& name, const std::function<void(const RegValue&)>& fn) const {
    access_->read([&](const RegistryTree& tree) {
      if (const RegNode* node = tree.find(root_, path_))
        if (const RegValue* v = node->value(name)) fn(*v);
    });
  }

  long setValue(const RegValue& v) {
    if (readOnly_) return kErrorAccessDenied;
    return access_->write(TreeAccess::WriteKind::SetValue, [&](RegistryTree& tree) -> long {
      RegNode* node = tree.find(root_, path_);
      if (node == nullptr) return kErrorKeyDeleted;
      node->setValue(v);
      return kErrorSuccess;
    });
  }

  std::shared_ptr<TreeAccess> access_;
  RegRoot root_;
  std::vector<std::string> path_;
  bool readOnly_;
};

}  // namespace

std::unique_ptr<RegistryKey> openTreeKey(const std::shared_ptr<TreeAccess>& access, RegRoot root,
                                         const std::string& path, bool create, bool readOnly) {
  std::vector<std::string> parts = splitKeyPath(path);
  bool exists = false;
  // Existence is checked with a read first, so opening an existing key never takes the write path.
  access->read([&](const RegistryTree& tree) { exists = tree.find(root, parts) != nullptr; });
  if (!exists) {
    if (!create) return nullptr;
    const long rc = access->write(TreeAccess::WriteKind::CreateKey, [&](RegistryTree& tree) -> long {
      // create() only adds the parts that are missing, so a key made in the meantime by another
      // writer is left as it is.
      tree.create(root, parts);
      return kErrorSuccess;
    });
    if (rc != kErrorSuccess) return nullptr;
  }
  // The key holds the normalized parts, so "A\\B\" and "A\B" open the same key.
  return std::make_unique<TreeKey>(access, root, std::move(parts), readOnly);
}

bool deleteTreeKey(TreeAccess& access, RegRoot root, const std::string& path) {
  const std::vector<std::string> parts = splitKeyPath(path);
  return access.write(TreeAccess::WriteKind::DeleteKey, [&](RegistryTree& tree) -> long {
    // Returns true only when the key existed, and its subkeys are removed with it.
    return tree.remove(root, parts) ? kErrorSuccess : kErrorFileNotFound;
  }) == kErrorSuccess;
}

}  // namespace vesk::platform::emulated
