/*
 * Presents the Linux network state as Windows IP Helper tables (interfaces, IPv4 addresses, IPv4
 * routes, adapters) and changes routes through rtnetlink. Each reader takes mutex_ and dumps one
 * kind of object through the shared RtnlSocket. It parses every reply message into a
 * Windows-shaped row, sorts on request, and replaces the caller's vector only on success. Route
 * changes are checked for a valid mask before any message is built; the rest go out as one batch,
 * and each errno is mapped back to a Win32 code. getAdaptersInfo joins all three dumps into
 * adapter records.
 */
#include "os/linux/LinuxIpHelper.h"

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <tuple>

#include "os/emulated/EmulatedRegistry.h"
#include "os/linux/NetlinkAttrs.h"
#include "os/linux/PlatformLog.h"
#include "os/linux/RtnlSocket.h"

namespace vesk::platform {

namespace {

constexpr std::uint32_t kErrorNotEnoughMemory = 8;
constexpr std::uint32_t kErrorNoData = 232;  // GetAdaptersInfo: no adapters
// parseRoute fills metric2 to metric5 with this all-ones value; only metric1 comes from the
// kernel.
constexpr std::uint32_t kMetricUnused = 0xFFFFFFFF;

// Windows route types and origins (MIB_IPFORWARD_TYPE, MIB_IPFORWARD_PROTO).
constexpr std::uint32_t kRouteDirect = 3, kRouteIndirect = 4;
constexpr std::uint32_t kProtoLocal = 2, kProtoNetMgmt = 3, kProtoIcmp = 4;
// Interface types (IANA ifType) and states of the interface row.
constexpr std::uint32_t kIfOther = 1, kIfEthernet = 6, kIfPpp = 23, kIfLoopback = 24, kIfVirtual = 53,
                        kIfTunnel = 131;
constexpr std::uint32_t kAdminUp = 1, kAdminDown = 2;
constexpr std::uint32_t kOperNonOperational = 0, kOperDisconnected = 2, kOperConnecting = 3,
                        kOperOperational = 5;
// Bits of the address row's type: primary unless the kernel marks the address secondary, dynamic
// unless it is permanent.
constexpr std::uint32_t kAddrPrimary = 0x1, kAddrDynamic = 0x4;

std::uint32_t addrAttr(const nlattr* a) {
  std::uint32_t v = 0;
  if (a && mnl_attr_get_payload_len(a) >= 4) std::memcpy(&v, mnl_attr_get_payload(a), 4);
  return v;
}

// Host-order value, or def when the attribute is missing or shorter than four bytes. parseRoute
// and parseAddress use def to fall back on the narrower header field.
std::uint32_t u32Attr(const nlattr* a, std::uint32_t def = 0) {
  return a && mnl_attr_get_payload_len(a) >= 4 ? mnl_attr_get_u32(a) : def;
}

// Example: prefix 24 gives 0xFFFFFFFF >> 24 = 0xFF, inverted 0xFFFFFF00, stored in network order
// as 255.255.255.0. Prefix 0 and 32 are handled apart because a shift by 32 bits is undefined.
std::uint32_t maskOf(int prefix) {
  return prefix <= 0 ? 0 : htonl(prefix >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix));
}

// Keeps the value modulo 2^32: 5,000,000,000 bytes becomes 705,032,704.
std::uint32_t low32(std::uint64_t v) {
  return static_cast<std::uint32_t>(v);
}

std::string dotted(std::uint32_t addr) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &addr, text, sizeof text);
  return text;
}

// --- routes -----------------------------------------------------------------------------------

std::uint32_t windowsProto(unsigned char protocol) {
  // Routes the kernel makes itself (subnet routes of an address) count as local, ICMP redirects as
  // ICMP, and all others as configured.
  switch (protocol) {
    case RTPROT_KERNEL:
      return kProtoLocal;
    case RTPROT_REDIRECT:
      return kProtoIcmp;
    default:
      return kProtoNetMgmt;  // boot, static and routing daemons: configured routes
  }
}

// One row per next hop of an IPv4 unicast route of the main table.
void parseRoute(const nlmsghdr* h, std::vector<MibIpForwardRow>& rows) {
  // The dump callback sees every message of the reply; only RTM_NEWROUTE carries a route.
  if (h->nlmsg_type != RTM_NEWROUTE) return;
  const auto* rtm = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(h));
  const auto tb = parseAttrs<RTA_MAX + 1>(h, sizeof(rtmsg));
  // RTA_TABLE holds the full 32-bit table id; the 8-bit rtm_table is used only when the attribute
  // is absent.
  const std::uint32_t table = u32Attr(tb[RTA_TABLE], rtm->rtm_table);
  // Keeps IPv4 unicast routes of the main table and skips cloned cache entries, so local,
  // broadcast and policy-table routes never appear.
  if (rtm->rtm_family != AF_INET || table != RT_TABLE_MAIN || rtm->rtm_type != RTN_UNICAST ||
      (rtm->rtm_flags & RTM_F_CLONED))
    return;
  // The fields shared by all next hops; emit copies them and adds the hop's own gateway and
  // interface.
  MibIpForwardRow row;
  row.dest = addrAttr(tb[RTA_DST]);
  row.mask = maskOf(rtm->rtm_dst_len);
  row.proto = windowsProto(rtm->rtm_protocol);
  row.metric1 = u32Attr(tb[RTA_PRIORITY]);
  row.metric2 = row.metric3 = row.metric4 = row.metric5 = kMetricUnused;
  auto emit = [&rows, &row](std::uint32_t gateway, std::uint32_t ifIndex) {
    MibIpForwardRow r = row;
    r.nextHop = gateway;
    r.ifIndex = ifIndex;
    // A gateway of 0 means the destination is on the link itself.
    r.type = gateway ? kRouteIndirect : kRouteDirect;
    rows.push_back(r);
  };
  // RTA_MULTIPATH packs one rtnexthop per hop, each followed by that hop's own attributes.
  if (tb[RTA_MULTIPATH]) {
    const auto* p = static_cast<const char*>(mnl_attr_get_payload(tb[RTA_MULTIPATH]));
    std::size_t left = mnl_attr_get_payload_len(tb[RTA_MULTIPATH]);
    while (left >= sizeof(rtnexthop)) {
      rtnexthop nh;
      // The header is copied out, so it is read without relying on the payload's alignment.
      std::memcpy(&nh, p, sizeof nh);
      // A length below the header size or past the remaining payload ends the walk, so a malformed
      // entry is never read beyond the attribute.
      if (nh.rtnh_len < sizeof nh || nh.rtnh_len > left) break;
      std::uint32_t gateway = 0;
      const auto* a = reinterpret_cast<const nlattr*>(p + RTNH_ALIGN(sizeof nh));
      // Bytes of attributes after the aligned header. Example: rtnh_len 16 with an 8-byte header
      // leaves 8 bytes, one RTA_GATEWAY of 4 header and 4 address bytes.
      int attrLen = static_cast<int>(nh.rtnh_len - RTNH_ALIGN(sizeof nh));
      for (; mnl_attr_ok(a, attrLen); a = mnl_attr_next(a)) {
        // mnl_attr_ok checks against the bytes still left, so each attribute's aligned size is
        // taken off before moving on.
        attrLen -= static_cast<int>(MNL_ALIGN(a->nla_len));
        if (mnl_attr_get_type(a) == RTA_GATEWAY) gateway = addrAttr(a);
      }
      emit(gateway, static_cast<std::uint32_t>(nh.rtnh_ifindex));
      // The aligned length can exceed what is left for the last hop; capping it keeps left from
      // wrapping below zero.
      const std::size_t step = std::min<std::size_t>(RTNH_ALIGN(nh.rtnh_len), left);
      p += step;
      left -= step;
    }
  } else {
    emit(addrAttr(tb[RTA_GATEWAY]), u32Attr(tb[RTA_OIF]));
  }
}

// Windows sorts by destination, then (we add) mask, then origin, policy and next hop; index and
// metric make the order total. Addresses compare in dotted order.
bool routeLess(const MibIpForwardRow& a, const MibIpForwardRow& b) {
  return std::make_tuple(ntohl(a.dest), ntohl(a.mask), a.proto, a.policy, ntohl(a.nextHop), a.ifIndex,
                         a.metric1) < std::make_tuple(ntohl(b.dest), ntohl(b.mask), b.proto, b.policy,
                                                      ntohl(b.nextHop), b.ifIndex, b.metric1);
}

// prefix must come from prefixLength and already be valid (0 to 32); h is a request header to
// which the route message is appended.
void fillRouteChange(nlmsghdr* h, const MibIpForwardRow& r, int prefix, bool add) {
  h->nlmsg_type = add ? RTM_NEWROUTE : RTM_DELROUTE;
  if (add) h->nlmsg_flags |= NLM_F_CREATE | NLM_F_EXCL;  // an existing route is refused, not replaced
  auto* rtm = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(h, sizeof(rtmsg)));
  rtm->rtm_family = AF_INET;
  rtm->rtm_dst_len = static_cast<unsigned char>(prefix);
  rtm->rtm_table = RT_TABLE_MAIN;
  if (add) {
    rtm->rtm_protocol = RTPROT_STATIC;
    // Without a gateway the destination is reached directly on the interface, hence link scope.
    rtm->rtm_scope = r.nextHop ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
    rtm->rtm_type = RTN_UNICAST;
  } else {
    // Any scope, type and origin: the route is named by destination, next hop and interface.
    rtm->rtm_scope = RT_SCOPE_NOWHERE;
  }
  // A default route (prefix 0) carries no RTA_DST; changeRoutes has already made sure dest is 0
  // then.
  if (prefix > 0) mnl_attr_put(h, RTA_DST, 4, &r.dest);
  if (r.nextHop) mnl_attr_put(h, RTA_GATEWAY, 4, &r.nextHop);
  if (r.ifIndex) mnl_attr_put_u32(h, RTA_OIF, r.ifIndex);
  // Only an added route gets a metric, so a delete does not name one.
  if (add) mnl_attr_put_u32(h, RTA_PRIORITY, r.metric1);
}

// --- links ------------------------------------------------------------------------------------

struct Link {
  // flags keeps the raw interface flags for getAdaptersInfo's loopback test; alias feeds descr.
  MibIfRow row;
  unsigned flags = 0;
  std::string alias;
};

// Maps the link's ARPHRD hardware type to the IANA type; every unlisted type becomes "other".
std::uint32_t windowsIfType(unsigned short arphrd) {
  switch (arphrd) {
    case ARPHRD_ETHER:
      return kIfEthernet;
    case ARPHRD_LOOPBACK:
      return kIfLoopback;
    case ARPHRD_PPP:
      return kIfPpp;
    case ARPHRD_NONE:
      return kIfVirtual;  // tun devices
    case ARPHRD_TUNNEL:
    case ARPHRD_IPGRE:
    case ARPHRD_SIT:
    case ARPHRD_TUNNEL6:
      return kIfTunnel;
    default:
      return kIfOther;
  }
}

// An interface that is administratively down is non-operational whatever its operstate.
// IF_OPER_UNKNOWN falls back on IFF_RUNNING.
std::uint32_t windowsOperStatus(unsigned flags, unsigned char operState) {
  if (!(flags & IFF_UP)) return kOperNonOperational;
  switch (operState) {
    case IF_OPER_UP:
      return kOperOperational;
    case IF_OPER_UNKNOWN:
      return (flags & IFF_RUNNING) ? kOperOperational : kOperDisconnected;
    case IF_OPER_DORMANT:
    case IF_OPER_TESTING:
      return kOperConnecting;
    default:
      return kOperDisconnected;
  }
}

// False for any message that is not a link, so callers keep only parsed rows.
bool parseLink(const nlmsghdr* h, Link& link) {
  if (h->nlmsg_type != RTM_NEWLINK) return false;
  const auto* ifi = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(h));
  const auto tb = parseAttrs<IFLA_MAX + 1>(h, sizeof(ifinfomsg));
  MibIfRow& r = link.row;
  link.flags = ifi->ifi_flags;
  r.index = static_cast<std::uint32_t>(ifi->ifi_index);
  if (tb[IFLA_IFNAME]) r.name = mnl_attr_get_str(tb[IFLA_IFNAME]);
  if (tb[IFLA_IFALIAS]) link.alias = mnl_attr_get_str(tb[IFLA_IFALIAS]);
  r.descr = link.alias.empty() ? r.name : link.alias;
  r.type = windowsIfType(ifi->ifi_type);
  r.mtu = u32Attr(tb[IFLA_MTU]);
  if (tb[IFLA_ADDRESS]) {
    const auto* p = static_cast<const std::uint8_t*>(mnl_attr_get_payload(tb[IFLA_ADDRESS]));
    // As many bytes as the kernel reports for the link's address.
    r.physAddr.assign(p, p + mnl_attr_get_payload_len(tb[IFLA_ADDRESS]));
  }
  r.adminStatus = (ifi->ifi_flags & IFF_UP) ? kAdminUp : kAdminDown;
  // A missing operstate counts as unknown, so IFF_RUNNING decides.
  const unsigned char operState =
      tb[IFLA_OPERSTATE] ? mnl_attr_get_u8(tb[IFLA_OPERSTATE]) : static_cast<unsigned char>(IF_OPER_UNKNOWN);
  r.operStatus = windowsOperStatus(ifi->ifi_flags, operState);
  // The interface row holds 32-bit counters: the low half of the kernel's 64-bit ones, so they
  // wrap as the Windows counters do.
  if (tb[IFLA_STATS64] &&
      mnl_attr_get_payload_len(tb[IFLA_STATS64]) >= offsetof(rtnl_link_stats64, rx_nohandler)) {
    // Fields past the received payload stay zero, as the copy takes at most what was sent.
    rtnl_link_stats64 s{};
    std::memcpy(&s, mnl_attr_get_payload(tb[IFLA_STATS64]),
                std::min<std::size_t>(sizeof s, mnl_attr_get_payload_len(tb[IFLA_STATS64])));
    r.inOctets = low32(s.rx_bytes);
    // Unicast is packets less multicast, clamped at 0 rather than wrapping: 100 packets with 30
    // multicast give 70 unicast and 30 non-unicast.
    r.inUcastPkts = low32(s.rx_packets >= s.multicast ? s.rx_packets - s.multicast : 0);
    r.inNUcastPkts = low32(s.multicast);
    r.inDiscards = low32(s.rx_dropped);
    r.inErrors = low32(s.rx_errors);
    r.inUnknownProtos = low32(s.rx_nohandler);
    r.outOctets = low32(s.tx_bytes);
    r.outUcastPkts = low32(s.tx_packets);
    r.outDiscards = low32(s.tx_dropped);
    r.outErrors = low32(s.tx_errors);
  } else if (tb[IFLA_STATS] && mnl_attr_get_payload_len(tb[IFLA_STATS]) >= sizeof(rtnl_link_stats)) {
    rtnl_link_stats s{};
    std::memcpy(&s, mnl_attr_get_payload(tb[IFLA_STATS]), sizeof s);
    r.inOctets = s.rx_bytes;
    r.inUcastPkts = s.rx_packets >= s.multicast ? s.rx_packets - s.multicast : 0;
    r.inNUcastPkts = s.multicast;
    r.inDiscards = s.rx_dropped;
    r.inErrors = s.rx_errors;
    r.outOctets = s.tx_bytes;
    r.outUcastPkts = s.tx_packets;
    r.outDiscards = s.tx_dropped;
    r.outErrors = s.tx_errors;
  }
  return true;
}

// --- addresses --------------------------------------------------------------------------------

struct Address {
  MibIpAddrRow row;
  bool permanent = true;
};

// False for anything but an IPv4 RTM_NEWADDR.
bool parseAddress(const nlmsghdr* h, Address& out) {
  if (h->nlmsg_type != RTM_NEWADDR) return false;
  const auto* ifa = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(h));
  if (ifa->ifa_family != AF_INET) return false;
  const auto tb = parseAttrs<IFA_MAX + 1>(h, sizeof(ifaddrmsg));
  // IFA_FLAGS holds all 32 flag bits; ifa_flags carries only the low 8.
  const std::uint32_t flags = u32Attr(tb[IFA_FLAGS], ifa->ifa_flags);
  MibIpAddrRow& r = out.row;
  // On a point-to-point link IFA_ADDRESS is the peer; our own address is IFA_LOCAL.
  r.addr = addrAttr(tb[IFA_LOCAL] ? tb[IFA_LOCAL] : tb[IFA_ADDRESS]);
  r.index = ifa->ifa_index;
  r.mask = maskOf(ifa->ifa_prefixlen);
  r.bcastAddr = addrAttr(tb[IFA_BROADCAST]);
  r.reasmSize = 65535;
  out.permanent = (flags & IFA_F_PERMANENT) != 0;
  // Example: a secondary address with a lifetime gives 0 | 4 = 4; a permanent primary address
  // gives 1.
  r.type = static_cast<std::uint16_t>(((flags & IFA_F_SECONDARY) ? 0 : kAddrPrimary) |
                                      (out.permanent ? 0 : kAddrDynamic));
  return true;
}

}  // namespace

// 0 maps to no error; any errno not listed becomes an invalid parameter.
std::uint32_t win32FromErrno(int error) {
  switch (error) {
    case 0:
      return kNoError;
    case EEXIST:
      return kErrorObjectAlreadyExists;
    case ESRCH:
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return kErrorNotFound;
    case EPERM:
    case EACCES:
      return kErrorAccessDenied;
    case ENOBUFS:
    case ENOMEM:
      return kErrorNotEnoughMemory;
    default:
      return kErrorInvalidParameter;
  }
}

int prefixLength(std::uint32_t mask) {
  const std::uint32_t m = ntohl(mask);
  const std::uint32_t inverse = ~m;
  if ((inverse & (inverse + 1)) != 0) return -1;  // ones must run from the top without a gap
  return __builtin_popcount(m);
}

// networkId_ is the inode number of the thread's network namespace, so it names that namespace;
// when stat fails it is left unset and only logged.
LinuxIpHelper::LinuxIpHelper() : socket_(std::make_unique<RtnlSocket>()) {
  // The namespace of the creating thread is the one its socket is bound to.
  struct stat st {};
  if (::stat("/proc/thread-self/ns/net", &st) == 0)
    networkId_ = std::to_string(static_cast<unsigned long long>(st.st_ino));
  else
    platformLog("cannot tell the network namespace: " + std::string(std::strerror(errno)));
}
LinuxIpHelper::~LinuxIpHelper() = default;

namespace {

// AF_UNSPEC asks for links of every family. The second callback empties what was gathered whenever
// the dump calls it.
int dumpLinks(RtnlSocket& socket, std::vector<Link>& links) {
  ifinfomsg req{};
  req.ifi_family = AF_UNSPEC;
  return socket.dump(
      RTM_GETLINK, &req, sizeof req,
      [&links](const nlmsghdr* h) {
        Link link;
        if (parseLink(h, link)) links.push_back(std::move(link));
      },
      [&links] { links.clear(); });
}

int dumpAddresses(RtnlSocket& socket, std::vector<Address>& addresses) {
  ifaddrmsg req{};
  req.ifa_family = AF_INET;
  return socket.dump(
      RTM_GETADDR, &req, sizeof req,
      [&addresses](const nlmsghdr* h) {
        Address a;
        if (parseAddress(h, a)) addresses.push_back(a);
      },
      [&addresses] { addresses.clear(); });
}

// Only the family is asked for; parseRoute drops all but main-table unicast routes.
int dumpRoutes(RtnlSocket& socket, std::vector<MibIpForwardRow>& rows) {
  rtmsg req{};
  req.rtm_family = AF_INET;
  return socket.dump(
      RTM_GETROUTE, &req, sizeof req, [&rows](const nlmsghdr* h) { parseRoute(h, rows); },
      [&rows] { rows.clear(); });
}

}  // namespace

// On a failed dump rows is left untouched. The stable sort by index keeps dump order for equal
// indexes.
std::uint32_t LinuxIpHelper::getIfTable(std::vector<MibIfRow>& rows, bool sorted) {
  std::lock_guard lock(mutex_);
  std::vector<Link> links;
  if (int e = dumpLinks(*socket_, links)) return win32FromErrno(e);
  std::vector<MibIfRow> out;
  out.reserve(links.size());
  for (auto& l : links) out.push_back(std::move(l.row));
  if (sorted)
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  rows = std::move(out);
  return kNoError;
}

// row.index names the link; the whole row is replaced on success. found stays true once any reply
// message parses, and a reply without a link gives kErrorNotFound.
std::uint32_t LinuxIpHelper::getIfEntry(MibIfRow& row) {
  std::lock_guard lock(mutex_);
  Link link;
  bool found = false;
  const int e = socket_->request(
      [&row](nlmsghdr* h) {
        h->nlmsg_type = RTM_GETLINK;
        auto* ifi = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(h, sizeof(ifinfomsg)));
        ifi->ifi_family = AF_UNSPEC;
        ifi->ifi_index = static_cast<int>(row.index);
      },
      [&](const nlmsghdr* h) { found = parseLink(h, link) || found; });
  if (e) return win32FromErrno(e);
  if (!found) return kErrorNotFound;
  row = std::move(link.row);
  return kNoError;
}

std::uint32_t LinuxIpHelper::getIpAddrTable(std::vector<MibIpAddrRow>& rows, bool sorted) {
  std::lock_guard lock(mutex_);
  std::vector<Address> addresses;
  if (int e = dumpAddresses(*socket_, addresses)) return win32FromErrno(e);
  std::vector<MibIpAddrRow> out;
  out.reserve(addresses.size());
  for (const auto& a : addresses) out.push_back(a.row);
  if (sorted)
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return ntohl(a.addr) < ntohl(b.addr); });
  rows = std::move(out);
  return kNoError;
}

std::uint32_t LinuxIpHelper::getIpForwardTable(std::vector<MibIpForwardRow>& rows, bool sorted) {
  std::lock_guard lock(mutex_);
  std::vector<MibIpForwardRow> out;
  if (int e = dumpRoutes(*socket_, out)) return win32FromErrno(e);
  if (sorted) std::stable_sort(out.begin(), out.end(), routeLess);
  rows = std::move(out);
  return kNoError;
}

// One result per input row, in input order. Rows with a bad mask are answered before the lock is
// taken; sent maps batch position k back to the row index.
std::vector<std::uint32_t> LinuxIpHelper::changeRoutes(std::span<const MibIpForwardRow> rows, bool add) {
  std::vector<std::uint32_t> results(rows.size(), kNoError);
  // Rows the kernel would refuse anyway are answered here and never sent.
  std::vector<std::size_t> sent;
  std::vector<int> prefixes;
  sent.reserve(rows.size());
  prefixes.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int prefix = prefixLength(rows[i].mask);
    if (prefix < 0 || (rows[i].dest & ~rows[i].mask) != 0) {
      results[i] = kErrorInvalidParameter;
      continue;
    }
    sent.push_back(i);
    prefixes.push_back(prefix);
  }
  std::lock_guard lock(mutex_);
  const std::vector<int> errors = socket_->batch(
      sent.size(), [&](std::size_t k, nlmsghdr* h) { fillRouteChange(h, rows[sent[k]], prefixes[k], add); });
  // errors[k] answers the k-th message sent, which is row sent[k].
  for (std::size_t k = 0; k < sent.size(); ++k) results[sent[k]] = win32FromErrno(errors[k]);
  return results;
}

std::uint32_t LinuxIpHelper::createIpForwardEntry(const MibIpForwardRow& row) {
  // A single row goes through the same path as a batch of one.
  return changeRoutes(std::span(&row, 1), true)[0];
}

std::uint32_t LinuxIpHelper::deleteIpForwardEntry(const MibIpForwardRow& row) {
  return changeRoutes(std::span(&row, 1), false)[0];
}

std::vector<std::uint32_t> LinuxIpHelper::createIpForwardEntries(std::span<const MibIpForwardRow> rows) {
  return changeRoutes(rows, true);
}

std::vector<std::uint32_t> LinuxIpHelper::deleteIpForwardEntries(std::span<const MibIpForwardRow> rows) {
  return changeRoutes(rows, false);
}

// All three dumps run under one lock; the joining runs after it is released. If any dump fails,
// its code is returned and adapters is left untouched.
std::uint32_t LinuxIpHelper::getAdaptersInfo(std::vector<AdapterRecord>& adapters) {
  std::vector<Link> links;
  std::vector<Address> addresses;
  std::vector<MibIpForwardRow> routes;
  {
    std::lock_guard lock(mutex_);
    int e = dumpLinks(*socket_, links);
    if (!e) e = dumpAddresses(*socket_, addresses);
    if (!e) e = dumpRoutes(*socket_, routes);
    if (e) return win32FromErrno(e);
  }
  // Sorting first makes the gateway order stable: among equal ranks, gateways follow routeLess.
  std::stable_sort(routes.begin(), routes.end(), routeLess);
  std::vector<AdapterRecord> out;
  for (const auto& link : links) {
    if (link.flags & IFF_LOOPBACK) continue;  // the adapter list has no loopback
    AdapterRecord a;
    a.index = link.row.index;
    // The adapter name comes from emulated::adapterGuidFor, called with the link's name.
    a.adapterName = emulated::adapterGuidFor(link.row.name);
    a.description = link.row.descr;
    a.hardwareAddress = link.row.physAddr;
    for (const auto& addr : addresses) {
      if (addr.row.index != a.index) continue;
      a.ipAddresses.push_back({dotted(addr.row.addr), dotted(addr.row.mask)});
      // One address that is not permanent is enough to mark the adapter as using DHCP.
      a.dhcpEnabled = a.dhcpEnabled || !addr.permanent;  // a lease has a lifetime
    }
    // The adapter's gateway: the next hops of its default routes; else of the half-default
    // routes a VPN client installs in their place (0.0.0.0/1, 128.0.0.0/1); else of any other
    // route through it (a tunnel's pushed routes). None: an empty list.
    int best = 3;
    for (const auto& r : routes) {
      if (r.ifIndex != a.index || r.nextHop == 0) continue;
      const int rank = r.mask == 0 ? 0 : r.mask == maskOf(1) ? 1 : 2;
      if (rank > best) continue;
      if (rank < best) a.gateways.clear();
      best = rank;
      AdapterAddress gw{dotted(r.nextHop), ""};
      if (std::none_of(a.gateways.begin(), a.gateways.end(),
                       [&](const auto& g) { return g.address == gw.address; }))
        a.gateways.push_back(gw);
    }
    if (a.ipAddresses.empty()) a.ipAddresses.push_back({"0.0.0.0", "0.0.0.0"});
    out.push_back(std::move(a));
  }
  // When every link is a loopback (or there is none), the answer is kErrorNoData and adapters is
  // left untouched.
  if (out.empty()) return kErrorNoData;
  adapters = std::move(out);
  return kNoError;
}

}  // namespace vesk::platform
