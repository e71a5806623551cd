/*
 * Maps numeric error codes to user-facing texts for the emulated dial-up service. Both lookups use
 * a static table built on the first call. Every text they return ends in " (emulated dial-up
 * service)".
 */
#include "os/emulated/RasErrors.h"

#include <map>

namespace vesk::platform::emulated {

std::optional<std::string> rasErrorText(std::uint32_t code) {
  // The table is keyed by code; a code inside 600–999 with no entry here falls to the general text
  // below.
  static const std::map<std::uint32_t, const char*> kTexts = {
      {600, "An operation is still pending."},
      {601, "The connection handle is not valid."},
      {602, "The port is already open."},
      {603, "The caller's buffer is too small."},
      {604, "Wrong information was specified."},
      {608, "The device does not exist."},
      {615, "The port was not found."},
      {617, "The connection is already being closed."},
      {619, "The connection to the VPN server could not be completed, so its port was closed."},
      {621, "The phonebook file cannot be opened."},
      {622, "The phonebook file cannot be loaded."},
      {623, "The phonebook entry for this connection was not found."},
      {624, "The phonebook file cannot be written."},
      {625, "The phonebook holds invalid data."},
      {628, "The connection was closed."},
      {629, "The connection was closed by the remote computer."},
      {631, "The connection was closed by the user."},
      {633, "The network device for this connection is in use or cannot be set up."},
      {638, "The request timed out."},
      {651, "The network device reported an error."},
      {668, "The connection was dropped."},
      {678, "The remote computer did not answer."},
      {691,
       "Access was denied: the remote access server did not accept the user name and password, or "
       "the account has expired."},
      {718, "The remote computer did not answer in time."},
      {720, "No IP address could be negotiated for the connection."},
      {730, "The connection has not finished its network set-up yet."},
      {734, "The link control protocol was ended."},
      {789,
       "The L2TP connection attempt failed: the security layer could not complete its first "
       "negotiation with the remote computer."},
      {800,
       "The VPN connection could not be made: the VPN server cannot be reached or refuses the "
       "connection."},
      {807, "The network connection between this computer and the VPN server was interrupted."},
      {868, "The address of the remote access server could not be resolved."},
  };
  // A code outside 600–999 gets nothing here, so 87 gets nullopt and takes its text from
  // systemErrorText() instead.
  if (code < 600 || code > 999) return std::nullopt;
  auto it = kTexts.find(code);
  // A code in range without an entry still gets a text that names it: 650 gives "Remote access
  // error 650. (emulated dial-up service)".
  std::string text = it != kTexts.end() ? it->second : "Remote access error " + std::to_string(code) + ".";
  return text + " (emulated dial-up service)";
}

std::optional<std::string> systemErrorText(std::uint32_t code) {
  static const std::map<std::uint32_t, const char*> kTexts = {
      {0, "The operation completed successfully."},
      {6, "The handle is invalid."},
      {8, "Not enough memory is available to process this command."},
      {87, "The parameter is incorrect."},
      {1157, "One of the library files needed to run this program cannot be found."},
  };
  auto it = kTexts.find(code);
  // Unlike rasErrorText(), this has no general fallback, so any code not listed gives nullopt and
  // the caller can tell that no text exists.
  if (it == kTexts.end()) return std::nullopt;
  // Code 0 also has a text, so a success code yields "The operation completed successfully.
  // (emulated dial-up service)".
  return std::string(it->second) + " (emulated dial-up service)";
}

}  // namespace vesk::platform::emulated
