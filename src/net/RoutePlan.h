#pragma once
// The route plan of the acceleration modes: the route file, and the routes a mode adds after a
// connect (changeRoutetable) and deletes again (RecoveryRoutetable). The main window calls these
// with its own state (mode, method, gateway, interface, metric).
//
// Route file: text (code page 936, or UTF-16 / UTF-8 with byte-order mark; CR LF, LF or CR). A
// section "[加速模式]" maps each mode label to its method; a section "[<label>]" lists the
// mode's networks as "destination=mask" lines. A mode's list is what follows the first exact
// occurrence of its header up to the next "[" anywhere in the text. A missing or unreadable file
// reads as empty text, so it gives an empty list and no method.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/Netproc.h"

namespace vesk::platform {
class CodePage;
}
namespace vesk::ui {
class MessageLoop;
}

namespace vesk::net {

class RouteJournal;

constexpr const char* kModeSection = "加速模式";
constexpr const char* kAllToRemoteGW = "AllToRemoteGW";
constexpr const char* kMeToLocalGW = "MeToLocalGW";
constexpr const char* kMeToRemoteGW = "MeToRemoteGW";

// Routes handed to the IP helper between two pumps of the message loop: large enough that a
// list of thousands costs a few dozen round trips, small enough that the window never waits
// long for its turn.
constexpr std::size_t kRouteBatch = 256;

// The whole file as UTF-8 text; empty when it is missing or unreadable.
std::string ReadRouteFileText(const platform::CodePage& codePage, const std::string& path);
// The lines of the mode's list (see above). Without the header: the lines before the first "[".
std::vector<std::string> SelectRouteList(std::string_view text, std::string_view accelMode);
// Lines that are not empty after trimming and hold a "=": destination before the first "=",
// mask after it, neither trimmed. The results point into lines.
std::vector<RouteDest> ParseRouteLines(const std::vector<std::string>& lines);
// The method of the mode in section "加速模式" (profile-file rules); empty when missing.
std::string ReadRouteMethod(const platform::CodePage& codePage, const std::string& path,
                            const std::string& accelMode);

struct RoutePlanResult {
  std::size_t lines = 0;    // route lines of the list
  std::size_t skipped = 0;  // destination or mask not a dotted quad: never sent
  std::size_t refused = 0;  // sent, and refused by the IP helper (an existing route, ...)
  std::size_t batches = 0;  // pumps of the message loop
};

// Adds the mode's routes via routeGateway on routeIfIndex; routeMetric becomes GetIfMetric of
// routeIfIndex first (also for an empty list). "AllToRemoteGW": nothing at all, the file unread.
// With a journal, the routes are noted there before the first one is added.
RoutePlanResult changeRoutetable(platform::IpHelper& ip, ui::MessageLoop& loop,
                                 const platform::CodePage& codePage, const std::string& routePath,
                                 const std::string& accelMode, const std::string& routeMethod,
                                 const std::string& routeGateway, std::uint32_t routeIfIndex,
                                 std::uint32_t& routeMetric, RouteJournal* journal = nullptr);
// Deletes the routes of the mode's list via routeGateway on routeIfIndex (whatever their metric).
// With a journal, they are taken out of it afterwards.
RoutePlanResult RecoveryRoutetable(platform::IpHelper& ip, ui::MessageLoop& loop,
                                   const platform::CodePage& codePage, const std::string& routePath,
                                   const std::string& accelMode, const std::string& routeMethod,
                                   const std::string& routeGateway, std::uint32_t routeIfIndex,
                                   RouteJournal* journal = nullptr);

}  // namespace vesk::net
