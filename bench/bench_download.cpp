// A 50 MB file through the update path (TDownload on the plain loop, progress consumed as the
// update window's wait consumes it) against `curl -s -o FILE URL` fetching the same file from the
// same reference back end in the same run. Compares CPU time (user + system): ours is the whole
// process's (worker and UI thread), curl's that of the waited-for child. The back end's own CPU
// counts for neither. The last line is the ratio of the medians.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Download.h"
#include "support/Backend.h"
#include "support/TestSupport.h"
#include "ui/Loops.h"

extern char** environ;

namespace {

using namespace vesk;
namespace fs = std::filesystem;

constexpr std::int64_t kFileBytes = std::int64_t{50} << 20;
constexpr int kRounds = 5;
constexpr double kGoal = 1.3;

double cpuSeconds(int who) {
  rusage ru{};
  getrusage(who, &ru);
  auto s = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
  };
  return s(ru.ru_utime) + s(ru.ru_stime);
}

double wallSeconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Sample {
  double cpu = 0, wall = 0;
};

// What DownLoadFile does with the reports: keep the latest, move both bars between waits.
Sample ours(const std::string& url, const std::string& dest) {
  const double cpu0 = cpuSeconds(RUSAGE_SELF);
  const auto t0 = std::chrono::steady_clock::now();
  ui::PlainLoop loop;
  bool busy = true, ok = false;
  std::int64_t total = 10000, done = 0;
  int bar1Max = 0, bar1Pos = 0, bar2Pos = 0, reports = 0;
  net::HttpOptions opts;
  opts.connectTimeoutMs = 10000;
  opts.readTimeoutMs = 30000;
  {
    app::TDownload d(loop, url, dest, opts, [&](std::int64_t t, std::int64_t dn, bool b, bool o) {
      total = t;
      done = dn;
      busy = b;
      ok = o;
      ++reports;
    });
    while (busy) {
      if (total > 0) {
        bar1Max = static_cast<int>(std::min<std::int64_t>(total, INT32_MAX));
        bar1Pos = static_cast<int>(std::min<std::int64_t>(done, bar1Max));
        bar2Pos = static_cast<int>(std::nearbyint(static_cast<double>(bar1Pos) / bar1Max * 100.0));
      }
      loop.waitMessages(100);
    }
  }
  Sample s{cpuSeconds(RUSAGE_SELF) - cpu0, wallSeconds(t0)};
  std::error_code ec;
  if (!ok || fs::file_size(dest, ec) != static_cast<std::uintmax_t>(kFileBytes))
    throw std::runtime_error("our download failed");
  std::printf("  ours: cpu %.3f s  wall %.3f s  (%d reports, bar %d/%d, %d%%)\n", s.cpu, s.wall, reports,
              bar1Pos, bar1Max, bar2Pos);
  return s;
}

Sample curl(const std::string& url, const std::string& dest) {
  std::vector<std::string> args = {"curl", "-s", "-o", dest, url};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const double cpu0 = cpuSeconds(RUSAGE_CHILDREN);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start curl (is it installed?)");
  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  Sample s{cpuSeconds(RUSAGE_CHILDREN) - cpu0, wallSeconds(t0)};
  std::error_code ec;
  if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0 ||
      fs::file_size(dest, ec) != static_cast<std::uintmax_t>(kFileBytes))
    throw std::runtime_error("curl failed");
  std::printf("  curl: cpu %.3f s  wall %.3f s\n", s.cpu, s.wall);
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main() {
  try {
    test::Backend backend;
    {
      std::string body(static_cast<std::size_t>(kFileBytes), '\0');
      std::mt19937_64 rng(42);
      for (std::size_t i = 0; i + 8 <= body.size(); i += 8) {
        std::uint64_t v = rng();
        std::memcpy(body.data() + i, &v, 8);
      }
      test::writeFile((backend.filesDir() / "big.bin").string(), body);
    }
    const std::string url = backend.baseUrl() + "/update/big.bin";
    test::TempDir out;
    const std::string oursFile = out.file("ours.bin"), curlFile = out.file("curl.bin");
    std::vector<double> oursCpu, curlCpu, oursWall, curlWall;
    std::printf("bench_download: %lld MB from %s, %d rounds\n", static_cast<long long>(kFileBytes >> 20),
                url.c_str(), kRounds);
    for (int round = 0; round < kRounds; ++round) {
      // Alternating the order keeps a warm cache from favouring one side.
      Sample a, b;
      if (round % 2 == 0) {
        a = ours(url, oursFile);
        b = curl(url, curlFile);
      } else {
        b = curl(url, curlFile);
        a = ours(url, oursFile);
      }
      oursCpu.push_back(a.cpu);
      oursWall.push_back(a.wall);
      curlCpu.push_back(b.cpu);
      curlWall.push_back(b.wall);
      fs::remove(oursFile);
      fs::remove(curlFile);
    }
    const double o = median(oursCpu), c = median(curlCpu);
    std::printf("median cpu: ours %.3f s, curl %.3f s (goal <= %.1fx)\n", o, c, kGoal);
    std::printf("median wall: ours %.3f s, curl %.3f s\n", median(oursWall), median(curlWall));
    std::printf("download_cpu_vs_curl=%.2f\n", c > 0 ? o / c : 0.0);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_download: %s\n", e.what());
    return 1;
  }
}
