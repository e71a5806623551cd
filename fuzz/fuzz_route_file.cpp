// The route file: any file is read without harm; the routes a mode adds are exactly its lines
// whose destination and mask are dotted quads, and the same lines are deleted again.
// Input: the file. The mode is "海外加速" and "全部加速" in turn.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "net/Netproc.h"
#include "net/RoutePlan.h"
#include "os/linux/IconvCodePage.h"
#include "platform/IpHelper.h"
#include "ui/Loops.h"

using namespace vesk;

namespace {

// Counts what it is asked to do and accepts everything.
class CountingIpHelper : public platform::IpHelper {
 public:
  std::size_t created = 0, deleted = 0;
  std::uint32_t getIfTable(std::vector<platform::MibIfRow>&, bool) override { return 0; }
  std::uint32_t getIfEntry(platform::MibIfRow&) override { return platform::kErrorNotFound; }
  std::uint32_t getIpAddrTable(std::vector<platform::MibIpAddrRow>&, bool) override { return 0; }
  std::uint32_t getIpForwardTable(std::vector<platform::MibIpForwardRow>& rows, bool) override {
    rows.clear();
    return 0;
  }
  std::uint32_t createIpForwardEntry(const platform::MibIpForwardRow&) override {
    ++created;
    return 0;
  }
  std::uint32_t deleteIpForwardEntry(const platform::MibIpForwardRow&) override {
    ++deleted;
    return 0;
  }
  std::uint32_t getAdaptersInfo(std::vector<platform::AdapterRecord>&) override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const platform::IconvCodePage codePage;
  const std::string path = fuzz::pathIn("route.dat");
  fuzz::writeFile(path, std::string_view(reinterpret_cast<const char*>(data), size));

  const std::string text = net::ReadRouteFileText(codePage, path);
  for (const char* mode : {"海外加速", "全部加速"}) {
    net::ReadRouteMethod(codePage, path, mode);
    const auto lines = net::SelectRouteList(text, mode);
    const auto routes = net::ParseRouteLines(lines);
    std::size_t usable = 0;
    for (const auto& r : routes) {
      const bool quads = net::IsDottedQuad(r.dest) && net::IsDottedQuad(r.mask);
      usable += quads ? 1 : 0;
      // A dotted quad is an address; inet_addr's "none" is only 255.255.255.255 itself.
      if (net::IsDottedQuad(r.dest))
        fuzz::check(net::InetAddr(r.dest) != net::kInaddrNone || r.dest.substr(0, 15) == "255.255.255.255",
                    "a dotted quad reads as an address");
      net::InetAddr(r.mask);
    }

    CountingIpHelper ip;
    ui::VirtualLoop loop;
    std::uint32_t metric = 0;
    auto added =
        net::changeRoutetable(ip, loop, codePage, path, mode, net::kMeToRemoteGW, "198.18.0.1", 7, metric);
    fuzz::check(added.lines == routes.size(), "every route line is counted");
    fuzz::check(added.lines - added.skipped == usable && ip.created == usable,
                "exactly the dotted quads are added");
    auto removed =
        net::RecoveryRoutetable(ip, loop, codePage, path, mode, net::kMeToRemoteGW, "198.18.0.1", 7);
    fuzz::check(removed.lines == added.lines && ip.deleted == usable, "the same routes are deleted");
  }
  return 0;
}
