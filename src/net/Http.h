#pragma once
// HTTP exchanges with the service's web back end (login, update manifest, file downloads), over
// libcurl. A request blocks its calling thread; run it on a worker thread when a window must stay
// alive meanwhile. Nothing here touches the user interface: progress arrives through callbacks on
// the requesting thread.
//
// Behaviour common to every request:
//  - User-Agent "Mozilla/3.0 (compatible; Indy Library)" (what the service has always seen), no cookies,
//    no authentication, no proxy from the environment, redirects are not followed;
//  - http and https only; https verifies the peer's certificate and host name;
//  - a connect time-out, a read time-out that ends a request when an open connection has delivered
//    nothing for that long, and an overall time-out that ends it however steadily bytes trickle in;
//  - a cap on the body's size, in memory and in a file;
//  - the body is decoded into UTF-8 by the charset parameter of Content-Type, through the code
//    page's converters (ISO-8859-1 when it is absent or unknown).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::platform {
class CodePage;
}

namespace vesk::net {

inline constexpr const char* kUserAgent = "Mozilla/3.0 (compatible; Indy Library)";

enum class HttpVersion { Default, Http10, Http11 };

// Ends a running request from any thread, at once (the request's wait is woken up). Stays set:
// every later request with this token fails as cancelled. One request at a time per token.
class HttpCancel {
 public:
  void cancel();
  bool cancelled() const { return flag_.load(); }
  // Called by the running request: the wait that cancel() wakes up (a curl multi handle).
  void attach(void* multi);
  void detach();

 private:
  std::mutex mu_;
  std::atomic<bool> flag_{false};
  void* multi_ = nullptr;  // the waiting request's multi handle
};

// Every bound has a value by default, so an exchange that chooses none still ends; callers set
// the figures of their own exchange (docs/login.md, docs/update.md).
struct HttpOptions {
  int connectTimeoutMs = 30000;  // name lookup and connection; 0: the library's own bound (300 s)
  int readTimeoutMs = 60000;     // longest silence on an open connection; 0: no bound
  int totalTimeoutMs = 300000;   // the whole request, first byte out to last byte in; 0: no bound
  HttpVersion version = HttpVersion::Default;
  std::string userAgent = kUserAgent;
  std::vector<std::string> headers;  // extra request headers, "Name: value"
  bool verifyTls = true;
  // A body larger than this ends the request, at once when its announced length says so: a broken
  // server can exhaust neither memory (get, postForm) nor the disk (download). 0: no bound.
  std::int64_t maxBodyBytes = std::int64_t{64} << 20;
  std::int64_t maxFileBytes = std::int64_t{1} << 30;
  std::shared_ptr<HttpCancel> cancel;
};

// Called on the requesting thread. workBegin once, when the final response's body starts, with
// the announced length (Content-Length; -1 when the response announced none); work after every
// piece of the body with the number of body bytes so far.
struct HttpProgress {
  std::function<void(std::int64_t announced)> workBegin;
  std::function<void(std::int64_t soFar)> work;
};

enum class HttpError { None, Connect, Timeout, Cancelled, TooLarge, File, Transport };

struct HttpResult {
  bool ok = false;  // a complete response arrived (whatever its status)
  HttpError error = HttpError::None;
  std::string errorText;  // why not ok, in the library's words
  long status = 0;        // 0 when no response arrived
  std::string contentType;
  std::string charset;  // lower case, as declared; empty when none
  std::int64_t announcedLength = -1;
  std::int64_t received = 0;  // body bytes
  std::string body;           // raw bytes (requests into memory)
  std::string text;           // body in UTF-8 (when the client has a code page)
  bool committed = false;     // download: the destination file has been replaced
};

class HttpClient {
 public:
  // codePage decodes GBK answers; without one `text` stays empty and the caller decodes
  // (decodeText) on a thread where the code page is known to be alive.
  explicit HttpClient(HttpOptions options = {}, const platform::CodePage* codePage = nullptr);

  HttpResult get(const std::string& url, const HttpProgress& progress = {}) const;
  // POST with Content-Type application/x-www-form-urlencoded; formBody is sent as it is.
  HttpResult postForm(const std::string& url, const std::string& formBody,
                      const HttpProgress& progress = {}) const;
  // GET streamed into a temporary file beside destPath, which replaces destPath (rename) only
  // for a complete answer: status 200 and as many body bytes as announced (an answer without a
  // length counts as complete only when empty). Otherwise destPath is left as it was. The body is
  // bounded by maxFileBytes.
  HttpResult download(const std::string& url, const std::string& destPath,
                      const HttpProgress& progress = {}) const;

  const HttpOptions& options() const { return options_; }

 private:
  HttpOptions options_;
  const platform::CodePage* codePage_;
};

// The form encoding of a value: its UTF-8 bytes, every byte other than an ASCII letter, digit,
// "-", ".", "_" or "~" as "%" and two upper-case hex digits (a space too: "%20", never "+").
std::string formEncode(std::string_view utf8);
// The charset parameter of a Content-Type value, lower case, quotes removed; empty when none.
std::string charsetOf(std::string_view contentType);
// Bytes in the named charset -> UTF-8. utf-8 is checked here; gbk, gb2312, gb18030 (and their common
// aliases) go through the code page; any other charset its converters know (big5, koi8-r,
// windows-1251, …) through them; no charset, or one they do not know, is ISO-8859-1. Bytes invalid
// in the charset become U+FFFD.
std::string decodeText(std::string_view bytes, std::string_view charset, const platform::CodePage& codePage);

}  // namespace vesk::net
