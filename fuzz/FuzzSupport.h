#pragma once
// Shared by the fuzz targets: a private working directory for the files a target must write (made
// once per process, removed at its end), and a reader that splits one input into parts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace vesk::fuzz {

inline const std::string& workDir() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vesk-fuzz-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    // Runs at the process's normal end; a crash leaves the directory for the post-mortem.
    static struct Remover {
      std::string path;
      ~Remover() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);  // best effort: a leftover only costs space
      }
    } remover{tmpl};
    return tmpl;
  }();
  return dir;
}

// A property that does not hold ends the run as a crash, with its input kept.
inline void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
  }
}

inline std::string pathIn(const std::string& name) {
  return workDir() + "/" + name;
}

inline void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::perror(path.c_str());
    std::abort();  // the target could not test anything: stop loudly
  }
}

inline void removeFile(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);  // absent is fine
}

// Takes the input apart: parts end at a separator byte (or the input's end).
class Parts {
 public:
  Parts(const std::uint8_t* data, std::size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}
  std::string_view next(char separator) {
    auto at = rest_.find(separator);
    std::string_view part = rest_.substr(0, at);
    rest_.remove_prefix(at == std::string_view::npos ? rest_.size() : at + 1);
    return part;
  }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

}  // namespace vesk::fuzz
