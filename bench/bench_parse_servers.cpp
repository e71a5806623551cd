// ParseServerList of a login answer with 2,000 server records, against writing the file it
// produces once. Prints parse_vs_write=<ratio of the medians>; the goal is at most 3.
//
// Fair to both sides: the same directory (same file system); both start with the target missing,
// as the login finds the store (init deleted it), so neither pays for dropping an old file; the
// reference does only the file operations every store write needs (temporary file, the final bytes
// in one write, rename), with bytes prepared beforehand. Interleaved runs, alternating which goes
// first, after a warm-up, so both see the same machine load.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/LoginExchange.h"
#include "platform/linux/IconvCodePage.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string answerWith(int records) {
  static const char* kAreas[] = {"免费", "美国", "日本", "香港"};
  std::string a = "0000yes|srvname,VIP用户|expiration,2030-01-01 00:00:00|comblimit,100G|_";
  for (int i = 0; i < records; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "节点-%04d", i);
    if (i > 0) a += ";";
    a += std::string("nasname,") + name + "|IP,198.18." + std::to_string(i / 250) + "." +
         std::to_string(i % 250 + 1) + "|port,1194|proto,1234|info,高速线路 " + std::to_string(i) +
         "|allow,1|maxusers,100|onlineusers," + std::to_string(i % 101) + "|VIP,0|area," + kAreas[i % 4] +
         "|";
  }
  return a;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The least a store write can do: create the temporary file, write the bytes, close, rename.
bool writeOnce(const std::string& path, const std::string& bytes) {
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  bool ok = ::close(fd) == 0 && done == bytes.size();
  return ok && ::rename(tmp.c_str(), path.c_str()) == 0;
}

template <typename F>
double micros(F&& f) {
  auto a = Clock::now();
  f();
  return std::chrono::duration<double, std::micro>(Clock::now() - a).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  vesk::platform::IconvCodePage cp;
  fs::path dir = fs::temp_directory_path() / ("vesk-bench-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  const std::string store = (dir / "vesksv").string();
  const std::string copy = (dir / "vesksv.ref").string();
  const std::string answer = answerWith(2000);

  vesk::app::ParseServerList(answer, store, cp);
  const std::string finalFile = readAll(store);

  auto parseRun = [&] {
    fs::remove(store);  // the login finds the store deleted
    return micros([&] { vesk::app::ParseServerList(answer, store, cp); });
  };
  auto writeRun = [&] {
    fs::remove(copy);
    return micros([&] { writeOnce(copy, finalFile); });
  };
  for (int i = 0; i < 10; ++i) {  // warm-up: caches, allocator, directory
    parseRun();
    writeRun();
  }
  const int runs = 201;
  std::vector<double> parseTimes, writeTimes;
  for (int i = 0; i < runs; ++i) {
    if (i % 2 == 0) {
      parseTimes.push_back(parseRun());
      writeTimes.push_back(writeRun());
    } else {
      writeTimes.push_back(writeRun());
      parseTimes.push_back(parseRun());
    }
  }
  const bool same = readAll(store) == finalFile && readAll(copy) == finalFile;
  fs::remove_all(dir);

  const double parse = median(parseTimes);
  const double write = median(writeTimes);
  std::printf("records=2000 store_bytes=%zu runs=%d parse_us=%.0f (min %.0f) write_us=%.0f (min %.0f) same_file=%s\n",
              finalFile.size(), runs, parse, *std::min_element(parseTimes.begin(), parseTimes.end()), write,
              *std::min_element(writeTimes.begin(), writeTimes.end()), same ? "yes" : "NO");
  std::printf("parse_vs_write=%.2f\n", parse / write);
  return same ? 0 : 1;
}
