// The server store as a user meets it: the time a login spends turning an answer of 2,000 servers
// into the store, and, for a large answer (500,000 servers, about 62 MB), how much memory that
// takes beyond the answer itself and whether the time stays linear.
//
// Figures:
//  - parse_write_2000_ms: median of ParseServerList of 2,000 records into a missing store (as the
//    login finds it), with write_once_ms, the median of writing the same final file once (temporary
//    file, one write, rename) in the same directory, for scale.
//  - big_peak_vs_answer: the highest resident memory during ParseServerList of the large answer,
//    above what the process held before the call, over the answer's size.
//  - big_vs_small_per_record: time per record of the large answer over that of the small one (1 is
//    linear).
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
#include "os/linux/IconvCodePage.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string answerWith(int records) {
  static const char* kAreas[] = {"免费", "美国", "日本", "香港"};
  std::string a = "0000yes|srvname,VIP用户|expiration,2030-01-01 00:00:00|comblimit,100G|_";
  a.reserve(a.size() + static_cast<std::size_t>(records) * 150);
  char name[32];
  for (int i = 0; i < records; ++i) {
    std::snprintf(name, sizeof name, "节点-%06d", i);
    if (i > 0) a += ";";
    a += std::string("|nasname,") + name + "|IP,198.18." + std::to_string((i / 250) % 256) + "." +
         std::to_string(i % 250 + 1) + "|port,1194|proto,1234|info,线路 " + std::to_string(i) +
         "|allow,1|maxusers,100|onlineusers," + std::to_string(i % 101) + "|VIP,1|area," + kAreas[i % 4] +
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

// Writing the final file once: temporary file, the bytes in one write, close, rename.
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
double millis(F&& f) {
  auto a = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - a).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long statusKb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// Starts a new high-water mark of resident memory at the current size.
bool resetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out.flush());
}

}  // namespace

int main() {
  vesk::platform::IconvCodePage cp;
  fs::path dir = fs::temp_directory_path() / ("vesk-bench-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  const std::string store = (dir / "vesksv").string();
  const std::string copy = (dir / "vesksv.ref").string();

  // Small: what every login costs.
  const int smallRecords = 2000;
  const std::string small = answerWith(smallRecords);
  vesk::app::ParseServerList(small, store, cp);
  const std::string finalFile = readAll(store);
  std::vector<double> parseTimes, writeTimes;
  for (int i = 0; i < 60; ++i) {
    fs::remove(store);  // the login finds the store deleted
    fs::remove(copy);
    const double p = millis([&] { vesk::app::ParseServerList(small, store, cp); });
    const double w = millis([&] { writeOnce(copy, finalFile); });
    if (i >= 10) {  // after a warm-up
      parseTimes.push_back(p);
      writeTimes.push_back(w);
    }
  }
  const bool same = readAll(store) == finalFile && readAll(copy) == finalFile;
  const double parse = median(parseTimes);
  const double write = median(writeTimes);

  // Large: memory beyond the answer, and time per record.
  const int bigRecords = 500000;
  double bigMs = 0;
  double peakVsAnswer = -1;
  std::size_t bigBytes = 0, bigStore = 0;
  {
    const std::string big = answerWith(bigRecords);
    bigBytes = big.size();
    fs::remove(store);
    const bool peakKnown = resetPeak();
    const long before = statusKb("VmRSS");
    bigMs = millis([&] { vesk::app::ParseServerList(big, store, cp); });
    const long peak = statusKb("VmHWM");
    if (peakKnown && before > 0 && peak >= before)
      peakVsAnswer = static_cast<double>(peak - before) * 1024.0 / static_cast<double>(bigBytes);
    bigStore = fs::file_size(store);
  }
  fs::remove_all(dir);

  const double perSmall = parse / smallRecords;
  const double perBig = bigMs / bigRecords;
  std::printf("records=%d store_bytes=%zu parse_write_ms=%.2f write_once_ms=%.2f same_file=%s\n",
              smallRecords, finalFile.size(), parse, write, same ? "yes" : "NO");
  std::printf("records=%d answer_bytes=%zu store_bytes=%zu parse_write_ms=%.0f peak_above_answer_mb=%.1f\n",
              bigRecords, bigBytes, bigStore, bigMs, peakVsAnswer * static_cast<double>(bigBytes) / 1e6);
  std::printf("parse_write_2000_ms=%.2f big_peak_vs_answer=%.2f big_vs_small_per_record=%.2f\n", parse,
              peakVsAnswer, perBig / perSmall);
  return same ? 0 : 1;
}
