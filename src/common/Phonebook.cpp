/*
 * Writes the dial-up phonebook entry by walking a fixed key table in order and storing each key
 * through one ProfileFile, one write per key. Each row holds a PPTP value and an optional L2TP
 * override. The single row with no PPTP value takes the caller's gateway flag instead. Because
 * ProfileFile matches keys without regard to case, the later "DEVICE" row rewrites the value of
 * the "Device" line written just before it, so that line ends up holding "vpn" under the spelling
 * "Device".
 */
#include "common/Phonebook.h"

#include <iterator>

#include "common/ProfileFile.h"

namespace vesk::common {

namespace {

// One key of the entry: its value for PPTP and for L2TP (nullptr: the same as for PPTP).
struct EntryKey {
  const char* key;
  // Null only for the IpPrioritizeRemote row; the loop tests this field to find that row and uses
  // useRemoteGateway instead.
  const char* pptp;
  // Null means L2TP reuses the PPTP value; for example VpnStrategy gives "1" for PPTP and "3" for
  // any other link mode.
  const char* l2tp = nullptr;
};

constexpr const char* kIpPrioritizeRemote = "IpPrioritizeRemote";  // value from the caller

// In write order. "DEVICE" matches the "Device" line written just before it.
constexpr EntryKey kEntryKeys[] = {
    {"Encoding", "1"},
    {"Type", "2"},
    {"AutoLogon", "0"},
    {"UseRasCredentials", "1"},
    {"DialParamsUID", "1352282"},
    {"Guid", "B509439924334544B1466DA802B14041"},
    {"BaseProtocol", "1"},
    {"VpnStrategy", "1", "3"},
    {"ExcludedProtocols", "3"},
    {"LcpExtensions", "1"},
    {"DataEncryption", "8"},
    {"SwCompression", "1"},
    {"NegotiateMultilinkAlways", "0"},
    {"SkipNwcWarning", "0"},
    {"SkipDownLevelDialog", "0"},
    {"SkipDoubleDialDialog", "0"},
    {"DialMode", "1"},
    {"DialPercent", "75"},
    {"DialSeconds", "120"},
    {"HangUpPercent", "10"},
    {"HangUpSeconds", "120"},
    {"OverridePref", "15"},
    {"RedialAttempts", "3"},
    {"RedialSeconds", "60"},
    {"IdleDisconnectSeconds", "0"},
    {"RedialOnLinkFailure", "0"},
    {"CallbackMode", "0"},
    {"CustomDialDll", ""},
    {"CustomDialFunc", ""},
    {"CustomRasDialDll", ""},
    {"AuthenticateServer", "0"},
    {"ShareMsFilePrint", "0"},
    {"BindMsNetClient", "0"},
    {"SharedPhoneNumbers", "0"},
    {"GlobalDeviceSettings", "0"},
    {"PrerequisiteEntry", ""},
    {"PrerequisitePbk", ""},
    {"PreferredPort", "VPN4-0", "VPN5-0"},
    {"PreferredDevice", "WAN 微型端口 (PPTP)", "WAN 微型端口 (L2TP)"},
    {"PreferredBps", "0"},
    {"PreferredHwFlow", "0"},
    {"PreferredProtocol", "0"},
    {"PreferredCompression", "0"},
    {"PreferredSpeaker", "0"},
    {"PreferredMdmProtocol", "0"},
    {"PreviewUserPw", "0"},
    {"PreviewDomain", "0"},
    {"PreviewPhoneNumber", "0"},
    {"ShowDialingProgress", "0"},
    {"ShowMonitorIconInTaskBar", "0"},
    {"CustomAuthKey", "-1"},
    {"AuthRestrictions", "888"},
    {"TypicalAuth", "1"},
    {kIpPrioritizeRemote, nullptr},
    {"IpHeaderCompression", "0"},
    {"IpAddress", "0.0.0.0"},
    {"IpDnsAddress", "0.0.0.0"},
    {"IpDns2Address", "0.0.0.0"},
    {"IpWinsAddress", "0.0.0.0"},
    {"IpWins2Address", "0.0.0.0"},
    {"IpAssign", "1"},
    {"IpNameAssign", "1"},
    {"IpFrameSize", "1006"},
    {"IpDnsFlags", "0"},
    {"IpNBTFlags", "0"},
    {"TcpWindowSize", "0"},
    {"UseFlags", "1"},
    {"IpSecFlags", "0"},
    {"IpDnsSuffix", ""},
    {"NETCOMPONENTS", ""},
    {"ms_server", "0"},
    {"ms_msclient", "0"},
    {"MEDIA", "rastapi"},
    {"Port", "VPN4-0", "VPN5-0"},
    {"Device", "WAN 微型端口 (PPTP)", "WAN 微型端口 (L2TP)"},
    {"DEVICE", "vpn"},
    {"PhoneNumber", ""},
    {"AreaCode", ""},
    {"CountryCode", "86"},
    {"CountryID", "86"},
    {"UseDialingRules", "0"},
    {"Comment", ""},
    {"LastSelectedPhone", "0"},
    {"PromoteAlternates", "0"},
    {"TryNextAlternateOnFail", "1"},
};
// Ties the table to the 85 keys the header promises, so adding or removing a row also means
// changing this count.
static_assert(std::size(kEntryKeys) == 85);

}  // namespace

void WritePhonebookEntry(const std::string& linkMode, const std::string& path, bool useRemoteGateway,
                         const platform::CodePage& codePage) {
  // An exact, case-sensitive match, so "pptp" or "L2TP" both select the L2TP values.
  const bool pptp = linkMode == "PPTP";
  // One object serves all 85 writes, so the file is parsed once and is read again only if its
  // stamp on disk changes between writes.
  ProfileFile file(path, codePage);
  for (const EntryKey& k : kEntryKeys) {
    std::string value;
    if (k.pptp == nullptr)  // IpPrioritizeRemote
      value = useRemoteGateway ? "1" : "0";
    else
      value = (pptp || k.l2tp == nullptr) ? k.pptp : k.l2tp;
    // Each key reaches the disk on its own, so a refusal leaves the keys before it in place.
    if (!file.writeString(kPhonebookEntry, k.key, value)) throw PhonebookWriteError(path);
  }
}

}  // namespace vesk::common
