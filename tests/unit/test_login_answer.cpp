// The accepted login answer taken apart: account fields and the server store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <random>

#include "app/LoginExchange.h"
#include "common/ProfileFile.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace vesk;

namespace {

constexpr const char* kAbsent = "-";
const char* const kSections[] = {"NASLIST", "NASINFO",  "NASallow", "NASFZ",
                                 "NASPORT", "NASPROTO", "NASVIP",   "NASAREA"};

struct ParseServer : ::testing::Test {
  test::TempDir dir;
  std::string path = dir.file("vesksv");

  void parse(const std::string& answer) { app::ParseServerList(answer, path, test::cp936()); }
  std::vector<std::string> names() const {
    common::ProfileFile f(path, test::cp936());
    return f.readSectionKeys("NASLIST");
  }
  // The record's value in every section, "-" where the store has none.
  std::string row(const std::string& name) const {
    common::ProfileFile f(path, test::cp936());
    std::string out;
    for (const char* s : kSections) {
      if (s != kSections[0]) out += "|";
      out += f.keyExists(s, name) ? f.readString(s, name, "") : kAbsent;
    }
    return out;
  }
};

std::string answerWith(const std::string& serverPart) {
  return "0000yes|srvname,VIP|expiration,2030-01-01|comblimit,1G|_" + serverPart;
}

}  // namespace

TEST(ParseAccount, FieldsAreFoundByTagAnywhereAndExpirationIsCutToTenCharacters) {
  struct Case {
    std::string answer;
    std::string srvname, expiration, comblimit;
  };
  const Case cases[] = {
      {"0000yes|srvname,VIP用户|expiration,2027-12-31 23:59:59|comblimit,不限|_", "VIP用户", "2027-12-31",
       "不限"},
      {"0000yes|comblimit,1G|expiration,2027-12-31|srvname,免费用户|_", "免费用户", "2027-12-31", "1G"},
      {"0000yes|expiration,12-31|srvname,|comblimit,0MB|_", "", "12-31", "0MB"},
      {"0000yes|expiration,二〇二七年十二月三十一日|_", "未能获取", "二〇二七年十二月三十", "未能获取"},
      {"0000yes|srvname,VIP", "", "未能获取", "未能获取"},  // no closing "|": empty
      {"0000yes", "未能获取", "未能获取", "未能获取"},
      {"", "未能获取", "未能获取", "未能获取"},
      {"0000yes|srvname,A|srvname,B|_", "A", "未能获取", "未能获取"},  // the first occurrence counts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    common::AccountInfo info;
    app::ParseAccountInfo(c.answer, info);
    EXPECT_EQ(info.srvname, c.srvname);
    EXPECT_EQ(info.expiration, c.expiration);
    EXPECT_EQ(info.comblimit, c.comblimit);
  }
}

TEST_F(ParseServer, RecordsLandInOneSectionPerFieldInAnswerOrder) {
  parse(answerWith(
      "nasname,美国01|IP,198.18.1.1|port,1194|proto,1234|info,洛杉矶 CN2|allow,1|maxusers,80|onlineusers,37|"
      "VIP,1|area,美国;"
      "|area,日本|proto,3|IP,198.18.2.1|nasname,日本01|;"  // any field order, bars or not
      "nasname,香港01|IP,198.18.3.1|allow,-1|info,|maxusers,8|onlineusers,1|area,香港"));
  EXPECT_EQ(names(), (std::vector<std::string>{"美国01", "日本01", "香港01"}));
  EXPECT_EQ(row("美国01"), "198.18.1.1|洛杉矶 CN2|1|46%|1194|1234|1|美国");
  EXPECT_EQ(row("日本01"), "198.18.2.1|-|-|-|-|3|-|日本");
  EXPECT_EQ(row("香港01"), "198.18.3.1||-1|12%|-|-|-|香港");
  // Every text survives, whatever the code page could hold.
  EXPECT_EQ(test::readFile(path).substr(0, 3), "\xEF\xBB\xBF");
}

TEST_F(ParseServer, LoadIsAWholePercentageWithHalvesToEven) {
  struct Case {
    const char* online;
    const char* max;
    const char* load;
  };
  const Case cases[] = {
      {"1", "8", "12%"},
      {"3", "8", "38%"},
      {"0", "50", "0%"},
      {"120", "100", "120%"},
      {"37", "80", "46%"},
      {"5", "8", "62%"},
      {"-1", "8", "-12%"},
      {" 3 ", "+8", "38%"},
      {"1", "3", "33%"},
      {"2", "3", "67%"},
      {"2147483647", "1", "214748364700%"},
      // No usable load: the list shows "-".
      {"5", "0", kAbsent},
      {"x", "8", kAbsent},
      {"5", "", kAbsent},
      {"1.5", "8", kAbsent},
      {"2147483648", "8", kAbsent},
      {nullptr, "8", kAbsent},
      {"5", nullptr, kAbsent},
  };
  std::string part;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    part += "|nasname,s" + std::to_string(i) + "|IP,1";
    if (cases[i].online) part += std::string("|onlineusers,") + cases[i].online;
    if (cases[i].max) part += std::string("|maxusers,") + cases[i].max;
    part += "|;";
  }
  parse(answerWith(part));
  common::ProfileFile f(path, test::cp936());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(std::to_string(i));
    EXPECT_EQ(f.readString("NASFZ", "s" + std::to_string(i), kAbsent), cases[i].load);
  }
}

TEST_F(ParseServer, NameInOtherCaseKeepsThePlaceAndTakesTheLaterValues) {
  parse(
      answerWith("nasname,Tokyo|IP,1.1.1.1|info,old|area,日本|maxusers,8|onlineusers,1;"
                 "nasname,Osaka|IP,2.2.2.2|area,日本;"
                 "nasname,TOKYO|IP,3.3.3.3|area,东京|maxusers,8|onlineusers,3"));
  EXPECT_EQ(names(), (std::vector<std::string>{"Tokyo", "Osaka"}));
  // The later record's values; what it lacks (info) does not survive from the earlier one.
  EXPECT_EQ(row("Tokyo"), "3.3.3.3|-|-|38%|-|-|-|东京");
  EXPECT_EQ(row("tokyo"), row("Tokyo"));
}

TEST_F(ParseServer, SkipsRecordsWithoutAUsableName) {
  parse(
      answerWith(";"                               // empty record
                 "|IP,9.9.9.9|;"                   // no name
                 "nasname,|IP,9.9.9.8;"            // empty name
                 "nasname,   |IP,9.9.9.7;"         // blank name
                 "nasname,a=b|IP,9.9.9.6;"         // would read back as another key
                 "nasname,[x|IP,9.9.9.5;"          // would read back as a section
                 "nasname,  padded  |IP,1.1.1.1;"  // blanks around a name go
                 "nasname,ok|IP,2.2.2.2;"
                 "\r\n"));  // a trailing line break: another empty record
  EXPECT_EQ(names(), (std::vector<std::string>{"padded", "ok"}));
  EXPECT_EQ(row("padded"), "1.1.1.1|-|-|-|-|-|-|-");
}

TEST_F(ParseServer, ReadsLineBrokenAndOddlyShapedAnswersAsLaidOut) {
  struct Case {
    const char* what;
    std::string answer;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"no server part", "0000yes|srvname,VIP|", {}},
      {"empty server part", "0000yes|_", {}},
      {"a lone bar", "0000yes|_|", {}},
      // A line break ends a record, and the record after it lacks its opening bar: its first field
      // is not found.
      {"line break", answerWith("nasname,A|IP,1\nnasname,B|IP,2|area,x"), {"A"}},
      {"record separator then CR LF", answerWith("nasname,A|IP,1;\r\n|nasname,B|IP,2"), {"A", "B"}},
      {"an '_' in a value", answerWith("nasname,A_1|IP,1"), {"A_1"}},
      {"bar at the very end", answerWith("nasname,A|"), {"A"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path);
    parse(c.answer);
    EXPECT_EQ(names(), c.names);
    EXPECT_EQ(fs::exists(path), !c.names.empty());
  }
  fs::remove(path);
  parse(answerWith("nasname,A|IP,1\nnasname,B|IP,2|area,x"));
  EXPECT_EQ(row("A"), "|-|-|-|-|-|-|-");  // "IP,1" has no closing bar before the break: empty
}

TEST_F(ParseServer, CopesWithLargeAndMalformedAnswers) {
  std::string part;
  for (int i = 0; i < 10000; ++i)
    part += "nasname,n" + std::to_string(i) + "|IP,198.18.0." + std::to_string(i % 250) +
            "|maxusers,100|onlineusers," + std::to_string(i % 100) + "|area,免费;";
  parse(answerWith(part));
  auto all = names();
  ASSERT_EQ(all.size(), 10000u);
  EXPECT_EQ(all.back(), "n9999");
  EXPECT_EQ(row("n9999"), "198.18.0.249|-|-|99%|-|-|-|免费");

  // Bytes invalid in the answer's charset arrive as U+FFFD; raw invalid bytes are kept as they are.
  fs::remove(path);
  parse(
      answerWith("nasname,坏\xEF\xBF\xBD|IP,1|info,a\xFF\xFE"
                 "b"));
  EXPECT_EQ(names(), std::vector<std::string>{"坏\xEF\xBF\xBD"});
  EXPECT_EQ(row("坏\xEF\xBF\xBD"),
            "1|a\xFF\xFE"
            "b|-|-|-|-|-|-");
}

TEST_F(ParseServer, WritesTheSameFileAsTheProfileEngineWould) {
  // A fresh store is built in one pass; a store that exists already is added to through the
  // profile engine. Both must give the same file.
  const std::string answers[] = {
      answerWith("nasname,A|IP,1|info,x|area,美国;nasname,B|IP,2;nasname,a|IP,3|port,9"),
      answerWith("nasname,A|IP,1;nasname,B|IP,2|info,i;nasname,a|IP,3|info,late;nasname,A|IP,4|info,again"),
      answerWith("nasname,Z|IP,1|maxusers,0|onlineusers,1;nasname,z|IP,2|maxusers,8|onlineusers,1;;\r\n"),
      answerWith("nasname, sp |IP,1|allow,-1|VIP,0|proto,12|port,1723"),
  };
  for (const auto& a : answers) {
    SCOPED_TRACE(a);
    fs::remove(path);
    parse(a);
    std::string fresh = test::readFile(path);
    test::writeFile(path, "\xEF\xBB\xBF");  // exists: the engine path
    parse(a);
    EXPECT_EQ(test::readFile(path), fresh);
  }
  // An existing store keeps what it had; the records are added.
  test::writeFile(path, "[NASLIST]\r\nold=9.9.9.9\r\n");
  parse(answerWith("nasname,new|IP,1|area,美国"));
  EXPECT_EQ(names(), (std::vector<std::string>{"old", "new"}));
  EXPECT_EQ(row("new"), "1|-|-|-|-|-|-|美国");
}

namespace {

// The records part of an answer (after "_") read literally: "|" + part with ";" as "|\n|" + "|",
// split into lines at CR LF, LF or CR.
std::vector<std::string> literalLines(const std::string& answer) {
  const auto us = answer.find('_');
  std::string text = "|";
  for (char c : answer.substr(us + 1)) text += c == ';' ? std::string("|\n|") : std::string(1, c);
  text += "|";
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.emplace_back();
    } else {
      lines.back() += text[i];
    }
  }
  return lines;
}

}  // namespace

TEST_F(ParseServer, AgreesWithTheLiteralLayoutOnRandomAnswers) {
  // The layout read literally: "|" + part with ";" as "|\n|" + "|", split into lines, fields by
  // ExtractField. Only names and addresses are compared; the rest goes through the same code.
  auto literal = [](const std::string& answer) {
    std::vector<std::pair<std::string, std::string>> out;  // name, IP in store order
    if (answer.find('_') == std::string::npos) return out;
    const std::vector<std::string> lines = literalLines(answer);
    auto lower = [](std::string s) {
      for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    for (const auto& line : lines) {
      auto name = app::ExtractField(line, "nasname");
      if (!name) continue;
      std::string n(*name);
      n.erase(0, n.find_first_not_of(" \t"));
      n.erase(n.find_last_not_of(" \t") + 1);
      if (n.empty() || n[0] == ';' || n[0] == '[' || n.find('=') != std::string::npos) continue;
      std::string ip(app::ExtractField(line, "IP").value_or(""));
      ip.erase(0, ip.find_first_not_of(" \t"));
      ip.erase(ip.find_last_not_of(" \t") + 1);
      auto same =
          std::find_if(out.begin(), out.end(), [&](const auto& e) { return lower(e.first) == lower(n); });
      if (same != out.end())
        same->second = ip;
      else
        out.emplace_back(n, ip);
    }
    return out;
  };
  const char* pieces[] = {"|", "|", ",", ";", "\n", "\r\n", "\r", "nasname,",  "IP,",  "nasname",
                          "A", "a", "b", " ", "=",  "[",    "1",  "|nasname,", "|IP,", "_"};
  std::mt19937 rng(12345);
  int withServers = 0;
  for (int round = 0; round < 1000; ++round) {
    std::string answer = "0000yes|_";
    int n = static_cast<int>(rng() % 40);
    for (int k = 0; k < n; ++k) answer += pieces[rng() % std::size(pieces)];
    SCOPED_TRACE(answer);
    fs::remove(path);
    parse(answer);
    std::vector<std::pair<std::string, std::string>> got;
    common::ProfileFile f(path, test::cp936());
    for (const auto& name : f.readSectionKeys("NASLIST"))
      got.emplace_back(name, f.readString("NASLIST", name, "?"));
    ASSERT_EQ(got, literal(answer));
    withServers += got.empty() ? 0 : 1;
  }
  EXPECT_GT(withServers, 150);  // the pieces do make records
}

namespace {

// The whole store as the layout reads literally, written through the profile engine into a store
// that holds only the UTF-8 mark: "|" + part with ";" as "|\n|" + "|", split into lines, every
// field by ExtractField, the load by exact integer arithmetic, each record's eight writes in
// order. Empty when no record has a usable name (then no store is written).
std::string literalStore(const std::string& answer, const std::string& path) {
  if (answer.find('_') == std::string::npos) return "";
  const std::vector<std::string> lines = literalLines(answer);
  auto trim = [](std::string s) {
    const char* blanks = " \t\v\f";
    s.erase(0, s.find_first_not_of(blanks));
    s.erase(s.find_last_not_of(blanks) + 1);
    return s;
  };
  auto count = [&](const std::string& v) -> std::optional<long long> {
    std::string t = trim(v);
    bool negative = !t.empty() && t[0] == '-';
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.erase(0, 1);
    if (t.empty() || t.size() > 10 || t.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    long long n = std::stoll(t) * (negative ? -1 : 1);
    if (n < -2147483648LL || n > 2147483647LL) return std::nullopt;
    return n;
  };
  test::writeFile(path, "\xEF\xBB\xBF");
  common::ProfileFile store(path, test::cp936());
  store.beginBatch();
  bool any = false;
  for (const auto& line : lines) {
    auto field = [&](const char* f) { return app::ExtractField(line, f); };
    auto raw = field("nasname");
    if (!raw) continue;
    std::string name = trim(std::string(*raw));
    if (name.empty() || name[0] == ';' || name[0] == '[' || name.find('=') != std::string::npos) continue;
    any = true;
    std::optional<std::string> values[8];
    values[0] = std::string(field("IP").value_or(""));
    const char* others[] = {"info", "allow", nullptr, "port", "proto", "VIP", "area"};
    for (int s = 1; s < 8; ++s)
      if (others[s - 1] != nullptr)
        if (auto v = field(others[s - 1])) values[s] = std::string(*v);
    auto on = field("onlineusers"), mx = field("maxusers");
    if (on && mx) {
      auto o = count(std::string(*on)), m = count(std::string(*mx));
      if (o && m && *m != 0) {
        long long n = *o * 100, q = n / *m, r = n % *m;
        long long twice = 2 * (r < 0 ? -r : r), d = *m < 0 ? -*m : *m;
        if (twice > d || (twice == d && q % 2 != 0)) q += ((n < 0) != (*m < 0)) ? -1 : 1;
        values[3] = std::to_string(q) + "%";
      }
    }
    for (int s = 0; s < 8; ++s) {
      if (values[s])
        store.writeString(kSections[s], name, *values[s]);
      else
        store.deleteKey(kSections[s], name);
    }
  }
  store.endBatch();
  return any ? test::readFile(path) : "";
}

// Answers of every shape the layout allows and some it does not: fields in any order, repeated,
// unknown or malformed tags, names repeated in other letter case, blanks, long texts, counts that
// are no numbers, records ended by ";" or line breaks, sizes from one record to a few hundred.
std::string randomServerPart(std::mt19937& rng) {
  auto pick = [&](std::initializer_list<const char*> l) { return std::string(l.begin()[rng() % l.size()]); };
  auto value = [&]() -> std::string {
    switch (rng() % 8) {
      case 0:
        return "";
      case 1:
        return std::to_string(rng() % 200);
      case 2:
        return pick({" 3 ", "+8", "-1", "0", "x", "1.5", "2147483648", "00012", "123456789", "42949673"});
      case 3:
        return pick({"198.18.0.1", "免费", "美国", "1194", "1234", "-1"});
      case 4:
        return pick(
            {"高速线路 CN2 GIA 洛杉矶 01", "a rather long description text, with commas", "\xFF\xFE"});
      default:
        return std::string(1 + rng() % 20, static_cast<char>('a' + rng() % 26));
    }
  };
  auto name = [&]() -> std::string {
    return pick({"A", "a", "Tokyo", "TOKYO", "tokyo", " sp ", "x=y", "[s", "节点-01", "節點-01", "",
                 "a-server-name-longer-than-sixteen-bytes", "A-SERVER-NAME-LONGER-THAN-SIXTEEN-BYTES", "Zz9",
                 "name-of-16-bytes", "name-of-17-bytes."}) +
           (rng() % 3 == 0 ? std::to_string(rng() % 50) : "");
  };
  const int records = rng() % 10 == 0 ? 150 + static_cast<int>(rng() % 250) : 1 + static_cast<int>(rng() % 8);
  std::string part;
  for (int i = 0; i < records; ++i) {
    if (i > 0) part += pick({";", ";", ";", ";", "\n", "\r\n", "\r", ";\r\n", ";;"});
    const int fields = static_cast<int>(rng() % 12);
    if (rng() % 3 == 0) part += "|";
    for (int f = 0; f < fields; ++f) {
      if (f > 0) part += rng() % 20 == 0 ? "" : "|";
      std::string tag =
          pick({"nasname", "nasname", "IP", "port", "proto", "info", "allow", "maxusers", "onlineusers",
                "onlineusers", "maxusers", "VIP", "area", "Nasname", "ip", "xyz", "IPX", "", "nasname "});
      if (tag == "nasname")
        part += "nasname," + name();
      else
        part += tag + (rng() % 15 == 0 ? "" : ",") + value();
    }
    if (rng() % 2 == 0) part += "|";
  }
  return part;
}

}  // namespace

TEST_F(ParseServer, WritesTheLiteralLayoutsStoreOnRandomAnswers) {
  // Every byte of the store, fresh and added to an existing one, against the literal reading.
  const std::string oraclePath = dir.file("oracle");
  std::mt19937 rng(20240607);
  int withServers = 0, large = 0;
  for (int round = 0; round < 600; ++round) {
    const std::string answer = "0000yes|srvname,VIP|_" + randomServerPart(rng);
    SCOPED_TRACE(answer.substr(0, 400));
    const std::string expected = literalStore(answer, oraclePath);
    fs::remove(path);
    parse(answer);
    ASSERT_EQ(fs::exists(path), !expected.empty());
    if (expected.empty()) continue;
    ASSERT_EQ(test::readFile(path), expected);
    test::writeFile(path, "\xEF\xBB\xBF");  // exists: the engine path
    parse(answer);
    ASSERT_EQ(test::readFile(path), expected);
    ++withServers;
    large += answer.size() > 8192 ? 1 : 0;
  }
  EXPECT_GT(withServers, 300);
  EXPECT_GT(large, 20);  // answers of a few hundred records, not only small ones
}

TEST_F(ParseServer, LongNamesAreStoredWhole) {
  // Long names, in every section of a store of a few hundred records.
  std::string part;
  std::string expectedList;
  for (int i = 0; i < 300; ++i) {
    const std::string name = std::string(120, static_cast<char>('a' + i % 26)) + std::to_string(i);
    part += (i > 0 ? ";" : "") + std::string("nasname,") + name + "|IP,1|VIP,0|area,x";
    expectedList += name + "=1\r\n";
  }
  parse(answerWith(part));
  const std::string file = test::readFile(path);
  EXPECT_EQ(file.substr(0, 3 + 11 + expectedList.size()), "\xEF\xBB\xBF[NASLIST]\r\n" + expectedList);
  EXPECT_EQ(file, literalStore(answerWith(part), dir.file("oracle")));
}
