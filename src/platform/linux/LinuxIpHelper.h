#pragma once
// The IP helper over rtnetlink: the main IPv4 routing table, the links with their counters, the
// IPv4 addresses and the adapter list of the network namespace the object was created in.
// How the Windows notions map is written down in docs/routing.md.
#include <memory>
#include <mutex>

#include "platform/IpHelper.h"

namespace vesk::platform {

class RtnlSocket;

class LinuxIpHelper : public IpHelper {
 public:
  LinuxIpHelper();
  ~LinuxIpHelper() override;

  std::uint32_t getIfTable(std::vector<MibIfRow>& rows, bool sorted) override;
  std::uint32_t getIfEntry(MibIfRow& row) override;
  std::uint32_t getIpAddrTable(std::vector<MibIpAddrRow>& rows, bool sorted) override;
  std::uint32_t getIpForwardTable(std::vector<MibIpForwardRow>& rows, bool sorted) override;
  std::uint32_t createIpForwardEntry(const MibIpForwardRow& row) override;
  std::uint32_t deleteIpForwardEntry(const MibIpForwardRow& row) override;
  std::vector<std::uint32_t> createIpForwardEntries(std::span<const MibIpForwardRow> rows) override;
  std::vector<std::uint32_t> deleteIpForwardEntries(std::span<const MibIpForwardRow> rows) override;
  std::uint32_t getAdaptersInfo(std::vector<AdapterRecord>& adapters) override;
  // The inode number of the network namespace it was created in.
  std::string networkId() const override { return networkId_; }

 private:
  std::vector<std::uint32_t> changeRoutes(std::span<const MibIpForwardRow> rows, bool add);
  std::mutex mutex_;
  std::unique_ptr<RtnlSocket> socket_;
  std::string networkId_;
};

// errno of the kernel -> the Win32 code the IP helper answers.
std::uint32_t win32FromErrno(int error);
// Prefix length of a contiguous mask (network order); -1 when the mask has holes.
int prefixLength(std::uint32_t mask);

}  // namespace vesk::platform
