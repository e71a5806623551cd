// The update manifest as the update window reads it: the stored (inverted) form decoded, the
// configuration keys and every file entry read. A manifest installed as configuration is stored
// again; stored and decoded once more it must read the same.
// Input: the manifest file as fetched.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "common/Config.h"
#include "common/ProfileFile.h"
#include "common/StoredForm.h"
#include "os/linux/IconvCodePage.h"

using namespace vesk;

namespace {

// Everything the update window and the login window read from a manifest.
std::vector<std::string> readAll(const common::ProfileFile& f) {
  common::Config cfg(f);
  std::vector<std::string> out;
  for (const auto& [key, value] : cfg.effective()) out.push_back(key + "=" + value);
  const long long files = cfg.filesCount();
  for (long long n = 1; n <= files; ++n) {
    const std::string sec = "File" + std::to_string(n);
    for (const char* key : {"Filename", "Version", "Url", "Reg", "Sha256"})
      out.push_back(sec + key + "=" +
                    common::replaceAll(f.readString(sec, key, ""), "{UpdateServer}", "198.18.0.1"));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const platform::IconvCodePage codePage;
  const std::string path = fuzz::pathIn("verudov.cfg.new");
  fuzz::writeFile(path, std::string_view(reinterpret_cast<const char*>(data), size));

  common::DecodeConfigFile(path, fuzz::workDir());
  std::vector<std::string> first;
  {
    common::ProfileFile f(path, codePage);
    fuzz::check(common::Config(f).filesCount() <= common::kMaxListCount, "the entry count is bounded");
    first = readAll(f);
  }
  if (!common::EncodeConfigFile(path, fuzz::workDir(), codePage)) return 0;  // not a configuration file
  fuzz::check(common::DecodeConfigFile(path, fuzz::workDir()), "a stored configuration decodes");
  common::ProfileFile g(path, codePage);
  fuzz::check(readAll(g) == first, "a stored and decoded configuration reads the same");
  return 0;
}
