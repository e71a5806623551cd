#pragma once
// Shared helpers for the tests.
#include <filesystem>
#include <string>

namespace vesk::test {

// A fresh directory under the system temp dir, removed with everything in it at scope exit.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
// Directory of the built programs (build/bin).
std::string binDir();
std::string sourceDir();
// Threads of this process now.
int threadCount();

}  // namespace vesk::test
