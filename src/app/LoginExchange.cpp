#include "app/LoginExchange.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <random>
#include <string>
#include <unordered_map>

#include "common/ProfileFile.h"

namespace vesk::app {
namespace fs = std::filesystem;

namespace {

bool isContinuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Byte offset after the first n characters of UTF-8 text (the end when it has fewer).
std::size_t afterChars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) {
    ++i;
    while (i < s.size() && isContinuation(s[i])) ++i;
  }
  return i;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A 32-bit decimal with optional sign and surrounding blanks, as the service's counters are.
std::optional<std::int64_t> parseCount(std::string_view s) {
  s = trimBlanks(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (negative) v = -v;
  if (v < -2147483648LL || v > 2147483647LL) return std::nullopt;
  return v;
}

}  // namespace

// ---- the exchange ----

std::string LoginFormBody(const std::string& user, const std::string& password) {
  return "username=" + net::formEncode(user) + "&password=" + net::formEncode(password);
}

LoginPlan PlanLogin(const common::Config& cfg, const std::string& user, const std::string& password) {
  LoginPlan plan;
  long long n = std::min(cfg.loginServerCount(), kMaxLoginServers);
  std::string urlTemplate = cfg.loginUrl();
  for (long long i = 1; i <= n; ++i)
    plan.urls.push_back(common::replaceAll(urlTemplate, "{LoginServer}", cfg.loginServer(i)));
  plan.body = LoginFormBody(user, password);
  plan.http.connectTimeoutMs = kLoginConnectTimeoutMs;
  plan.http.readTimeoutMs = kLoginReadTimeoutMs;
  plan.http.version = net::HttpVersion::Http10;
  return plan;
}

LoginReply ExchangeLogin(const LoginPlan& plan) {
  LoginReply reply;
  for (std::size_t i = 0; i < plan.urls.size(); ++i) {
    if (plan.http.cancel && plan.http.cancel->cancelled()) break;
    // A fresh client per attempt; a failed or non-200 attempt passes on to the next server.
    net::HttpClient client(plan.http);
    net::HttpResult r = client.postForm(plan.urls[i], plan.body);
    if (!r.ok || r.status != 200) continue;
    reply.answered = true;
    reply.body = std::move(r.body);
    reply.charset = std::move(r.charset);
    reply.server = i + 1;
    break;  // accepted or refused: the first server that answers decides
  }
  return reply;
}

bool IsAcceptedAnswer(std::string_view text) {
  return text.substr(afterChars(text, 4)).substr(0, 3) == "yes";
}

bool JudgeLogin(const LoginReply& reply, const platform::CodePage& codePage, std::string& answer) {
  if (!reply.answered) {
    answer = kServerUnreachable;
    return false;
  }
  answer = net::decodeText(reply.body, reply.charset, codePage);
  return IsAcceptedAnswer(answer);
}

bool ChkUser(AppContext& ctx, const std::string& user, const std::string& password, std::string& answer) {
  LoginPlan plan;
  {
    common::ProfileFile ini(ctx.state.ConfigPath, *ctx.platform.codePage);
    plan = PlanLogin(common::Config(ini), user, password);
  }
  if (plan.urls.empty()) return false;  // no server configured: the answer stays as it was
  return JudgeLogin(ExchangeLogin(plan), *ctx.platform.codePage, answer);
}

// ---- the answer ----

std::optional<std::string_view> ExtractField(std::string_view text, std::string_view name) {
  std::string tag;
  tag.reserve(name.size() + 2);
  tag.append("|").append(name).append(",");
  std::size_t at = text.find(tag);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t start = at + tag.size();
  std::size_t end = text.find('|', start);
  if (end == std::string_view::npos) return std::string_view{};
  return text.substr(start, end - start);
}

void ParseAccountInfo(const std::string& answer, common::AccountInfo& info) {
  auto field = [&](const char* name) {
    auto v = ExtractField(answer, name);
    return v ? std::string(*v) : std::string(kNotObtained);
  };
  info.comblimit = field("comblimit");
  info.srvname = field("srvname");
  // A date with a time behind it keeps the date: at most 10 characters.
  auto expiration = ExtractField(answer, "expiration");
  info.expiration =
      expiration ? std::string(expiration->substr(0, afterChars(*expiration, 10))) : kNotObtained;
}

namespace {

// online / max as a whole percentage, halves to the even neighbour; nothing when either count is
// missing or not a number, or max is 0 (the list then shows "-").
std::optional<std::string> loadOf(std::optional<std::string_view> online,
                                  std::optional<std::string_view> max) {
  if (!online || !max) return std::nullopt;
  auto on = parseCount(*online);
  auto mx = parseCount(*max);
  if (!on || !mx || *mx == 0) return std::nullopt;
  std::int64_t n = *on * 100;
  std::int64_t d = *mx;
  std::int64_t q = n / d;
  std::int64_t r = n % d;
  std::int64_t twice = 2 * (r < 0 ? -r : r);
  std::int64_t ad = d < 0 ? -d : d;
  if (twice > ad || (twice == ad && q % 2 != 0)) q += ((n < 0) != (d < 0)) ? -1 : 1;
  return std::to_string(q) + "%";
}

// Names are keys of the store: blanks around them go; a name that could not read back as itself
// (empty, holding "=", starting with ";" or "[") cannot be stored.
std::optional<std::string_view> storeName(std::optional<std::string_view> raw) {
  if (!raw) return std::nullopt;
  std::string_view name = trimBlanks(*raw);
  if (name.empty() || name.front() == ';' || name.front() == '[' || name.find('=') != std::string_view::npos)
    return std::nullopt;
  return name;
}

constexpr const char* kSections[] = {"NASLIST", "NASINFO",  "NASallow", "NASFZ",
                                     "NASPORT", "NASPROTO", "NASVIP",   "NASAREA"};
constexpr std::size_t kSectionCount = 8;

// One usable server record: its store name and the value of each store section in kSections
// order (absent: the record lacks the field, or its load cannot be computed).
struct ServerEntry {
  std::string_view name;
  std::optional<std::string_view> values[kSectionCount];
};

// Record fields in the order ServerEntry keeps them (the load is computed from the two counts).
enum Field { kName, kIp, kInfo, kAllow, kPort, kProto, kVip, kArea, kOnline, kMax, kFieldCount };

template <std::size_t N>
bool same(std::string_view name, const char (&lit)[N]) {
  return std::memcmp(name.data(), lit, N - 1) == 0;  // the length is already known to match
}

int fieldIndex(std::string_view name) {
  // By length first: this runs for every field of thousands of records.
  switch (name.size()) {
    case 2:
      return same(name, "IP") ? kIp : -1;
    case 3:
      return same(name, "VIP") ? kVip : -1;
    case 4:
      return same(name, "info") ? kInfo : same(name, "port") ? kPort : same(name, "area") ? kArea : -1;
    case 5:
      return same(name, "allow") ? kAllow : same(name, "proto") ? kProto : -1;
    case 7:
      return same(name, "nasname") ? kName : -1;
    case 8:
      return same(name, "maxusers") ? kMax : -1;
    case 11:
      return same(name, "onlineusers") ? kOnline : -1;
    default:
      return -1;
  }
}

// The fields of one record in one pass, with ExtractField's result for each as if the record
// were read with the bars the layout puts around it (openBar: a "|" before it, closeBar: one after
// it). Every "|" may start a tag, the first occurrence of a tag counts, its value runs to the next
// "|" and is empty when none follows.
void extractRecord(std::string_view rec, bool openBar, bool closeBar,
                   std::optional<std::string_view> (&out)[kFieldCount]) {
  constexpr std::size_t kLongestName = 11;  // "onlineusers"
  for (auto& o : out) o.reset();
  const char* d = rec.data();
  const std::size_t n = rec.size();
  std::size_t i = 0;
  if (!openBar) {
    while (i < n && d[i] != '|') ++i;
    if (i == n) return;
    ++i;
  }
  while (true) {
    // The name: up to its comma, which a known name has within its first characters.
    const std::size_t start = i;
    const std::size_t limit = std::min(n, start + kLongestName + 1);
    std::size_t comma = start;
    while (comma < limit && d[comma] != ',' && d[comma] != '|') ++comma;
    const bool named = comma < limit && d[comma] == ',';
    // The value: to the next bar (values are the long part: a library search pays off there).
    const void* bar = comma < n ? std::memchr(d + comma, '|', n - comma) : nullptr;
    i = bar != nullptr ? static_cast<std::size_t>(static_cast<const char*>(bar) - d) : n;
    if (named) {
      int f = fieldIndex(std::string_view(d + start, comma - start));
      // Without a bar after it the value is empty.
      if (f >= 0 && !out[f])
        out[f] = (i < n || closeBar) ? std::string_view(d + comma + 1, i - comma - 1) : std::string_view{};
    }
    if (i >= n) break;
    ++i;
  }
}

// Calls fn(entry) for every record of the answer that has a usable name, in order. The server part
// is the text after the first "_"; ";" and line breaks end records; a record is read with a "|"
// before it unless a line break precedes it, and with one after it unless a line break follows
// (the layout's "|" around the part and around every ";"). Values are views into answer or into
// loads (which keeps the computed load texts alive).
template <typename Fn>
void forEachServer(std::string_view answer, std::deque<std::string>& loads, Fn&& fn) {
  std::size_t underscore = answer.find('_');
  if (underscore == std::string_view::npos) return;  // an answer without a server part: no servers
  std::string_view part = answer.substr(underscore + 1);
  ServerEntry e;
  std::optional<std::string_view> f[kFieldCount];
  std::size_t nextCr = part.find('\r');  // line breaks are rare: looked up again once passed
  std::size_t nextLf = part.find('\n');
  bool afterBreak = false;
  for (std::size_t pos = 0; pos <= part.size();) {
    if (nextCr < pos) nextCr = part.find('\r', pos);
    if (nextLf < pos) nextLf = part.find('\n', pos);
    std::size_t semi = part.find(';', pos);
    std::size_t end = std::min({semi, nextCr, nextLf, part.size()});
    bool breakFollows = end < part.size() && part[end] != ';';
    extractRecord(part.substr(pos, end - pos), !afterBreak, !breakFollows, f);
    afterBreak = breakFollows;
    pos = end + 1;

    auto name = storeName(f[kName]);
    if (!name) continue;  // an empty record, or one without a usable name
    e.name = *name;
    // In kSections order; the list entry exists even without an address.
    e.values[0] = f[kIp].value_or(std::string_view{});
    e.values[1] = f[kInfo];
    e.values[2] = f[kAllow];
    e.values[3].reset();
    if (auto load = loadOf(f[kOnline], f[kMax])) e.values[3] = loads.emplace_back(std::move(*load));
    e.values[4] = f[kPort];
    e.values[5] = f[kProto];
    e.values[6] = f[kVip];
    e.values[7] = f[kArea];
    fn(e);
  }
}

// The store as the profile engine would leave it after the same writes into an empty UTF-8 file,
// built in memory in one pass: a fresh store (the login's case, init deleted it) is then written
// once instead of being re-indexed key by key.
class FreshStore {
 public:
  explicit FreshStore(std::size_t expectedRecords) {
    ids_.reserve(expectedRecords);
    at_.reserve(expectedRecords);
    for (Section& sec : sections_) sec.lines.reserve(expectedRecords);
  }

  void add(const ServerEntry& e) {
    auto [it, inserted] = ids_.try_emplace(e.name, static_cast<std::uint32_t>(at_.size()));
    if (inserted) at_.emplace_back().fill(kNone);
    const std::uint32_t id = it->second;
    auto& at = at_[id];
    for (std::size_t s = 0; s < kSectionCount; ++s) {
      Section& sec = sections_[s];
      if (e.values[s]) {
        if (!sec.created) {
          sec.created = true;
          order_.push_back(s);
        }
        if (at[s] == kNone) {
          // A key new to its section is spelled as this record spells it (as the engine does).
          at[s] = static_cast<std::uint32_t>(sec.lines.size());
          sec.lines.push_back({id, e.name, *e.values[s]});
        } else {
          sec.lines[at[s]].value = *e.values[s];
        }
      } else if (at[s] != kNone) {
        // A later record without this value: the entry goes (a later value is appended anew).
        sec.lines[at[s]].id = kNone;
        at[s] = kNone;
      }
    }
  }

  bool empty() const { return at_.empty(); }

  // The file's bytes, handed out in pieces of up to 64 KiB.
  template <typename Out>
  bool emit(Out&& out) const {
    char buf[1 << 16];
    std::size_t used = 0;
    bool ok = true;
    auto put = [&](std::string_view v) {
      if (used + v.size() > sizeof buf) {
        ok = ok && out(std::string_view(buf, used));
        used = 0;
      }
      if (v.size() > sizeof buf) {
        ok = ok && out(v);
        return;
      }
      std::memcpy(buf + used, v.data(), v.size());
      used += v.size();
    };
    put("\xEF\xBB\xBF");
    for (std::size_t s : order_) {
      put("[");
      put(kSections[s]);
      put("]\r\n");
      for (const Line& l : sections_[s].lines) {
        if (l.id == kNone) continue;
        put(l.name);
        put("=");
        put(l.value);
        put("\r\n");
      }
    }
    return ok && out(std::string_view(buf, used));
  }

 private:
  static constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);
  static char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
  // Names compare as the profile engine compares keys: ASCII letters without regard to case.
  struct NoCaseHash {
    std::size_t operator()(std::string_view s) const {
      std::size_t h = 1469598103934665603ULL;  // FNV-1a
      for (char c : s) h = (h ^ static_cast<unsigned char>(lowerAscii(c))) * 1099511628211ULL;
      return h;
    }
  };
  struct NoCaseEqual {
    bool operator()(std::string_view a, std::string_view b) const {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
      return true;
    }
  };
  struct Line {
    std::uint32_t id;  // kNone: deleted
    std::string_view name;
    std::string_view value;
  };
  struct Section {
    bool created = false;
    std::vector<Line> lines;
  };
  std::unordered_map<std::string_view, std::uint32_t, NoCaseHash, NoCaseEqual> ids_;  // name -> record id
  std::vector<std::array<std::uint32_t, kSectionCount>> at_;  // record id -> its line per section
  Section sections_[kSectionCount];
  std::vector<std::size_t> order_;  // sections in the order of their first entry
};

// Temporary file beside the target, then rename: a reader sees no store or the whole store.
bool writeAtomically(const std::string& path, const FreshStore& store) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string tmp;
  std::FILE* f = nullptr;
  for (int attempt = 0; attempt < 8 && f == nullptr; ++attempt) {
    tmp = path + "." + std::to_string(rng() % 1000000000) + ".tmp";
    f = std::fopen(tmp.c_str(), "wbx");
  }
  if (f == nullptr) return false;
  bool ok = store.emit(
      [f](std::string_view piece) { return std::fwrite(piece.data(), 1, piece.size(), f) == piece.size(); });
  ok = std::fclose(f) == 0 && ok;
  std::error_code ec;
  if (ok) fs::rename(tmp, path, ec);
  if (!ok || ec) fs::remove(tmp, ec);
  return ok && !ec;
}

}  // namespace

void ParseServerList(const std::string& answer, const std::string& storePath,
                     const platform::CodePage& codePage) {
  std::deque<std::string> loads;
  std::error_code ec;
  auto size = fs::file_size(storePath, ec);
  if (ec || size == 0) {
    FreshStore fresh(static_cast<std::size_t>(std::count(answer.begin(), answer.end(), ';')) + 1);
    forEachServer(answer, loads, [&](const ServerEntry& e) { fresh.add(e); });
    // UTF-8 (with its mark) holds every text of any answer; the code page would lose some.
    if (!fresh.empty()) writeAtomically(storePath, fresh);
    return;
  }
  // A store that already holds something: the records are added to it through the profile engine,
  // written once at the end.
  common::ProfileFile store(storePath, codePage);
  store.beginBatch();
  forEachServer(answer, loads, [&](const ServerEntry& e) {
    // A later record of the same name (without regard to case) takes over the earlier one's
    // entries in place; what it lacks must not survive from the earlier one.
    for (std::size_t s = 0; s < kSectionCount; ++s) {
      if (e.values[s])
        store.writeString(kSections[s], std::string(e.name), std::string(*e.values[s]));
      else
        store.deleteKey(kSections[s], std::string(e.name));
    }
  });
  store.endBatch();
}

}  // namespace vesk::app
