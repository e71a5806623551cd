/*
 * Creates, finds, deletes and clears persistent tun devices through rtnetlink and /dev/net/tun.
 * Each public method starts with lookup: one RTM_GETLINK by name gives the index, the up flag and
 * whether the link kind is tun. A device that is not tun is left alone. The public methods hold
 * mutex_ across lookup and the requests that follow, so calls through one driver do not
 * interleave. setUp is called only from clearAddresses, with the lock already held. netnsFd_,
 * opened at construction, decides which namespace /dev/net/tun is opened in.
 */
#include "os/linux/LinuxTapDriver.h"

#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <linux/if.h>
#include <linux/if_link.h>
#include <linux/if_tun.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "os/emulated/EmulatedRegistry.h"
#include "os/linux/NetlinkAttrs.h"
#include "os/linux/PlatformLog.h"
#include "os/linux/RtnlSocket.h"

namespace vesk::platform {

namespace {

// This is the calling thread's namespace, not the process's; setns moves only the thread, so this
// path is the one that shows where a thread stands.
constexpr const char* kThreadNetns = "/proc/thread-self/ns/net";

// A name the kernel takes for a device: 1 to 15 bytes, no '/', no blank, not "." or "..".
bool validDeviceName(const std::string& name) {
  // IFNAMSIZ counts the terminating NUL, so 15 bytes is the longest name accepted; this also keeps
  // install's memcpy inside ifr_name.
  if (name.empty() || name.size() >= IFNAMSIZ || name == "." || name == "..") return false;
  // Every byte at or below space, meaning control characters and blank, is refused along with '/'
  // and ':'.
  for (char c : name)
    if (c == '/' || c == ':' || static_cast<unsigned char>(c) <= ' ') return false;
  return true;
}

// Two namespace files are the same namespace only when both inode and device match; any failed
// stat answers false, which sends openTunIn down the switching path.
bool sameNamespace(int fd) {
  struct stat ours {};
  struct stat current {};
  return ::fstat(fd, &ours) == 0 && ::stat(kThreadNetns, &current) == 0 && ours.st_ino == current.st_ino &&
         ours.st_dev == current.st_dev;
}

// Opens /dev/net/tun in the driver's namespace: a tun device belongs to the namespace its file
// was opened in. The calling thread visits that namespace only when it is elsewhere.
int openTunIn(int netnsFd) {
  // If the open at construction failed, netnsFd_ is -1, and the device is then opened in whatever
  // namespace the thread is in.
  if (netnsFd < 0 || sameNamespace(netnsFd)) return ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  // The thread's current namespace is saved so it can be restored once the open is done.
  const int saved = ::open(kThreadNetns, O_RDONLY | O_CLOEXEC);
  if (saved < 0) return -1;
  if (::setns(netnsFd, CLONE_NEWNET) != 0) {
    ::close(saved);
    return -1;
  }
  const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  // The setns and close that follow may overwrite errno, and install logs the open's own error, so
  // it is kept here.
  const int openErrno = errno;
  // Staying in the wrong namespace would point every later call of this thread elsewhere.
  if (::setns(saved, CLONE_NEWNET) != 0) std::abort();
  ::close(saved);
  errno = openErrno;
  return fd;
}

std::string errnoText(int e) {
  return std::strerror(e);
}

}  // namespace

// netnsFd_ is -1 if this open fails; openTunIn then falls back to the current namespace.
LinuxTapDriver::LinuxTapDriver()
    : socket_(std::make_unique<RtnlSocket>()), netnsFd_(::open(kThreadNetns, O_RDONLY | O_CLOEXEC)) {}

LinuxTapDriver::~LinuxTapDriver() {
  if (netnsFd_ >= 0) ::close(netnsFd_);
}

std::optional<LinuxTapDriver::LinkInfo> LinuxTapDriver::lookup(const std::string& name) {
  if (!validDeviceName(name)) return std::nullopt;
  LinkInfo info;
  bool found = false;
  const int e = socket_->request(
      [&name](nlmsghdr* h) {
        h->nlmsg_type = RTM_GETLINK;
        auto* ifi = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(h, sizeof(ifinfomsg)));
        ifi->ifi_family = AF_UNSPEC;
        mnl_attr_put_strz(h, IFLA_IFNAME, name.c_str());
      },
      [&](const nlmsghdr* h) {
        if (h->nlmsg_type != RTM_NEWLINK) return;
        const auto* ifi = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(h));
        info.index = ifi->ifi_index;
        info.up = (ifi->ifi_flags & IFF_UP) != 0;
        // A link with no IFLA_LINKINFO, or with no kind, keeps tun false, so an ordinary device is
        // never treated as one of ours.
        if (const nlattr* linkInfo = parseAttrs<IFLA_MAX + 1>(h, sizeof(ifinfomsg))[IFLA_LINKINFO]) {
          const nlattr* kind = parseNested<IFLA_INFO_MAX + 1>(linkInfo)[IFLA_INFO_KIND];
          info.tun = kind != nullptr && std::strcmp(mnl_attr_get_str(kind), "tun") == 0;
        }
        found = true;
      });
  // ENODEV is the plain "no link of that name" answer, so it returns nullopt without a log line.
  if (e != 0) {
    if (e != ENODEV) platformLog("tap: looking up " + name + ": " + errnoText(e));
    return std::nullopt;
  }
  return found ? std::optional(info) : std::nullopt;
}

bool LinuxTapDriver::install(const std::string& hardwareId) {
  std::lock_guard lock(mutex_);
  // An existing device ends install either way: a tun one counts as success and is not recreated,
  // and any other kind counts as failure.
  if (auto existing = lookup(hardwareId)) {
    if (!existing->tun) platformLog("tap: " + hardwareId + " exists and is not a tun device");
    return existing->tun;
  }
  // lookup also returns nullopt for a name that cannot be a device's, so the name is checked again
  // here.
  if (!validDeviceName(hardwareId)) return false;
  const int fd = openTunIn(netnsFd_);
  if (fd < 0) {
    platformLog("tap: cannot open /dev/net/tun: " + errnoText(errno));
    return false;
  }
  ifreq ifr{};
  // No NUL is copied, but ifr is zeroed and the name is at most 15 bytes, so the terminator is
  // already in place.
  std::memcpy(ifr.ifr_name, hardwareId.data(), hardwareId.size());
  // The flags openvpn asks for with --dev-type tun; the device only opens with the same ones.
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  // TUNSETIFF creates the device and TUNSETPERSIST keeps it once fd is closed; without
  // persistence, the close below would delete it again.
  bool ok = ::ioctl(fd, TUNSETIFF, &ifr) == 0 && ::ioctl(fd, TUNSETPERSIST, 1) == 0;
  if (!ok) platformLog("tap: cannot create " + hardwareId + ": " + errnoText(errno));
  ::close(fd);
  if (ok) platformLog("tap: created " + hardwareId);
  return ok;
}

bool LinuxTapDriver::remove(const std::string& hardwareId) {
  std::lock_guard lock(mutex_);
  const auto link = lookup(hardwareId);
  // An absent device counts as removed, so calling remove twice succeeds.
  if (!link) return true;
  if (!link->tun) return false;
  const int e = socket_->request(
      [&link](nlmsghdr* h) {
        h->nlmsg_type = RTM_DELLINK;
        auto* ifi = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(h, sizeof(ifinfomsg)));
        ifi->ifi_family = AF_UNSPEC;
        ifi->ifi_index = link->index;
      },
      {});
  // ENODEV here means the device vanished between lookup and delete, which still counts as
  // removed.
  if (e != 0 && e != ENODEV) {
    platformLog("tap: cannot delete " + hardwareId + ": " + errnoText(e));
    return false;
  }
  platformLog("tap: deleted " + hardwareId);
  return true;
}

std::optional<std::string> LinuxTapDriver::findInstance(const std::string& hardwareId) {
  std::lock_guard lock(mutex_);
  const auto link = lookup(hardwareId);
  if (!link || !link->tun) return std::nullopt;
  return emulated::adapterGuidFor(hardwareId);
}

// ifi_change masks which flags the kernel applies, so only IFF_UP changes and every other flag
// stays as it is.
bool LinuxTapDriver::setUp(int index, bool up) {
  const int e = socket_->request(
      [index, up](nlmsghdr* h) {
        h->nlmsg_type = RTM_NEWLINK;
        auto* ifi = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(h, sizeof(ifinfomsg)));
        ifi->ifi_family = AF_UNSPEC;
        ifi->ifi_index = index;
        ifi->ifi_change = IFF_UP;
        ifi->ifi_flags = up ? IFF_UP : 0;
      },
      {});
  if (e != 0)
    platformLog("tap: cannot set the link " + std::string(up ? "up" : "down") + ": " + errnoText(e));
  return e == 0;
}

bool LinuxTapDriver::clearAddresses(const std::string& hardwareId) {
  std::lock_guard lock(mutex_);
  const auto link = lookup(hardwareId);
  if (!link || !link->tun) return false;
  struct Addr {
    ifaddrmsg msg;
    std::uint32_t local;
  };
  std::vector<Addr> addresses;
  // The dump lists IPv4 addresses of every device; the callback keeps only those whose index
  // matches this link.
  ifaddrmsg req{};
  req.ifa_family = AF_INET;
  int e = socket_->dump(
      RTM_GETADDR, &req, sizeof req,
      [&](const nlmsghdr* h) {
        if (h->nlmsg_type != RTM_NEWADDR) return;
        const auto* ifa = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(h));
        if (ifa->ifa_family != AF_INET || static_cast<int>(ifa->ifa_index) != link->index) return;
        const nlattr* local = parseAttrs<IFA_MAX + 1>(h, sizeof(ifaddrmsg))[IFA_LOCAL];
        // An address with no 4-byte IFA_LOCAL is skipped, because the delete request names the
        // address by it.
        if (local == nullptr || mnl_attr_get_payload_len(local) < 4) return;
        Addr a{*ifa, 0};
        std::memcpy(&a.local, mnl_attr_get_payload(local), 4);
        addresses.push_back(a);
      },
      [&addresses] { addresses.clear(); });
  bool ok = e == 0;
  if (!ok) platformLog("tap: cannot read the addresses of " + hardwareId + ": " + errnoText(e));
  // Deletion runs even if the dump failed, over whatever was collected; each failed delete clears
  // ok without stopping the loop.
  for (const auto& a : addresses) {
    e = socket_->request(
        [&a](nlmsghdr* h) {
          h->nlmsg_type = RTM_DELADDR;
          auto* ifa = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(h, sizeof(ifaddrmsg)));
          *ifa = a.msg;
          mnl_attr_put(h, IFA_LOCAL, 4, &a.local);
        },
        {});
    // Deleting a primary address takes its secondaries along: those answer "not there".
    if (e != 0 && e != EADDRNOTAVAIL && e != ENOENT && e != ESRCH) {
      platformLog("tap: cannot delete an address of " + hardwareId + ": " + errnoText(e));
      ok = false;
    }
  }
  // Routes through the device (the client's, or on-link ones without an address) go with a down.
  if (link->up) ok = setUp(link->index, false) && setUp(link->index, true) && ok;
  // A device that was down is left down, since its routes already went with the down. The && chain
  // stops at the first failure, so if the down step fails, the up step is never tried.
  return ok;
}

}  // namespace vesk::platform
