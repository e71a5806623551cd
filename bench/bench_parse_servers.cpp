// ParseServerList of a login answer with 2,000 server records, against writing the file it
// produces once (temporary file + rename, as every store write does). Prints
// parse_vs_write=<ratio>; the goal is at most 3.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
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

void writeOnce(const std::string& path, const std::string& bytes) {
  std::string tmp = path + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  fs::rename(tmp, path);
}

template <typename F>
double micros(F&& f) {
  auto a = Clock::now();
  f();
  return std::chrono::duration<double, std::micro>(Clock::now() - a).count();
}

}  // namespace

int main() {
  vesk::platform::IconvCodePage cp;
  fs::path dir = fs::temp_directory_path() / ("vesk-bench-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  std::string store = (dir / "vesksv").string();
  std::string copy = (dir / "vesksv.ref").string();
  const std::string answer = answerWith(2000);

  vesk::app::ParseServerList(answer, store, cp);
  const std::string finalFile = readAll(store);

  // Interleaved, so both sides see the same machine load; the best run of each is the cost
  // without the noise of other processes.
  const int runs = 41;
  std::vector<double> parseTimes, writeTimes;
  for (int i = 0; i < runs; ++i) {
    fs::remove(store);  // the login finds the store deleted
    parseTimes.push_back(micros([&] { vesk::app::ParseServerList(answer, store, cp); }));
    writeTimes.push_back(micros([&] { writeOnce(copy, finalFile); }));
  }
  double parse = *std::min_element(parseTimes.begin(), parseTimes.end());
  double write = *std::min_element(writeTimes.begin(), writeTimes.end());
  bool same = readAll(store) == finalFile;
  fs::remove_all(dir);

  std::printf("records=2000 store_bytes=%zu parse_us=%.0f write_us=%.0f same_file=%s\n", finalFile.size(),
              parse, write, same ? "yes" : "NO");
  std::printf("parse_vs_write=%.2f\n", parse / write);
  return same ? 0 : 1;
}
