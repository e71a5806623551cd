/*
 * Runs HTTP requests through libcurl's multi interface, so that one loop can apply its own
 * connect, read and overall time-outs and respond to cancellation. perform configures the easy
 * handle and routes headers, body bytes and progress through callbacks into a shared Transfer and
 * Sink, then turns the outcome into an HttpResult. get and postForm keep the body in memory and
 * decode it to text. download streams into a .part file beside the destination and renames it only
 * for a complete answer. HttpCancel connects a caller's cancel to the running multi handle.
 */
#include "net/Http.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "common/TempNames.h"
#include "common/Text.h"
#include "platform/CodePage.h"

namespace vesk::net {
namespace fs = std::filesystem;
using common::lowerAscii;
using common::startsWithNoCase;
using common::trimBlanksAndBreaks;

namespace {

void globalInit() {
  // curl_global_init is not thread-safe; the first request of the process does it, once.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::int64_t steadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// ---- cancellation ----

void HttpCancel::cancel() {
  // Holding the lock while waking means cancel cannot touch a multi handle after detach, which
  // Handles calls before cleaning that handle up.
  std::lock_guard lk(mu_);
  flag_ = true;
  if (multi_ != nullptr) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void HttpCancel::attach(void* multi) {
  std::lock_guard lk(mu_);
  multi_ = multi;
}

void HttpCancel::detach() {
  std::lock_guard lk(mu_);
  multi_ = nullptr;
}

// ---- one transfer ----

namespace {

// Where body bytes go: memory for get and postForm, file for download. tooLarge and fileFailed
// record why onBody returned 0, so classify can tell those write errors apart.
struct Sink {
  std::string* memory = nullptr;
  std::FILE* file = nullptr;
  std::int64_t limit = 0;  // 0: none
  bool tooLarge = false;
  bool fileFailed = false;
};

// State shared by the three callbacks and perform's loop: lastActivity is the read time-out's
// clock, and begun makes workBegin fire once with the final answer's announced length.
struct Transfer {
  HttpResult* result = nullptr;
  const HttpProgress* progress = nullptr;
  HttpCancel* cancel = nullptr;
  void* sink = nullptr;
  // The header block being read: a 1xx answer is followed by the real one.
  long blockStatus = 0;
  std::int64_t blockLength = -1;
  bool begun = false;
  std::int64_t lastActivity = 0;
  curl_off_t lastUpload = 0;

  void begin() {
    if (begun) return;
    begun = true;
    result->announcedLength = blockLength;
    if (progress->workBegin) progress->workBegin(blockLength);
  }
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  t.lastActivity = steadyMs();
  std::string_view line = trimBlanksAndBreaks(std::string_view(data, n));
  // A status line opens a new header block, so a length from an earlier 1xx block is forgotten;
  // "HTTP/1.1 200 OK" gives status 200.
  if (startsWithNoCase(line, "http/")) {
    t.blockLength = -1;
    t.blockStatus = 0;
    std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view code = trimBlanksAndBreaks(line.substr(sp + 1)).substr(0, 3);
      long v = 0;
      for (char c : code) v = (c >= '0' && c <= '9') ? v * 10 + (c - '0') : v;
      t.blockStatus = v;
    }
  } else if (startsWithNoCase(line, "content-length:")) {
    std::string_view v = trimBlanksAndBreaks(line.substr(15));
    std::int64_t len = 0;
    // At most 18 digits keeps the value within int64; an empty value or any non-digit leaves the
    // length unknown (-1).
    bool digits = !v.empty() && v.size() < 19;
    for (char c : v) {
      if (c < '0' || c > '9') digits = false;
      len = digits ? len * 10 + (c - '0') : len;
    }
    t.blockLength = digits ? len : -1;
  } else if (line.empty() && t.blockStatus >= 200) {
    t.begin();  // the final answer's body starts now (it may be empty)
  }
  return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  auto& sink = *static_cast<Sink*>(t.sink);
  const size_t n = size * count;
  t.lastActivity = steadyMs();
  // Also begins here when the body's first bytes arrive before begin has run; once begun it does
  // nothing.
  t.begin();
  // An announced length past the cap is refused before a byte of it is kept.
  if (sink.limit > 0 && (t.result->received + static_cast<std::int64_t>(n) > sink.limit ||
                         t.result->announcedLength > sink.limit)) {
    sink.tooLarge = true;
    return 0;  // ends the transfer with a write error
  }
  if (sink.memory != nullptr) {
    // Room for the whole announced body at once: growing piece by piece would, for a large
    // answer, hold the old and the new buffer at the same time.
    const std::int64_t announced = t.result->announcedLength;
    // Reserved once, before the first piece is appended, and only for a positive announced size
    // within the cap.
    if (sink.memory->empty() && announced > 0 && (sink.limit <= 0 || announced <= sink.limit))
      sink.memory->reserve(static_cast<std::size_t>(announced));
    sink.memory->append(data, n);
  } else if (sink.file != nullptr && n > 0 && std::fwrite(data, 1, n, sink.file) != n) {
    sink.fileFailed = true;
    return 0;
  }
  t.result->received += static_cast<std::int64_t>(n);
  if (t.progress->work) t.progress->work(t.result->received);
  return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto& t = *static_cast<Transfer*>(user);
  if (ulnow != t.lastUpload) {  // the server is taking our request body: not silence
    t.lastUpload = ulnow;
    t.lastActivity = steadyMs();
  }
  // Returning 1 makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, which classify maps to
  // Cancelled only when the flag is really set.
  return (t.cancel != nullptr && t.cancel->cancelled()) ? 1 : 0;
}

// A write error becomes TooLarge or File according to the Sink flags; any code not listed here is
// Transport.
HttpError classify(CURLcode code, const Sink& sink, bool cancelled) {
  switch (code) {
    case CURLE_OK:
      return HttpError::None;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpError::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError::Timeout;
    case CURLE_ABORTED_BY_CALLBACK:
      return cancelled ? HttpError::Cancelled : HttpError::Transport;
    case CURLE_WRITE_ERROR:
      if (sink.tooLarge) return HttpError::TooLarge;
      if (sink.fileFailed) return HttpError::File;
      return HttpError::Transport;
    default:
      return HttpError::Transport;
  }
}

// Frees what a transfer holds, whichever way it ends.
struct Handles {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headers = nullptr;
  HttpCancel* cancel = nullptr;
  bool added = false;
  // The easy handle leaves the multi before either is cleaned up, and the header list it points at
  // is freed last.
  ~Handles() {
    if (cancel != nullptr) cancel->detach();  // before the multi handle goes away
    if (added) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (headers != nullptr) curl_slist_free_all(headers);
  }
};

HttpResult perform(const HttpOptions& opt, const std::string& url, const std::string* postBody, Sink& sink,
                   const HttpProgress& progress) {
  HttpResult r;
  globalInit();
  HttpCancel* cancel = opt.cancel.get();
  if (cancel != nullptr && cancel->cancelled()) {
    r.error = HttpError::Cancelled;
    r.errorText = "cancelled";
    return r;
  }
  Handles h;
  h.easy = curl_easy_init();
  h.multi = curl_multi_init();
  if (h.easy == nullptr || h.multi == nullptr) {
    r.error = HttpError::Transport;
    r.errorText = "cannot create an HTTP handle";
    return r;
  }
  Transfer t;
  t.result = &r;
  t.progress = &progress;
  t.cancel = cancel;
  t.sink = &sink;

  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* e = h.easy;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for name lookups
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are not followed; a 3xx answer comes back with its own status.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_PROXY, "");  // the service is reached directly, as it always was
  curl_easy_setopt(e, CURLOPT_USERAGENT, opt.userAgent.c_str());
  long version = CURL_HTTP_VERSION_NONE;
  if (opt.version == HttpVersion::Http10) version = CURL_HTTP_VERSION_1_0;
  if (opt.version == HttpVersion::Http11) version = CURL_HTTP_VERSION_1_1;
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, version);
  if (opt.connectTimeoutMs > 0)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opt.connectTimeoutMs));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, opt.verifyTls ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, opt.verifyTls ? 2L : 0L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);

  // No "Expect: 100-continue": the request goes out in one piece, as the service expects.
  h.headers = curl_slist_append(h.headers, "Expect:");
  if (postBody != nullptr)
    h.headers = curl_slist_append(h.headers, "Content-Type: application/x-www-form-urlencoded");
  for (const std::string& extra : opt.headers) h.headers = curl_slist_append(h.headers, extra.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, h.headers);
  if (postBody != nullptr) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody->size()));
    // CURLOPT_POSTFIELDS does not copy the body, so formBody must outlive the transfer, which
    // holds because postForm passes it by reference for the whole call.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, postBody->data());
  }

  curl_multi_add_handle(h.multi, e);
  h.added = true;
  // From here on, a cancel from another thread wakes curl_multi_poll at once instead of after up
  // to waitMs.
  if (cancel != nullptr) {
    h.cancel = cancel;
    cancel->attach(h.multi);
  }

  // The read time-out counts from the moment the connection stands; before that the connect
  // time-out applies. The overall time-out counts from now, whatever arrives meanwhile: a server
  // that sends a byte now and then never falls silent long enough for the read time-out.
  bool connected = false;
  bool ownStop = false;
  const std::int64_t started = steadyMs();
  t.lastActivity = started;
  int running = 1;
  while (true) {
    // running falls to 0 once the transfer is over, however it ended; the outcome is read
    // afterwards from the multi's messages.
    if (curl_multi_perform(h.multi, &running) != CURLM_OK || running == 0) break;
    if (cancel != nullptr && cancel->cancelled()) {
      r.error = HttpError::Cancelled;
      r.errorText = "cancelled";
      ownStop = true;
      break;
    }
    // The poll waits at most one second, shortened to whatever remains of the overall or read
    // time-out, so each is checked near its deadline.
    int waitMs = 1000;
    if (opt.totalTimeoutMs > 0) {
      std::int64_t left = started + opt.totalTimeoutMs - steadyMs();
      if (left <= 0) {
        r.error = HttpError::Timeout;
        r.errorText = "not complete after " + std::to_string(opt.totalTimeoutMs) + " ms";
        ownStop = true;
        break;
      }
      waitMs = static_cast<int>(std::min<std::int64_t>(waitMs, left));
    }
    if (opt.readTimeoutMs > 0) {
      std::int64_t now = steadyMs();
      if (!connected) {
        curl_off_t connectTime = 0;
        // The connect time reads 0 until a connection stands; the first positive value restarts
        // the read clock from now, so connecting does not count as silence.
        curl_easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &connectTime);
        if (connectTime > 0) {
          connected = true;
          t.lastActivity = std::max(t.lastActivity, now);
        }
      }
      if (connected) {
        // With readTimeoutMs 30000 and the last byte at 10000 ms: at 25000 ms, left is 15000 and
        // the poll still waits at most 1000; at 40000 ms the transfer stops as Timeout.
        std::int64_t left = t.lastActivity + opt.readTimeoutMs - now;
        if (left <= 0) {
          r.error = HttpError::Timeout;
          r.errorText = "no data for " + std::to_string(opt.readTimeoutMs) + " ms";
          ownStop = true;
          break;
        }
        waitMs = static_cast<int>(std::min<std::int64_t>(waitMs, left));
      }
    }
    // Blocks on the sockets (and the library's own timers) up to waitMs; a cancel wakes it.
    curl_multi_poll(h.multi, nullptr, 0, waitMs, nullptr);
  }

  // Status and content type are read even when the loop stopped on its own, so a timed-out or
  // cancelled result still shows what the server had answered.
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  r.status = status;
  char* type = nullptr;
  if (curl_easy_getinfo(e, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) {
    r.contentType = type;
    r.charset = charsetOf(r.contentType);
  }
  // A stop by this loop has already set error and errorText and is returned as it stands.
  if (ownStop) return r;

  CURLcode code = CURLE_RECV_ERROR;
  bool finished = false;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(h.multi, &left))
    if (msg->msg == CURLMSG_DONE) {
      code = msg->data.result;
      finished = true;
    }
  if (!finished) {
    r.error = HttpError::Transport;
    r.errorText = "the transfer did not finish";
    return r;
  }
  // ok means only that the transport succeeded; an answer such as 404 still leaves ok true, and
  // callers check status.
  r.error = classify(code, sink, cancel != nullptr && cancel->cancelled());
  r.ok = r.error == HttpError::None;
  if (!r.ok) {
    if (r.error == HttpError::Cancelled)
      r.errorText = "cancelled";
    else if (r.error == HttpError::TooLarge)
      r.errorText = "answer larger than " + std::to_string(sink.limit) + " bytes";
    else
      r.errorText = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code));
  }
  return r;
}

}  // namespace

HttpClient::HttpClient(HttpOptions options, const platform::CodePage* codePage)
    : options_(std::move(options)), codePage_(codePage) {}

HttpResult HttpClient::get(const std::string& url, const HttpProgress& progress) const {
  std::string body;
  Sink sink;
  sink.memory = &body;
  sink.limit = options_.maxBodyBytes;
  HttpResult r = perform(options_, url, nullptr, sink, progress);
  r.body = std::move(body);
  // Without a code page the answer stays as bytes in body, and text is not set.
  if (codePage_ != nullptr) r.text = decodeText(r.body, r.charset, *codePage_);
  return r;
}

HttpResult HttpClient::postForm(const std::string& url, const std::string& formBody,
                                const HttpProgress& progress) const {
  std::string body;
  Sink sink;
  sink.memory = &body;
  sink.limit = options_.maxBodyBytes;
  HttpResult r = perform(options_, url, &formBody, sink, progress);
  r.body = std::move(body);
  if (codePage_ != nullptr) r.text = decodeText(r.body, r.charset, *codePage_);
  return r;
}

HttpResult HttpClient::download(const std::string& url, const std::string& destPath,
                                const HttpProgress& progress) const {
  // The temporary file sits beside the destination so the final rename stays on one file system
  // and a reader sees the old file or the new one, never a part.
  fs::path dest(destPath);
  fs::path dir = dest.parent_path();
  fs::path tmp;
  std::FILE* f = nullptr;
  // Up to eight random names; here any open failure tries again, not only a clash.
  for (int attempt = 0; attempt < 8 && f == nullptr; ++attempt) {
    tmp = dir / common::temporaryName(dest.filename().string(), common::kPartialSuffix);
    f = std::fopen(tmp.c_str(), "wbx");
  }
  if (f == nullptr) {
    HttpResult r;
    r.error = HttpError::File;
    r.errorText = "cannot create a file in " + (dir.empty() ? std::string(".") : dir.string());
    return r;
  }
  Sink sink;
  sink.file = f;
  sink.limit = options_.maxFileBytes;
  HttpResult r = perform(options_, url, nullptr, sink, progress);
  // fclose flushes the stdio buffer; if it fails the file may be short, so the rename is withheld.
  bool written = std::fclose(f) == 0;
  std::error_code ec;
  // E.g. an announced 1000 with 1000 received commits; 800 received of 1000 does not, and the
  // .part file is removed.
  bool complete = r.ok && r.status == 200 && r.received == std::max<std::int64_t>(r.announcedLength, 0);
  if (complete && written) {
    fs::rename(tmp, dest, ec);
    r.committed = !ec;
  }
  if (!r.committed) fs::remove(tmp, ec);
  // A complete answer that could not be put in place becomes a File error; otherwise the result
  // keeps what perform set.
  if (complete && !r.committed) {
    r.error = HttpError::File;
    r.errorText = "cannot write " + destPath;
  }
  return r;
}

// ---- text ----

std::string formEncode(std::string_view utf8) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(utf8.size() * 3);
  for (unsigned char c : utf8) {
    // The unreserved characters stay; every other byte, the space and each byte of a multi-byte
    // UTF-8 character included, becomes %XX in upper-case hex: "a b" becomes "a%20b".
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '~';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string charsetOf(std::string_view contentType) {
  std::size_t pos = contentType.find(';');
  // Walks the parameters after each ';'; for text/html; Charset="UTF-8" the name matches
  // regardless of case and the result is "utf-8".
  while (pos != std::string_view::npos) {
    std::size_t next = contentType.find(';', pos + 1);
    std::string_view param = trimBlanksAndBreaks(
        contentType.substr(pos + 1, next == std::string_view::npos ? next : next - pos - 1));
    pos = next;
    std::size_t eq = param.find('=');
    if (eq == std::string_view::npos || lowerAscii(trimBlanksAndBreaks(param.substr(0, eq))) != "charset")
      continue;
    std::string_view v = trimBlanksAndBreaks(param.substr(eq + 1));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
      v = trimBlanksAndBreaks(v.substr(1, v.size() - 2));
    return lowerAscii(v);
  }
  return {};
}

std::string decodeText(std::string_view bytes, std::string_view charset, const platform::CodePage& codePage) {
  std::string cs = lowerAscii(trimBlanksAndBreaks(charset));
  if (cs == "utf-8" || cs == "utf8") {
    if (platform::isValidUtf8(bytes)) return std::string(bytes);
    // Through UTF-16 and back: every malformed byte becomes U+FFFD.
    return platform::utf16leToUtf8(platform::utf8ToUtf16le(bytes));
  }
  // The code page is GBK with the GB18030 four-byte forms, a superset of GB2312.
  static constexpr std::string_view kChinese[] = {"gbk",   "gb2312",      "gb18030",  "cp936", "x-gbk",
                                                  "ms936", "windows-936", "csgb2312", "euc-cn"};
  // Every Chinese charset label goes through the code page's ANSI conversion, whichever label the
  // server used.
  if (std::find(std::begin(kChinese), std::end(kChinese), cs) != std::end(kChinese))
    return codePage.fromAnsi(bytes);
  // Other names are tried with the code page's decoder; a name it cannot handle, or no charset at
  // all, falls back to Latin-1, which maps each byte to one character.
  if (!cs.empty())
    if (std::optional<std::string> text = codePage.decode(bytes, cs)) return std::move(*text);
  return platform::latin1ToUtf8(bytes);
}

}  // namespace vesk::net
