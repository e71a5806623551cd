#include "app/LoginExchange.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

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
  long long n = cfg.loginServerCount();  // bounded by the configuration reader
  std::string urlTemplate = cfg.loginUrl();
  for (long long i = 1; i <= n; ++i)
    plan.urls.push_back(common::replaceAll(urlTemplate, "{LoginServer}", cfg.loginServer(i)));
  plan.body = LoginFormBody(user, password);
  plan.http.connectTimeoutMs = kLoginConnectTimeoutMs;
  plan.http.readTimeoutMs = kLoginReadTimeoutMs;
  plan.http.totalTimeoutMs = kLoginTotalTimeoutMs;
  plan.http.maxBodyBytes = kLoginMaxAnswerBytes;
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

// ---- the server list ----
//
// The login finds the store deleted, so the usual case builds a fresh store: the answer is read
// once (delimiters listed 64 bytes at a time, tags recognised by a look-up and one compare), the
// records are kept as offsets into the answer, and the file is rendered into one buffer of its
// exact size and written with one call. A store that already holds something goes through the
// profile engine instead.

namespace {

constexpr const char* kSections[] = {"NASLIST", "NASINFO",  "NASallow", "NASFZ",
                                     "NASPORT", "NASPROTO", "NASVIP",   "NASAREA"};
constexpr std::size_t kSectionCount = 8;
constexpr std::size_t kLoadSection = 3;  // computed from the two counts, not read

// kOther: a segment that is no record field (a slot of its own keeps the reading branch-free).
enum Field { kName, kIp, kInfo, kAllow, kPort, kProto, kVip, kArea, kOnline, kMax, kOther, kFieldCount };
// The field each section stores (the load section's is unused).
constexpr Field kSectionField[kSectionCount] = {kIp, kInfo, kAllow, kOther, kPort, kProto, kVip, kArea};

// The record fields found so far in one record, each at its first tag.
struct RawRecord {
  std::uint32_t seen = 0;  // bit per Field
  std::string_view value[kFieldCount];  // valid where seen (otherwise some earlier text)
  bool readable16 = false;  // sixteen bytes can be read at every value (none is near the answer's end)
  bool has(Field f) const { return ((seen >> f) & 1u) != 0; }
};

// The record tags, each in the slot its first two letters hash to (no two share one); the other
// slots hold no tag and match anything, as kOther. Look-ups instead of branches: the tags of a
// record come in an order the processor would have to guess.
struct Tag {
  alignas(16) char text[16];  // the name and its comma, zero-padded
  std::uint32_t need = 0;     // a bit per byte of the text
  std::size_t len = 0;
  Field field = kOther;
};
constexpr std::size_t kTagSlots = 32;

constexpr std::size_t tagSlot(char first, char second) {
  return (static_cast<unsigned char>(first) ^ (static_cast<std::size_t>(static_cast<unsigned char>(second)) << 1)) &
         (kTagSlots - 1);
}

constexpr std::array<Tag, kTagSlots> makeTags() {
  struct Named {
    const char* text;
    Field field;
  };
  constexpr Named named[] = {{"nasname,", kName}, {"IP,", kIp},     {"port,", kPort},         {"proto,", kProto},
                             {"info,", kInfo},    {"allow,", kAllow}, {"area,", kArea},       {"maxusers,", kMax},
                             {"onlineusers,", kOnline}, {"VIP,", kVip}};
  std::array<Tag, kTagSlots> tags{};
  for (const Named& n : named) {
    Tag& t = tags[tagSlot(n.text[0], n.text[1])];
    while (n.text[t.len] != '\0') {
      t.text[t.len] = n.text[t.len];
      ++t.len;
    }
    t.need = (1u << t.len) - 1;
    t.field = n.field;
  }
  return tags;
}
constexpr std::array<Tag, kTagSlots> kTags = makeTags();
static_assert(kTags[tagSlot('p', 'o')].field == kPort && kTags[tagSlot('p', 'r')].field == kProto &&
                  kTags[tagSlot('a', 'l')].field == kAllow && kTags[tagSlot('a', 'r')].field == kArea &&
                  kTags[tagSlot('n', 'a')].field == kName && kTags[tagSlot('I', 'P')].field == kIp &&
                  kTags[tagSlot('i', 'n')].field == kInfo && kTags[tagSlot('m', 'a')].field == kMax &&
                  kTags[tagSlot('o', 'n')].field == kOnline && kTags[tagSlot('V', 'I')].field == kVip,
              "every tag has a slot of its own");

// The field whose tag the segment at s (its delimiter at q) starts with, and the tag's length;
// kOther and 0 when it starts with none.
struct TagMatch {
  Field field;
  std::size_t len;
};

TagMatch tagAtSlow(const char* s, const char* q) {
  if (q - s < 2) return {kOther, 0};
  const Tag& tag = kTags[tagSlot(s[0], s[1])];
  if (static_cast<std::size_t>(q - s) >= tag.len && std::memcmp(s, tag.text, tag.len) == 0) return {tag.field, tag.len};
  return {kOther, 0};
}

// readableEnd: how far bytes may be read (the end of the answer).
inline TagMatch tagAt(const char* s, const char* q, const char* readableEnd) {
#if defined(__SSE2__) || defined(_M_X64)
  if (readableEnd - s >= 16) {
    // One comparison of sixteen bytes. A segment shorter than the tag cannot match it: its
    // delimiter is no tag character.
    const Tag& tag = kTags[tagSlot(s[0], s[1])];
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i want = _mm_load_si128(reinterpret_cast<const __m128i*>(tag.text));
    const auto same = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, want)));
    const bool hit = (same & tag.need) == tag.need;
    return {hit ? tag.field : kOther, hit ? tag.len : 0};
  }
#else
  (void)readableEnd;
#endif
  return tagAtSlow(s, q);
}

// Bit i set when d[i] (i < 64) is "|", ";", CR or LF.
std::uint64_t delimiterMask(const char* d) {
#if defined(__SSE2__) || defined(_M_X64)
  const __m128i bar = _mm_set1_epi8('|');
  const __m128i semi = _mm_set1_epi8(';');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  std::uint64_t m = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 16 * k));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, bar), _mm_cmpeq_epi8(x, semi)),
                                     _mm_or_si128(_mm_cmpeq_epi8(x, cr), _mm_cmpeq_epi8(x, lf)));
    m |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(hit))} << (16 * k);
  }
  return m;
#else
  std::uint64_t m = 0;
  for (int i = 0; i < 64; ++i) {
    const char c = d[i];
    m |= std::uint64_t{c == '|' || c == ';' || c == '\r' || c == '\n'} << i;
  }
  return m;
#endif
}

// Without a popcount instruction in the baseline target, std::popcount would be a library call.
unsigned bitCount(std::uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<unsigned>((x * 0x0101010101010101ULL) >> 56);
}

constexpr std::size_t kWindow = 4096;

// The offsets of every "|", ";", CR and LF in [w, w + len), len <= kWindow, into at (room for
// kWindow + 64); returns their count. Each block of 64 bytes is examined on its own, without a
// loop whose length depends on the data (such branches mispredict on every value).
std::size_t listDelimiters(const char* w, std::size_t len, std::uint32_t* at) {
  std::size_t count = 0;
  auto list = [&](std::uint64_t m, std::size_t offset) {
    const unsigned c = bitCount(m);
    std::uint32_t* o = at + count;
    for (unsigned k = 0; k < 8; ++k) {
      // The top bit keeps the count defined without a test when m has run out (the offset is
      // then past the count and unused).
      o[k] = static_cast<std::uint32_t>(offset + static_cast<std::size_t>(std::countr_zero(m | (1ULL << 63))));
      m &= m - 1;
    }
    for (unsigned k = 8; k < c; ++k) {
      o[k] = static_cast<std::uint32_t>(offset + static_cast<std::size_t>(std::countr_zero(m)));
      m &= m - 1;
    }
    count += c;
  };
  std::size_t i = 0;
  for (; i + 64 <= len; i += 64) list(delimiterMask(w + i), i);
  if (i < len) {
    char tail[64] = {};  // zero bytes are no delimiters
    std::memcpy(tail, w + i, len - i);
    list(delimiterMask(tail), i);
  }
  return count;
}

// Calls fn(record) for every record of the answer that has a nasname tag, in order, reading the
// server part once. The layout read literally: the part is the text after the first "_", with
// "|" before and after it and every ";" as "|", line break, "|"; every line is a record; a tag
// starts after every "|" and its value runs to the next "|" (empty when none follows in the line).
// So a record is read with a "|" before it unless a line break precedes it, and with one after it
// unless a line break follows.
template <typename Fn>
void forEachRecord(std::string_view answer, Fn&& fn) {
  const std::size_t underscore = answer.find('_');
  if (underscore == std::string_view::npos) return;  // an answer without a server part: no servers
  const char* const end = answer.data() + answer.size();
  const char* const part = answer.data() + underscore + 1;
  const char* segment = part;  // after the bar before the part
  bool afterBar = true;        // false after a line break, until the next "|"
  RawRecord r;
  for (std::string_view& v : r.value) v = std::string_view(part, 0);
  auto emit = [&](const char* q) {
    r.readable16 = end - q >= 16;
    if (r.has(kName)) fn(std::as_const(r));
    r.seen = 0;
  };
  // The segment before q; closed: a bar closes it ("|", or ";" for "|", line break, "|", or the
  // part's end), otherwise (a line break) a value there is empty. Without branches: only the first
  // tag of a name counts, a later one goes to the kOther slot.
  auto take = [&](const char* q, bool closed) {
    const TagMatch t = tagAt(segment, q, end);
    const Field f = afterBar ? t.field : kOther;
    const std::uint32_t bit = 1u << f;
    const Field slot = (r.seen & bit) != 0 ? kOther : f;
    r.seen |= bit;
    const char* v = segment + (afterBar ? t.len : 0);
    r.value[slot] = std::string_view(v, closed ? static_cast<std::size_t>(q - v) : 0);
  };
  std::uint32_t at[kWindow + 64];
  for (const char* w = part; w < end; w += kWindow) {
    const std::size_t count = listDelimiters(w, std::min<std::size_t>(kWindow, static_cast<std::size_t>(end - w)), at);
    for (std::size_t k = 0; k < count; ++k) {
      const char* q = w + at[k];
      const auto c = static_cast<unsigned char>(*q);
      const bool bar = c > '\r';  // "|" or ";" (CR and LF are the only delimiters below ";")
      take(q, bar);
      segment = q + 1;
      afterBar = bar;
      if (c != '|') emit(q);
    }
  }
  take(end, true);  // the bar after the part
  emit(end);
}

// online / max as a whole percentage, halves to the even neighbour; nothing when max is 0 (the
// list then shows "-").
std::optional<std::int64_t> loadOf(std::int64_t on, std::int64_t mx) {
  if (mx == 0) return std::nullopt;
  if (on >= 0 && on <= 42949672 && mx > 0) {
    // The usual counts, in 32 bits: a 64-bit division costs several times as much.
    const auto n = static_cast<std::uint32_t>(on * 100);
    const auto d = static_cast<std::uint32_t>(mx);
    std::uint32_t q = n / d;
    const std::uint32_t r = n - q * d;
    // Without a branch: which way a count rounds is anyone's guess.
    const std::uint64_t twice = 2 * static_cast<std::uint64_t>(r);
    q += static_cast<std::uint32_t>((twice > d) | ((twice == d) & (q & 1u)));
    return q;
  }
  std::int64_t n = on * 100;
  std::int64_t d = mx;
  std::int64_t q = n / d;
  std::int64_t r = n % d;
  std::int64_t twice = 2 * (r < 0 ? -r : r);
  std::int64_t ad = d < 0 ? -d : d;
  if (twice > ad || (twice == ad && q % 2 != 0)) q += ((n < 0) != (d < 0)) ? -1 : 1;
  return q;
}

// One to eight plain digits, read as one word where eight bytes can be read at s: the counts'
// lengths change from record to record, and a loop per digit would mispredict on every record.
std::optional<std::uint32_t> plainDigits(std::string_view s, bool readable8) {
  if (s.empty() || s.size() > 8 || !readable8) return std::nullopt;
  std::uint64_t w;
  std::memcpy(&w, s.data(), 8);
  // Right-aligned behind leading '0's (the first character is the lowest byte).
  const unsigned shift = 8 * static_cast<unsigned>(8 - s.size());
  w = (w << shift) | (0x3030303030303030ULL >> 1 >> (63 - shift));
  constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ULL;
  if ((w & kHigh) != 0x3030303030303030ULL || ((w + 0x0606060606060606ULL) & kHigh) != 0x3030303030303030ULL)
    return std::nullopt;  // not all digits
  std::uint64_t v = w & 0x0F0F0F0F0F0F0F0FULL;
  v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFULL;
  v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFULL;
  v = (v * 10000 + (v >> 32)) & 0xFFFFFFFFULL;
  return static_cast<std::uint32_t>(v);
}

// The load of a record with both counts, readable8: eight bytes can be read at each.
std::optional<std::int64_t> loadOf(std::string_view online, std::string_view max, bool readable8) {
  const auto on = plainDigits(online, readable8);
  const auto mx = plainDigits(max, readable8);
  if (on && mx) return loadOf(*on, *mx);
  const auto son = parseCount(online);
  const auto smx = parseCount(max);
  if (!son || !smx) return std::nullopt;  // not numbers: no load
  return loadOf(*son, *smx);
}

// The load as stored: "<percent>%" (at most "-214748364800%") into buf; returns its length.
std::size_t formatLoad(std::int64_t percent, char (&buf)[16]) {
  char* end = std::to_chars(buf, buf + sizeof buf - 1, percent).ptr;
  *end++ = '%';
  return static_cast<std::size_t>(end - buf);
}

// The store name of a record: blanks around it go; empty when it could not read back as itself
// (empty, holding "=", starting with ";" or "["), and then the record cannot be stored.
std::string_view keyName(std::string_view name, bool readable16) {
  if (!name.empty() && (isBlank(name.front()) || isBlank(name.back()))) name = trimBlanks(name);
  if (name.empty() || name.front() == ';' || name.front() == '[') return {};
#if defined(__SSE2__) || defined(_M_X64)
  if (name.size() <= 16 && readable16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name.data()));
    const auto eq = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('='))));
    return (eq & ((1u << name.size()) - 1)) == 0 ? name : std::string_view{};
  }
#endif
  return name.find('=') == std::string_view::npos ? name : std::string_view{};
}

// The sections a record has a value for: the list entry always (even without an address), the
// load when it can be computed, every other one when its field is there.
static_assert(kIp == 1 && kInfo == 2 && kAllow == 3 && kPort == 4 && kProto == 5 && kVip == 6 && kArea == 7,
              "fields 2 and 3 feed sections 1 and 2, fields 4 to 7 the sections of the same number");
std::uint32_t sectionsOf(std::uint32_t seen, bool hasLoad) {
  return 1u | ((seen >> 1) & 0x6u) | (seen & 0xF0u) | (hasLoad ? 1u << kLoadSection : 0u);
}

// ASCII letters without regard to case, as the profile engine compares keys.
char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (std::memcmp(a.data(), b.data(), a.size()) == 0) return true;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

// Eight bytes at a time; setting bit 0x20 of every byte gives names equal without regard to
// ASCII case the same hash (other bytes may collide more, which only costs a comparison). Names
// often differ only in their last bytes: the final mix spreads them over every bit.
std::uint32_t hashNoCase(std::string_view s) {
  constexpr std::uint64_t kCaseBits = 0x2020202020202020ULL;
  std::uint64_t h = s.size();
  auto mix = [&](std::uint64_t w) { h = (h ^ (w | kCaseBits)) * 0x9E3779B97F4A7C15ULL; };
  std::uint64_t w = 0;
  if (s.size() >= 8) {
    for (std::size_t i = 0; i + 8 < s.size(); i += 8) {
      std::memcpy(&w, s.data() + i, 8);
      mix(w);
    }
    std::memcpy(&w, s.data() + s.size() - 8, 8);  // the last eight, overlapping
  } else {
    for (std::size_t k = 0; k < s.size(); ++k) w |= std::uint64_t{static_cast<unsigned char>(s[k])} << (8 * k);
  }
  mix(w);
  h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ULL;
  h = (h ^ (h >> 27)) * 0x94D049BB133111EBULL;
  return static_cast<std::uint32_t>(h ^ (h >> 31));
}

// The store as the profile engine would leave it after the same writes into an empty UTF-8 file.
// A record is kept as offsets into the answer. Names repeat rarely: without a repeated name every
// section simply lists the records that have a value for it, and the sections are rendered side
// by side in one pass over the records into a buffer of the exact size; with one, the engine's
// in-place updates and removals are replayed. Offset: wide enough for any position in the answer
// (32 bits keep the records small below 4 GiB).
template <typename Offset>
class FreshStore {
 public:
  explicit FreshStore(std::string_view answer) : base_(answer.data()) {
    // Records are rarely shorter (a short guess costs a copy; room not used is never touched).
    const std::size_t expected = answer.size() / 128 + 16;
    entries_.reserve(expected);
    slots_.assign(std::bit_ceil(expected), Slot{0, kNone});
  }

  // Only keeps the record: the work on it is done by finish in loops over all records, where the
  // processor overlaps one record's latencies (a division, a hash) with the next one's.
  void add(const RawRecord& r) {
    Entry& e = entries_.emplace_back();
    for (std::size_t f = 0; f < kRecordFields; ++f) {
      e.off[f] = static_cast<Offset>(r.value[f].data() - base_);
      e.len[f] = static_cast<Offset>(r.value[f].size());
    }
    e.seen = r.seen;
    e.readable16 = r.readable16;
  }

  // The store names, loads, sections and line sizes of the records, then the repeated names.
  void finish() {
    for (Entry& e : entries_) {
      const std::string_view name = keyName(view(e, kName), e.readable16);
      if (name.empty()) {
        e.present = 0;  // not stored
        continue;
      }
      ++stored_;
      e.off[kName] = static_cast<Offset>(name.data() - base_);
      e.len[kName] = static_cast<Offset>(name.size());
      if ((e.seen & (1u << kIp)) == 0) {
        e.off[kIp] = e.off[kName];  // no address: an empty one
        e.len[kIp] = 0;
      }
      std::optional<std::int64_t> load;
      if ((e.seen & (1u << kOnline | 1u << kMax)) == (1u << kOnline | 1u << kMax))
        load = loadOf(view(e, kOnline), view(e, kMax), e.readable16);
      e.loadLen = load ? static_cast<std::uint8_t>(formatLoad(*load, e.load)) : 0;
      e.present = static_cast<std::uint8_t>(sectionsOf(e.seen, load.has_value()));
      // Every line: name, "=", value, CR LF.
      for (std::size_t s = 0; s < kSectionCount; ++s) {
        const std::size_t line = name.size() + 3 + (s == kLoadSection ? e.loadLen : e.len[kSectionField[s]]);
        bytes_[s] += ((e.present >> s) & 1u) != 0 ? line : 0;
      }
      // Sections appear in the order of their first entry (the engine appends a missing one).
      if (const std::uint32_t fresh = e.present & ~sectionsSeen_; fresh != 0) {
        for (std::size_t s = 0; s < kSectionCount; ++s)
          if (((fresh >> s) & 1u) != 0) order_[sectionCount_++] = static_cast<std::uint8_t>(s);
        sectionsSeen_ |= fresh;
      }
    }
    for (std::uint32_t k = 0; k < entries_.size(); ++k)
      if (entries_[k].present != 0) entries_[k].id = idOf(view(entries_[k], kName), k);
  }

  bool empty() const { return stored_ == 0; }

  // The file's bytes.
  std::string_view render(std::unique_ptr<char[]>& buf) const {
    // Where each section starts: the mark, then the sections in order, each a header and lines.
    // Without repeated names the sizes are exact; with them an upper bound (a line shows the value
    // of a record that has one).
    std::size_t start[kSectionCount] = {};
    std::size_t size = 3;
    for (std::size_t k = 0; k < sectionCount_; ++k) {
      const std::size_t s = order_[k];
      start[s] = size + headerSize(s);
      size = start[s] + bytes_[s];
    }
    buf = std::make_unique_for_overwrite<char[]>(size + kSpill);
    char* const out = buf.get();
    std::memcpy(out, "\xEF\xBB\xBF", 3);
    if (repeats_) return {out, static_cast<std::size_t>(renderReplayed(out + 3) - out)};

    char* at[kSectionCount];
    for (std::size_t s = 0; s < kSectionCount; ++s) at[s] = out + start[s];
    for (const Entry& e : entries_) {
      if (e.readable16)
        lines<true>(e, at, std::make_index_sequence<kSectionCount>{});
      else
        lines<false>(e, at, std::make_index_sequence<kSectionCount>{});
    }
    // The headers, and each section's first lines again, exactly: the last line of the section
    // before may have written up to kSpill bytes past its end.
    for (std::size_t k = 0; k < sectionCount_; ++k) {
      const std::size_t s = order_[k];
      char* p = header(out + start[s] - headerSize(s), s);
      for (std::size_t i = 0; i < entries_.size() && p < out + start[s] + kSpill; ++i)
        if (((entries_[i].present >> s) & 1u) != 0) p = line<false>(p, entries_[i], entries_[i], s);
    }
    return {out, size};
  }

 private:
  static constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);
  // A short piece is copied as sixteen bytes: a line may write this far past its end (the next
  // line overwrites it).
  static constexpr std::size_t kSpill = 16;

  // The record fields kept: all but kOther.
  static constexpr std::size_t kRecordFields = kOther;

  struct Entry {
    Entry() {}  // every member is set by add and finish: no zeroing first
    Offset off[kRecordFields];  // in the answer
    Offset len[kRecordFields];
    std::uint32_t seen;
    std::uint32_t id;   // the first entry of the same name (without regard to case)
    char load[16];      // the load's text
    std::uint8_t loadLen;
    std::uint8_t present;  // bit per section; 0: not stored
    bool readable16;       // sixteen bytes can be read at every value
  };

  std::string_view view(const Entry& e, Field f) const { return {base_ + e.off[f], e.len[f]}; }

  static std::size_t headerSize(std::size_t s) { return std::strlen(kSections[s]) + 4; }

  static char* header(char* p, std::size_t s) {
    const std::size_t n = std::strlen(kSections[s]);
    *p++ = '[';
    std::memcpy(p, kSections[s], n);
    p += n;
    std::memcpy(p, "]\r\n", 3);
    return p + 3;
  }

  template <bool kWide>
  static char* put(char* p, const char* v, std::size_t n) {
    if (kWide && n <= 16)
      std::memcpy(p, v, 16);
    else
      std::memcpy(p, v, n);
    return p + n;
  }

  // "name=value" CR LF for section s: the name as spelling has it, the value latest's. kWide:
  // sixteen bytes can be read at both.
  template <bool kWide>
  char* line(char* p, const Entry& spelling, const Entry& latest, std::size_t s) const {
    p = put<kWide>(p, base_ + spelling.off[kName], spelling.len[kName]);
    *p++ = '=';
    if (s == kLoadSection)
      p = put<kWide>(p, latest.load, latest.loadLen);
    else
      p = put<kWide>(p, base_ + latest.off[kSectionField[s]], latest.len[kSectionField[s]]);
    p[0] = '\r';
    p[1] = '\n';
    return p + 2;
  }

  template <bool kWide, std::size_t... S>
  void lines(const Entry& e, char* (&at)[kSectionCount], std::index_sequence<S...>) const {
    ((at[S] = ((e.present >> S) & 1u) != 0 ? line<kWide>(at[S], e, e, S) : at[S]), ...);
  }

  // The engine's writes replayed: a key new to its section is appended, spelled as its record
  // spells it; a key already there keeps its line and spelling and takes the latest value; a
  // record without a value removes the key's line (a later value is appended anew).
  char* renderReplayed(char* p) const {
    struct Line {
      std::uint32_t id;        // kNone: removed
      std::uint32_t spelling;  // the entry whose name the line keeps
    };
    std::vector<Line> lines[kSectionCount];
    std::vector<std::uint32_t> latest(entries_.size(), kNone);             // by id
    std::vector<std::uint32_t> at(entries_.size() * kSectionCount, kNone);  // by id and section
    for (std::uint32_t k = 0; k < entries_.size(); ++k) {
      const Entry& e = entries_[k];
      if (e.present == 0) continue;  // not stored
      latest[e.id] = k;
      for (std::size_t s = 0; s < kSectionCount; ++s) {
        std::uint32_t& line = at[e.id * kSectionCount + s];
        if (((e.present >> s) & 1u) != 0) {
          if (line == kNone) {
            line = static_cast<std::uint32_t>(lines[s].size());
            lines[s].push_back({e.id, k});
          }
        } else if (line != kNone) {
          lines[s][line].id = kNone;
          line = kNone;
        }
      }
    }
    for (std::size_t k = 0; k < sectionCount_; ++k) {
      const std::size_t s = order_[k];
      p = header(p, s);
      for (const Line& l : lines[s])
        if (l.id != kNone) p = line<false>(p, entries_[l.spelling], entries_[latest[l.id]], s);
    }
    return p;
  }

  // The first entry of a name equal to this one without regard to case; open addressing with
  // linear probing, at most half full.
  std::uint32_t idOf(std::string_view key, std::uint32_t entry) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    const std::uint32_t h = hashNoCase(key);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.entry == kNone) {
        slot = {h, entry};
        ++used_;
        return entry;
      }
      if (slot.hash == h && sameNoCase(view(entries_[slot.entry], kName), key)) {
        repeats_ = true;
        return slot.entry;
      }
    }
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(2 * old.size(), Slot{0, kNone});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.entry == kNone) continue;
      std::size_t i = slot.hash & mask;
      while (slots_[i].entry != kNone) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  struct Slot {
    std::uint32_t hash;
    std::uint32_t entry;  // kNone: free
  };
  const char* base_;
  std::vector<Entry> entries_;  // every usable record, in answer order
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  std::size_t stored_ = 0;  // entries with a usable name
  bool repeats_ = false;    // some name came again
  std::uint32_t sectionsSeen_ = 0;
  std::uint8_t order_[kSectionCount] = {};  // sections in the order of their first entry
  std::size_t sectionCount_ = 0;
  std::size_t bytes_[kSectionCount] = {};  // each section's lines
};

// Temporary file beside the target, then rename: a reader sees no store or the whole store. The
// prepared bytes go out in one write.
bool writeAtomically(const std::string& path, std::string_view bytes) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string tmp;
  std::FILE* f = nullptr;
  for (int attempt = 0; attempt < 8 && f == nullptr; ++attempt) {
    tmp = path + "." + std::to_string(rng() % 1000000000) + ".tmp";
    f = std::fopen(tmp.c_str(), "wbx");
  }
  if (f == nullptr) return false;
  std::setvbuf(f, nullptr, _IONBF, 0);  // nothing to gain from copying through a buffer
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fclose(f) == 0 && ok;
  std::error_code ec;
  if (ok) fs::rename(tmp, path, ec);
  if (!ok || ec) fs::remove(tmp, ec);
  return ok && !ec;
}

}  // namespace

namespace {

// A fresh store (the login's case, init deleted it): built in memory, written once. Nothing is
// written when no record has a usable name.
template <typename Offset>
void writeFreshStore(const std::string& answer, const std::string& storePath) {
  FreshStore<Offset> fresh(answer);
  forEachRecord(answer, [&](const RawRecord& r) { fresh.add(r); });
  fresh.finish();
  if (fresh.empty()) return;
  // UTF-8 (with its mark) holds every text of any answer; the code page would lose some.
  std::unique_ptr<char[]> buf;
  writeAtomically(storePath, fresh.render(buf));
}

}  // namespace

void ParseServerList(const std::string& answer, const std::string& storePath,
                     const platform::CodePage& codePage) {
  std::error_code ec;
  auto size = fs::file_size(storePath, ec);
  if (ec || size == 0) {
    if (answer.size() <= std::numeric_limits<std::uint32_t>::max())
      writeFreshStore<std::uint32_t>(answer, storePath);
    else
      writeFreshStore<std::size_t>(answer, storePath);
    return;
  }
  // A store that already holds something: the records are added to it through the profile engine,
  // written once at the end.
  common::ProfileFile store(storePath, codePage);
  store.beginBatch();
  forEachRecord(answer, [&](const RawRecord& r) {
    const std::string_view key = keyName(r.value[kName], r.readable16);
    if (key.empty()) return;
    std::optional<std::int64_t> load;
    if (r.has(kOnline) && r.has(kMax)) load = loadOf(r.value[kOnline], r.value[kMax], r.readable16);
    const std::uint32_t present = sectionsOf(r.seen, load.has_value());
    // A later record of the same name (without regard to case) takes over the earlier one's
    // entries in place; what it lacks must not survive from the earlier one.
    const std::string name(key);
    for (std::size_t s = 0; s < kSectionCount; ++s) {
      if (((present >> s) & 1u) == 0)
        store.deleteKey(kSections[s], name);
      else if (s == kLoadSection)
        store.writeString(kSections[s], name, std::to_string(*load) + "%");
      else
        store.writeString(kSections[s], name, std::string(r.has(kSectionField[s]) ? r.value[kSectionField[s]] : ""));
    }
  });
  store.endBatch();
}

}  // namespace vesk::app
