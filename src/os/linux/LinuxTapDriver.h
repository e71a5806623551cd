#pragma once
// The TAP driver on Linux: a hardware id names a persistent TUN device (tun mode, no packet
// information: the client's `--dev tun` is a routed tunnel, and it opens this device with
// `--dev <hardware id> --dev-type tun`).
//  - install creates the device (an existing tun device of that name is kept);
//  - remove deletes it;
//  - findInstance answers adapterGuidFor(device name), the adapter name the IP helper lists it
//    under, while a tun device of that name exists: the one device registered under the id;
//  - clearAddresses removes its IPv4 addresses and every IPv4 route through it (taking the
//    link down and up again; the kernel drops a device's routes when it goes down).
// A device of that name that is not a tun device is not ours: it is never found nor removed.
//
// Works on the network namespace of the thread that created it, for its lifetime (like the IP
// helper): its netlink socket is bound there, and install opens the tun device there.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/TapDriver.h"

namespace vesk::platform {

class RtnlSocket;

class LinuxTapDriver : public TapDriver {
 public:
  LinuxTapDriver();
  ~LinuxTapDriver() override;
  LinuxTapDriver(const LinuxTapDriver&) = delete;
  LinuxTapDriver& operator=(const LinuxTapDriver&) = delete;

  bool install(const std::string& hardwareId) override;
  bool remove(const std::string& hardwareId) override;
  std::optional<std::string> findInstance(const std::string& hardwareId) override;
  bool clearAddresses(const std::string& hardwareId) override;

 private:
  struct LinkInfo {
    int index = 0;
    bool tun = false;
    bool up = false;
  };
  // The device of that name; nullopt when there is none (or the name cannot be a device's).
  std::optional<LinkInfo> lookup(const std::string& name);
  bool setUp(int index, bool up);

  std::mutex mutex_;
  std::unique_ptr<RtnlSocket> socket_;
  int netnsFd_ = -1;  // the namespace the driver works on
};

}  // namespace vesk::platform
