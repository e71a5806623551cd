// The phonebook entry writer: the bytes of the entry, other content kept, refused writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/Phonebook.h"
#include "support/TestSupport.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using common::PhonebookWriteError;
using common::WritePhonebookEntry;
using test::cp936;
using test::readFile;
using test::TempDir;
using test::writeFile;

// The lines of a fresh PPTP entry after its header (UTF-8), in file order.
std::vector<std::string> pptpLines(bool remoteGateway) {
  // The expected keys are kept as UTF-8 lines split by LF; fileBytes later turns them into CR LF
  // and the code-page bytes. Their order matters because EntryBytes compares whole files byte for
  // byte.
  const char* text =
      "Encoding=1\nType=2\nAutoLogon=0\nUseRasCredentials=1\nDialParamsUID=1352282\n"
      "Guid=B509439924334544B1466DA802B14041\nBaseProtocol=1\nVpnStrategy=1\nExcludedProtocols=3\n"
      "LcpExtensions=1\nDataEncryption=8\nSwCompression=1\nNegotiateMultilinkAlways=0\nSkipNwcWarning=0\n"
      "SkipDownLevelDialog=0\nSkipDoubleDialDialog=0\nDialMode=1\nDialPercent=75\nDialSeconds=120\n"
      "HangUpPercent=10\nHangUpSeconds=120\nOverridePref=15\nRedialAttempts=3\nRedialSeconds=60\n"
      "IdleDisconnectSeconds=0\nRedialOnLinkFailure=0\nCallbackMode=0\nCustomDialDll=\nCustomDialFunc=\n"
      "CustomRasDialDll=\nAuthenticateServer=0\nShareMsFilePrint=0\nBindMsNetClient=0\nSharedPhoneNumbers=0\n"
      "GlobalDeviceSettings=0\nPrerequisiteEntry=\nPrerequisitePbk=\nPreferredPort=VPN4-0\n"
      "PreferredDevice=WAN 微型端口 (PPTP)\nPreferredBps=0\nPreferredHwFlow=0\nPreferredProtocol=0\n"
      "PreferredCompression=0\nPreferredSpeaker=0\nPreferredMdmProtocol=0\nPreviewUserPw=0\nPreviewDomain=0\n"
      "PreviewPhoneNumber=0\nShowDialingProgress=0\nShowMonitorIconInTaskBar=0\nCustomAuthKey=-1\n"
      "AuthRestrictions=888\nTypicalAuth=1\nIpPrioritizeRemote=0\nIpHeaderCompression=0\nIpAddress=0.0.0.0\n"
      "IpDnsAddress=0.0.0.0\nIpDns2Address=0.0.0.0\nIpWinsAddress=0.0.0.0\nIpWins2Address=0.0.0.0\nIpAssign="
      "1\n"
      "IpNameAssign=1\nIpFrameSize=1006\nIpDnsFlags=0\nIpNBTFlags=0\nTcpWindowSize=0\nUseFlags=1\nIpSecFlags="
      "0\n"
      "IpDnsSuffix=\nNETCOMPONENTS=\nms_server=0\nms_msclient=0\nMEDIA=rastapi\nPort=VPN4-0\nDevice=vpn\n"
      "PhoneNumber=\nAreaCode=\nCountryCode=86\nCountryID=86\nUseDialingRules=0\nComment=\n"
      "LastSelectedPhone=0\nPromoteAlternates=0\nTryNextAlternateOnFail=1\n";
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops each '\n', and the final newline adds no empty line, so the vector holds only
  // the keys. With remoteGateway set, only the IpPrioritizeRemote line changes, from 0 to 1.
  for (std::string line; std::getline(in, line);)
    lines.push_back(remoteGateway && line == "IpPrioritizeRemote=0" ? "IpPrioritizeRemote=1" : line);
  return lines;
}

// Builds the L2TP entry from the PPTP one by swapping four whole lines. Every other line carries
// through unchanged, including the remote-gateway flip.
std::vector<std::string> l2tpLines(bool remoteGateway) {
  std::vector<std::string> lines = pptpLines(remoteGateway);
  const std::pair<const char*, const char*> l2tp[] = {
      {"VpnStrategy=1", "VpnStrategy=3"},
      {"PreferredPort=VPN4-0", "PreferredPort=VPN5-0"},
      {"PreferredDevice=WAN 微型端口 (PPTP)", "PreferredDevice=WAN 微型端口 (L2TP)"},
      {"Port=VPN4-0", "Port=VPN5-0"},
  };
  // Lines are compared whole with ==, so the "Port=VPN4-0" rule cannot touch
  // "PreferredPort=VPN4-0", which only contains it as a substring.
  for (auto& line : lines)
    for (const auto& [from, to] : l2tp)
      if (line == from) line = to;
  return lines;
}

// File bytes: code page 936 (spelled out, not through the converter under test), CR LF.
std::string fileBytes(const std::vector<std::string>& lines) {
  std::string out;
  // Every line gets CR LF, including the last one, so the expected file ends with a line break.
  for (const auto& line : lines) out += line + "\r\n";
  const std::string device = "微型端口";
  const std::string gbk = "\xCE\xA2\xD0\xCD\xB6\xCB\xBF\xDA";
  // Each UTF-8 occurrence of the device word is swapped in place for the fixed bytes. The search
  // resumes at the replaced spot, so the loop ends once no UTF-8 spelling is left.
  for (auto at = out.find(device); at != std::string::npos; at = out.find(device, at))
    out.replace(at, device.size(), gbk);
  return out;
}

// Puts the section header first. The header is not counted among the 84 lines of pptpLines.
std::vector<std::string> withHeader(std::vector<std::string> lines) {
  lines.insert(lines.begin(), "[ZORADAD]");
  return lines;
}

// Checks the expected table itself, so a line lost or added in pptpLines shows up here before any
// byte comparison fails.
TEST(Phonebook, AFreshEntryHoldsEightyFourLinesAfterItsHeader) {
  ASSERT_EQ(pptpLines(false).size(), 84u);
}

TEST(Phonebook, EntryBytes) {
  struct Write {
    const char* linkMode;
    bool remoteGateway;
  };
  struct Case {
    const char* name;
    std::vector<Write> writes;
    std::vector<std::string> expected;
  };
  // The link mode is compared by exact spelling: only "PPTP" gives the PPTP values, so lower-case
  // "pptp" gets the L2TP ones. A second write updates the same section rather than adding one. Its
  // remoteGateway=true also wins, which the expected l2tpLines(true) shows.
  const std::vector<Case> cases = {
      {"PPTP", {{"PPTP", false}}, withHeader(pptpLines(false))},
      {"L2TP", {{"L2TP", false}}, withHeader(l2tpLines(false))},
      {"lower-case pptp takes the L2TP values", {{"pptp", false}}, withHeader(l2tpLines(false))},
      {"remote gateway", {{"PPTP", true}}, withHeader(pptpLines(true))},
      {"PPTP then L2TP: one section, L2TP values",
       {{"PPTP", false}, {"L2TP", true}},
       withHeader(l2tpLines(true))},
      {"a repeated write changes nothing", {{"L2TP", false}, {"L2TP", false}}, withHeader(l2tpLines(false))},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh directory, so pb.dat does not exist before the first write of that
    // case.
    TempDir dir;
    const std::string path = dir.file("pb.dat");
    for (const auto& w : c.writes) WritePhonebookEntry(w.linkMode, path, w.remoteGateway, cp936());
    EXPECT_EQ(readFile(path), fileBytes(c.expected)) << c.name;
  }
}

TEST(Phonebook, OtherSectionsAndKeysStayAndExistingLinesAreUpdatedInPlace) {
  TempDir dir;
  const std::string path = dir.file("pb.dat");
  // The seed goes through the converter, while the expected side spells its bytes out by hand. The
  // seed has a lower-case section name, a lower-case key, an extra key and a blank line before the
  // next section.
  writeFile(path,
            cp936().toAnsi(
                "[Other]\r\nA=1\r\n\r\n[zoradad]\r\nvpnstrategy=9\r\nExtra=x\r\n\r\n[Last]\r\nB=中\r\n"));
  WritePhonebookEntry("PPTP", path, false, cp936());

  // The section is matched without case and keeps its spelling. The existing vpnstrategy line is
  // updated in place under its own name. The missing keys are added after Extra in table order,
  // with VpnStrategy left out because it already exists. The blank line and [Last] stay after
  // them.
  std::vector<std::string> expected = {"[Other]", "A=1", "", "[zoradad]", "vpnstrategy=1", "Extra=x"};
  for (const auto& line : pptpLines(false))
    if (line != "VpnStrategy=1") expected.push_back(line);
  for (const char* line : {"", "[Last]", "B=中"}) expected.emplace_back(line);
  std::string bytes = fileBytes(expected);
  const std::string zhong = "中";
  // fileBytes only converts the device word, so the single "中" (in B=中) is replaced here by its
  // fixed two bytes.
  bytes.replace(bytes.find(zhong), zhong.size(), "\xD6\xD0");
  EXPECT_EQ(readFile(path), bytes);
}

TEST(Phonebook, ARefusedWriteRaisesTheTypedError) {
  struct Case {
    const char* name;
    bool readOnlyFile;  // else: the directory does not exist
  };
  const Case cases[] = {{"read-only file", true}, {"missing directory", false}};
  for (const auto& c : cases) {
    TempDir dir;
    // The "missing" subdirectory is never created, so the write cannot open the file.
    const std::string path = c.readOnlyFile ? dir.file("pb.dat") : dir.file("missing/pb.dat");
    const std::string before = "[Other]\r\nA=1\r\n";
    if (c.readOnlyFile) {
      writeFile(path, before);
      // Replaces all permission bits with read-only for owner, group and others.
      fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                      fs::perm_options::replace);
    }
    try {
      WritePhonebookEntry("PPTP", path, false, cp936());
      // Reached only when no exception was thrown. The checks below still run for this case.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const PhonebookWriteError& e) {
      // The message is exactly "Unable to write to " followed by the path as passed in.
      EXPECT_EQ(std::string(e.what()), "Unable to write to " + path) << c.name;
      EXPECT_EQ(e.path(), path) << c.name;
    }
    // A refused write must leave the old bytes untouched, or create no file at all.
    if (c.readOnlyFile)
      EXPECT_EQ(readFile(path), before) << c.name;
    else
      EXPECT_FALSE(fs::exists(path)) << c.name;
  }
}

}  // namespace
}  // namespace vesk
