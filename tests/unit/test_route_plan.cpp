// The route plan over an in-memory IP helper: the route file reader, the list selection, the
// rows handed to the IP helper, and the address texts of Netproc.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "net/Netproc.h"
#include "net/RoutePlan.h"
#include "os/linux/IconvCodePage.h"
#include "support/MemoryNetwork.h"
#include "support/TestSupport.h"
#include "ui/Loops.h"

namespace vesk::net {
namespace {

using platform::MibIpForwardRow;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The two mode names used as section headers and keys in the route files below.
const std::string kOverseas = "海外加速";
const std::string kGlobal = "全部加速";

// The machine has the two interfaces the tests route through (9 and 11), no routes.
test::MemoryNetwork twoInterfaces() {
  test::MemoryNetwork n;
  n.addIface(9, "eth0");
  n.addIface(11, "eth1");
  return n;
}

// Counts decodings, so a test can tell whether the route file was read at all.
class CountingCodePage : public platform::IconvCodePage {
 public:
  // Each decoding is counted. A count of zero proves the route file was never read.
  std::string fromAnsi(std::string_view ansi) const override {
    ++decodes;
    return IconvCodePage::fromAnsi(ansi);
  }
  // Mutable because fromAnsi is const; atomic so the counter can be bumped from any thread that
  // decodes.
  mutable std::atomic<int> decodes{0};
};

// Renders rows as dest/mask text so lists can be compared with readable literals.
std::vector<std::string> pairsOf(const std::vector<MibIpForwardRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(IpToStr(r.dest) + "/" + IpToStr(r.mask));
  return out;
}

class RoutePlan : public ::testing::Test {
 protected:
  enum class Encoding { Ansi, Utf16le };
  // Writes text (UTF-8, LF line ends) as the route file with the given encoding and line end.
  void writeRouteFile(std::string text, Encoding enc = Encoding::Ansi, const std::string& eol = "\r\n") {
    std::string withEol;
    // Each LF in the text becomes the chosen line end, so one literal can produce CRLF, LF or
    // lone-CR files.
    for (char c : text) withEol += c == '\n' ? eol : std::string(1, c);
    // The UTF-16LE variant is prefixed with the FF FE byte-order mark. The ANSI one goes through
    // the same code page the plan decodes with.
    test::writeFile(path_, enc == Encoding::Ansi ? codePage_.toAnsi(withEol)
                                                 : "\xFF\xFE" + platform::utf8ToUtf16le(withEol));
  }
  RoutePlanResult change(const std::string& method, std::uint32_t ifIndex = 9,
                         const std::string& mode = kOverseas) {
    // Routes via 198.18.0.1. metric_ is passed by reference, and tests read it afterwards to see
    // which metric was looked up.
    return changeRoutetable(ip_, loop_, codePage_, path_, mode, method, "198.18.0.1", ifIndex, metric_);
  }
  RoutePlanResult recover(const std::string& method, const std::string& mode = kOverseas) {
    // Recovery always works on interface 9.
    return RecoveryRoutetable(ip_, loop_, codePage_, path_, mode, method, "198.18.0.1", 9);
  }

  test::TempDir dir_;
  std::string path_ = dir_.file("veskrt");
  CountingCodePage codePage_;
  test::MemoryNetwork ip_ = twoInterfaces();
  ui::VirtualLoop loop_;
  // A value no lookup produces. AllToRemoteGW must leave it at 42.
  std::uint32_t metric_ = 42;
};

// InetAddr accepts the short and radix forms, so "1.2.3" puts 3 in the low 16 bits, giving
// 1.2.0.3. "010" is octal 8. IsDottedQuad accepts only four decimal parts.
TEST(RoutePlanNetproc, AddressTexts) {
  struct Case {
    const char* text;
    const char* value;  // IpToStr of InetAddr; nullptr: not an address
    bool dottedQuad;
  };
  const Case cases[] = {
      {"10.1.2.3", "10.1.2.3", true},
      {"0.0.0.0", "0.0.0.0", true},
      {"255.255.255.255", "255.255.255.255", true},
      {"1.0.1.0  ", "1.0.1.0", true},  // blanks may end the text
      {" 1.0.1.0", nullptr, false},    // but not start it
      {"1.2.3", "1.2.0.3", false},     // the short forms of inet_addr
      {"0x7f.1", "127.0.0.1", false},
      {"010.0.0.1", "8.0.0.1", false},  // octal
      {"256.0.0.1", nullptr, false},
      {"1.2.3.4.5", nullptr, false},
      {"1..2.3", nullptr, false},
      {"1.2.3.4x", nullptr, false},
      {"", nullptr, false},
      {"; comment", nullptr, false},
  };
  for (const auto& c : cases) {
    const std::uint32_t v = InetAddr(c.text);
    if (c.value)
      EXPECT_EQ(IpToStr(v), c.value) << '"' << c.text << '"';
    else
      EXPECT_EQ(v, kInaddrNone) << '"' << c.text << '"';
    EXPECT_EQ(IsDottedQuad(c.text), c.dottedQuad) << '"' << c.text << '"';
  }
}

TEST_F(RoutePlan, ReadsTheModeSectionInEveryEncodingAndLineEnd) {
  const std::string text =
      "[加速模式]\n全部加速=AllToRemoteGW\n海外加速=MeToLocalGW\n"
      "[海外加速]\n"
      "; overseas networks, generated\n"
      "\n"
      "1.0.1.0=255.255.255.0\n"
      "   \n"
      " 1.0.2.0=255.255.254.0\n"  // leading blank kept: not a dotted quad, left out
      "# via=gateway\n"           // a comment holding "=": no address, left out
      "1.0.8.0 =255.255.248.0\n"  // blanks at the end of a part are fine
      "2.0.0.0=255.0.0.0";        // the last section runs to the end of the text
  struct Variant {
    Encoding enc;
    const char* eol;
  };
  for (const Variant v : {Variant{Encoding::Ansi, "\r\n"}, Variant{Encoding::Ansi, "\n"},
                          Variant{Encoding::Utf16le, "\r\n"}, Variant{Encoding::Utf16le, "\r"}}) {
    SCOPED_TRACE(::testing::Message() << (v.enc == Encoding::Ansi ? "ansi" : "utf16") << " eol "
                                      << (v.eol[0] == '\n' ? "LF"
                                          : v.eol[1]       ? "CRLF"
                                                           : "CR"));
    writeRouteFile(text, v.enc, v.eol);
    // A fresh network for each variant, so created holds only this pass's rows.
    ip_ = twoInterfaces();
    const auto r = change(kMeToLocalGW);
    EXPECT_THAT(pairsOf(ip_.created),
                ElementsAre("1.0.1.0/255.255.255.0", "1.0.8.0/255.255.248.0", "2.0.0.0/255.0.0.0"));
    EXPECT_EQ(r.lines, 5u);
    EXPECT_EQ(r.skipped, 2u);
    EXPECT_EQ(ReadRouteMethod(codePage_, path_, kOverseas), kMeToLocalGW);
  }
}

TEST_F(RoutePlan, SelectsTheListByExactHeaderUpToTheNextBracket) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> routes;
  };
  const Case cases[] = {
      {"followed by another section",
       "[海外加速]\n1.0.0.0=255.0.0.0\n[其他]\n3.0.0.0=255.0.0.0\n",
       {"1.0.0.0/255.0.0.0"}},
      {"a later section",
       "[其他]\n3.0.0.0=255.0.0.0\n[海外加速]\n4.0.0.0=255.0.0.0\n",
       {"4.0.0.0/255.0.0.0"}},
      {"the first of two headers",
       "[海外加速]\n5.0.0.0=255.0.0.0\n[海外加速]\n6.0.0.0=255.0.0.0\n",
       {"5.0.0.0/255.0.0.0"}},
      {"header missing", "[加速模式]\n海外加速=MeToRemoteGW\n[全部加速]\n7.0.0.0=255.0.0.0\n", {}},
      {"header spelled otherwise", "[ 海外加速 ]\n7.0.0.0=255.0.0.0\n", {}},
      // Without its header the list is whatever precedes the first section.
      {"header missing, lines before any section",
       "8.0.0.0=255.0.0.0\n[全部加速]\n9.0.0.0=255.0.0.0\n",
       {"8.0.0.0/255.0.0.0"}},
      {"empty file", "", {}},
  };
  // Each case also recovers. The deleted rows must equal the added ones, so both directions select
  // the same list.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeRouteFile(c.text);
    ip_ = twoInterfaces();
    change(kMeToRemoteGW);
    EXPECT_THAT(pairsOf(ip_.created), ElementsAreArray(c.routes));
    recover(kMeToRemoteGW);
    EXPECT_THAT(pairsOf(ip_.deleted), ElementsAreArray(c.routes));
  }
}

TEST_F(RoutePlan, RowsCarryGatewayInterfaceAndTheInterfacesFirstMetric) {
  writeRouteFile("[海外加速]\n1.0.1.0=255.255.255.0\n");
  MibIpForwardRow other, mine;
  other.ifIndex = 3;
  other.metric1 = 1;
  mine.dest = InetAddr("1.2.0.0");
  mine.mask = InetAddr("255.255.0.0");
  mine.ifIndex = 9;
  mine.metric1 = 25;
  // Interface 9 has two routes, metric 25 and then metric 7. The lookup takes the first one it
  // meets, 25, not the lowest.
  ip_.routes = {other, mine, [&] {
                  auto r = mine;
                  r.metric1 = 7;
                  return r;
                }()};

  change("");               // any other method behaves like MeToRemoteGW
  EXPECT_EQ(metric_, 25u);  // the first route of interface 9, not its lowest metric
  ASSERT_EQ(ip_.created.size(), 1u);
  const auto& added = ip_.created[0];
  EXPECT_EQ(IpToStr(added.nextHop), "198.18.0.1");
  EXPECT_EQ(added.ifIndex, 9u);
  EXPECT_EQ(added.metric1, 25u);
  EXPECT_EQ(added.type, 3u);
  EXPECT_EQ(added.proto, 3u);
  // The AND can be all ones only if each of metric2 to metric5 is all ones.
  EXPECT_EQ(added.metric2 & added.metric3 & added.metric4 & added.metric5, 0xFFFFFFFFu);

  recover("");
  ASSERT_EQ(ip_.deleted.size(), 1u);
  const auto& removed = ip_.deleted[0];
  EXPECT_EQ(pairsOf(ip_.deleted)[0], "1.0.1.0/255.255.255.0");
  EXPECT_EQ(IpToStr(removed.nextHop), "198.18.0.1");
  EXPECT_EQ(removed.ifIndex, 9u);
  // Deletion rows carry only the destination, mask, next hop and interface; every other field is
  // zero.
  EXPECT_EQ(removed.type | removed.proto | removed.metric1 | removed.metric2, 0u);

  // With no route on interface 11, the metric becomes kNoMetric, and the added row carries it too.
  change(kMeToLocalGW, 11);  // an interface without routes
  EXPECT_EQ(metric_, kNoMetric);
  EXPECT_EQ(ip_.created.back().metric1, kNoMetric);
}

TEST_F(RoutePlan, AllToRemoteGWReadsNothingAndChangesNothing) {
  writeRouteFile("[全部加速]\n1.0.1.0=255.255.255.0\n");
  change(kAllToRemoteGW, 9, kGlobal);
  recover(kAllToRemoteGW, kGlobal);
  EXPECT_EQ(codePage_.decodes, 0);
  // No decoding, no table read and no batch call; the metric stays at its starting 42.
  EXPECT_EQ(ip_.tableReads + ip_.batchCalls, 0);
  EXPECT_EQ(metric_, 42u);
  change(kMeToRemoteGW, 9, kGlobal);  // the same file is read for another method
  EXPECT_GT(codePage_.decodes, 0);
  EXPECT_EQ(ip_.created.size(), 1u);
}

TEST_F(RoutePlan, MissingFileIsAnEmptyList) {
  EXPECT_EQ(ReadRouteMethod(codePage_, path_, kOverseas), "");
  const auto r = change(kMeToLocalGW);
  EXPECT_EQ(r.lines, 0u);
  // With no file, the list is empty but the interface's metric is still looked up. With no route
  // on 9 here, that gives kNoMetric.
  EXPECT_EQ(metric_, kNoMetric);  // the metric is still looked up
  recover(kMeToLocalGW);
  EXPECT_THAT(ip_.created, IsEmpty());
  EXPECT_THAT(ip_.deleted, IsEmpty());
}

TEST_F(RoutePlan, ModeLookupFollowsProfileRulesAndRereadsTheFile) {
  // Blanks around key and value are trimmed, as in profile files. The second write changes the
  // encoding to ANSI, and the next lookup must see it, so nothing is cached between calls.
  writeRouteFile("[加速模式]\n 海外加速 = MeToRemoteGW \n全部加速=AllToRemoteGW\n[海外加速]\n",
                 Encoding::Utf16le);
  EXPECT_EQ(ReadRouteMethod(codePage_, path_, kOverseas), kMeToRemoteGW);
  EXPECT_EQ(ReadRouteMethod(codePage_, path_, kGlobal), kAllToRemoteGW);
  EXPECT_EQ(ReadRouteMethod(codePage_, path_, "其他"), "");
  writeRouteFile("[加速模式]\n海外加速=MeToLocalGW\n");
  EXPECT_EQ(ReadRouteMethod(codePage_, path_, kOverseas), kMeToLocalGW);
}

TEST_F(RoutePlan, LongListsGoInBatchesWithTheWindowPumpedBetweenAndRefusalsIgnored) {
  std::string text = "[海外加速]\n";
  const int n = static_cast<int>(2 * kRouteBatch + 88);
  for (int i = 0; i < n; ++i)
    text += "11." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".0=255.255.255.0\n";
  writeRouteFile(text);
  ip_.routes.push_back(AddRouteRow("11.0.5.0", "255.255.255.0", "198.18.0.1", 9, 1));  // exists already

  std::vector<std::size_t> seenAtPump;
  // Reposts itself, so every pump of the loop records how many rows had been handed over by then.
  // The expected counts show the loop pumped after each batch.
  std::function<void()> watch = [&] {
    seenAtPump.push_back(ip_.created.size());
    loop_.post(watch);
  };
  loop_.post(watch);
  const auto r = change(kMeToLocalGW);
  EXPECT_THAT(seenAtPump, ElementsAre(kRouteBatch, 2 * kRouteBatch, std::size_t(n)));
  EXPECT_EQ(ip_.batchCalls, 3);
  // The one refused row is the pre-existing route. The table ends with n rows: that route plus the
  // n - 1 new ones.
  EXPECT_EQ(r.refused, 1u);
  EXPECT_EQ(ip_.routes.size(), std::size_t(n));
}

}  // namespace
}  // namespace vesk::net
