/*
 * Replaces working files so that a reader sees either the old file or the new one. replaceVia
 * creates a temporary file beside the target exclusively and lets a caller's fill write into it.
 * It then flushes, optionally syncs, closes and renames that file over the target, and removes it
 * on any failure. writeReplacing fills from a buffer, and copyReplacing streams another file in 64
 * KiB blocks, optionally inverting every byte. isLeftoverTemporary recognises the names
 * temporaryName makes, and removeLeftoverTemporaries deletes them. workDirRefusal turns a
 * private-directory problem into the refusal text.
 */
#include "common/WorkFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>
#include <vector>

#include "common/TempNames.h"

namespace vesk::common {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlockSize = 65536;

void setError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

std::string lastError() {
  // Reads errno as the last failing call left it, which is why callers set errno to 0 just before
  // such a call; a failure that set no errno gets a generic text.
  return errno != 0 ? std::strerror(errno) : "input/output error";
}

// The temporary file beside target is created exclusively ("x": never through a link), filled by
// fill, and renamed over target.
bool replaceVia(const std::string& target, const ReplaceOptions& options, std::string* error,
                const std::function<bool(std::FILE*, std::string&)>& fill) {
  if (target.empty()) {
    setError(error, "no file name");
    return false;
  }
  const fs::path path(target);
  std::error_code ec;
  // Keep the mode of the file replaced; a link or a directory at the name keeps nothing.
  std::optional<fs::perms> keep;
  // symlink_status does not follow a link, so a link at the name is not refused as a directory and
  // lends no mode; an error, such as a missing file, leaves keep empty.
  auto status = fs::symlink_status(path, ec);
  if (!ec && fs::is_directory(status)) {
    setError(error, target + ": is a directory");
    return false;
  }
  if (!ec && fs::is_regular_file(status)) keep = status.permissions() & fs::perms::mask;

  fs::path tmp;
  std::FILE* f = nullptr;
  // Up to eight random names are tried; only a clash (EEXIST) tries again, and any other open
  // failure stops at once with its errno as the reason.
  for (int attempt = 0; attempt < 8 && f == nullptr; ++attempt) {
    tmp = path.parent_path() / temporaryName(path.filename().string(), kReplacingSuffix);
    errno = 0;
    f = std::fopen(tmp.c_str(), "wbx");
    if (f == nullptr && errno != EEXIST) break;
  }
  if (f == nullptr) {
    setError(error, target + ": " + lastError());
    return false;
  }
  std::string why;
  bool ok = true;
  if (options.ownerOnly) {
    // ownerOnly takes precedence over the kept mode; a failure to set either leaves ok false, so
    // fill never runs and no byte is written.
    fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    ok = !ec;
    if (!ok) why = ec.message();
  } else if (keep) {
    fs::permissions(tmp, *keep, fs::perm_options::replace, ec);
    ok = !ec;
    if (!ok) why = ec.message();
  }
  ok = ok && fill(f, why);
  errno = 0;
  if (ok && std::fflush(f) != 0) {
    ok = false;
    why = lastError();
  }
  if (ok && options.sync != nullptr && !options.sync->sync(tmp.string())) {
    ok = false;
    why = "cannot be synced";
  }
  errno = 0;
  // fclose runs on every path once the file is open; its failure becomes the reason only when
  // nothing failed earlier, so the first cause is the one reported.
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    why = lastError();
  }
  if (ok) {
    fs::rename(tmp, path, ec);
    ok = !ec;
    if (!ok) why = ec.message();
  }
  if (!ok) {
    // The temporary file is ours; should it stay, the next start removes it.
    fs::remove(tmp, ec);
    setError(error, target + ": " + why);
    return false;
  }
  // The file's bytes are on disk and it is in place; a directory that cannot be synced only leaves
  // the rename itself open to a power cut, which is no reason to call the write failed.
  if (options.sync != nullptr)
    (void)options.sync->sync(path.has_parent_path() ? path.parent_path().string() : ".");
  return true;
}

bool writeBlock(std::FILE* f, const char* data, std::size_t n, std::string& why) {
  errno = 0;
  if (std::fwrite(data, 1, n, f) == n) return true;
  why = lastError();
  return false;
}

}  // namespace

bool writeReplacing(const std::string& target, std::string_view bytes, const ReplaceOptions& options,
                    std::string* error) {
  return replaceVia(target, options, error, [&](std::FILE* f, std::string& why) {
    return writeBlock(f, bytes.data(), bytes.size(), why);
  });
}

bool copyReplacing(const std::string& from, const std::string& to, const ReplaceOptions& options,
                   std::string* error) {
  errno = 0;
  std::FILE* in = std::fopen(from.c_str(), "rb");
  if (in == nullptr) {
    setError(error, from + ": " + lastError());
    return false;
  }
  bool readFailed = false;
  bool ok = replaceVia(to, options, error, [&](std::FILE* out, std::string& why) {
    std::vector<char> block(kBlockSize);
    for (;;) {
      std::size_t n = std::fread(block.data(), 1, block.size(), in);
      if (options.invert)
        for (std::size_t i = 0; i < n; ++i) block[i] = static_cast<char>(~block[i]);
      if (n > 0 && !writeBlock(out, block.data(), n, why)) return false;
      // A short read ends the loop, whether from end of file or an error, which ferror tells apart
      // afterwards; a file whose size is a whole number of blocks takes one more read that returns
      // 0.
      if (n < block.size()) break;
    }
    if (std::ferror(in) != 0) {
      readFailed = true;
      why = "read error";
      return false;
    }
    return true;
  });
  std::fclose(in);  // read only: nothing to lose
  // Replaces the message replaceVia set, which names the target, with one naming the source file
  // that failed to read.
  if (readFailed) setError(error, from + ": read error");
  return ok;
}

std::string workDirRefusal(const platform::PrivateDir& dir) {
  std::string why;
  // Each case keeps this hint unless it sets its own; None returns an empty string, meaning there
  // is nothing to refuse.
  std::string hint = "请删除它，或将环境变量 temp 指向其他目录。";
  switch (dir.problem) {
    case platform::PrivateDirProblem::None:
      return {};
    case platform::PrivateDirProblem::CannotCreate:
      why = "无法创建（" + dir.detail + "）";
      hint = "请将环境变量 temp 指向只有您能写入的目录。";
      break;
    case platform::PrivateDirProblem::NotADirectory:
      why = "同名的文件不是目录";
      break;
    case platform::PrivateDirProblem::Link:
      why = "它是符号链接";
      break;
    case platform::PrivateDirProblem::OtherOwner:
      why = "它属于其他用户（uid " + dir.detail + "）";
      break;
    case platform::PrivateDirProblem::OpenToOthers:
      why = "其他用户可以访问它（权限 " + dir.detail + "）";
      break;
    case platform::PrivateDirProblem::UnsafeParent:
      why = "其他用户可以改动它所在的目录 " + dir.detail;
      hint = "请将环境变量 temp 指向只有您能写入的目录。";
      break;
  }
  return "无法使用工作目录 " + dir.path + "：" + why + "。\r\n" + hint + "\r\n程序无法启动！";
}

bool isLeftoverTemporary(const std::string& name) {
  // "." + at least one character + "." + 16 hex + ".tmp" or ".part" (common/TempNames.h)
  for (const std::string_view ext : {kReplacingSuffix, kPartialSuffix}) {
    // The shortest possible match is one name character between the dots, e.g.
    // ".a.0123456789abcdef.tmp", 1+1+1+16+4 = 23 characters.
    if (name.size() < 1 + 1 + 1 + kTempNameHexDigits + ext.size() || name[0] != '.') continue;
    if (name.compare(name.size() - ext.size(), ext.size(), ext) != 0) continue;
    // Counting back from the suffix lets a target name that itself holds dots still match; the
    // digits must be lower case, as temporaryName writes them.
    std::size_t hexAt = name.size() - ext.size() - kTempNameHexDigits;
    if (name[hexAt - 1] != '.') continue;
    bool hex = true;
    for (std::size_t i = hexAt; i < hexAt + kTempNameHexDigits; ++i)
      hex = hex && ((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'));
    if (hex) return true;
  }
  return false;
}

std::vector<std::string> removeLeftoverTemporaries(const std::string& dir) {
  std::vector<std::string> stuck;
  std::error_code ec;
  // An error opening or advancing the iterator ends the scan, and the directory itself is then
  // added to the names reported as stuck.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!isLeftoverTemporary(name)) continue;
    std::error_code rm;
    fs::remove(it->path(), rm);  // unlinks a link itself, never its target
    if (rm) stuck.push_back(name);
  }
  if (ec) stuck.push_back(dir);
  return stuck;
}

}  // namespace vesk::common
