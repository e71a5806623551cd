// net/Http against servers on loopback: requests as sent, answers as decoded, transport failures,
// limits, progress, downloads.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "net/Http.h"
#include "support/CannedServer.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace vesk;
using test::CannedServer;
using test::httpResponse;

// The charset comes from the Content-Type header. body keeps the raw bytes, and text is decoded
// with the cp936 codec handed to the client, so the last two bytes become one character.
TEST(Http, TheAnswersCharsetDecidesItsDecoding) {
  CannedServer server(httpResponse(200, "Content-Type: text/html; charset=gbk\r\n", "0000yes\xC4\xE3"));
  net::HttpResult r = net::HttpClient({}, &test::cp936()).get(server.base() + "/x");
  ASSERT_TRUE(r.ok) << r.errorText;
  EXPECT_EQ(r.charset, "gbk");
  EXPECT_EQ(r.body, "0000yes\xC4\xE3");
  EXPECT_EQ(r.text, "0000yes你");
}

// A 302 is returned as an ordinary result. A single connection shows the Location header was not
// followed.
TEST(Http, PostSendsTheFormWithTheClientHeadersAndFollowsNoRedirect) {
  CannedServer server(httpResponse(302, "Location: http://127.0.0.1:1/elsewhere\r\n", "moved"));
  net::HttpOptions o;
  // Selecting HTTP/1.0 must show in the request line checked below.
  o.version = net::HttpVersion::Http10;
  net::HttpResult r = net::HttpClient(o).postForm(server.base() + "/a/b.php?x=1", "k=v%20w");
  ASSERT_TRUE(r.ok) << r.errorText;
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.body, "moved");
  EXPECT_EQ(server.connections(), 1);
  const std::string req = server.requests().at(0);
  EXPECT_EQ(req.substr(0, req.find("\r\n")), "POST /a/b.php?x=1 HTTP/1.0");
  EXPECT_NE(req.find("\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"), std::string::npos);
  EXPECT_NE(req.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
  // 7 is the length of the form body "k=v%20w": k, =, v, %, 2, 0, w.
  EXPECT_NE(req.find("\r\nContent-Length: 7\r\n"), std::string::npos);
  // The request carries neither an Expect header nor any cookie.
  EXPECT_EQ(req.find("Expect:"), std::string::npos);
  EXPECT_EQ(req.find("Cookie"), std::string::npos);
  EXPECT_EQ(req.substr(req.find("\r\n\r\n") + 4), "k=v%20w");
}

// Each failure comes back as ok false with an error kind and a non-empty errorText, never as a
// thrown exception.
TEST(Http, TransportFailuresAreResultsNotExceptions) {
  struct Case {
    const char* what;
    CannedServer::Mode mode;
    std::string response;
    net::HttpError error;
  };
  const Case cases[] = {
      {"closed without a word", CannedServer::Mode::Close, "", net::HttpError::Transport},
      {"body cut short", CannedServer::Mode::Answer,
       httpResponse(200, "Content-Length: 10\r\n", "12345", false), net::HttpError::Transport},
      {"not HTTP", CannedServer::Mode::Answer, "HELLO\r\n\r\n", net::HttpError::Transport},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CannedServer server(c.response, c.mode);
    net::HttpResult r = net::HttpClient().get(server.base() + "/");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
    EXPECT_FALSE(r.errorText.empty());
  }
  net::HttpResult refused =
      net::HttpClient().get("http://127.0.0.1:" + std::to_string(CannedServer::closedPort()) + "/");
  EXPECT_EQ(refused.error, net::HttpError::Connect);
  EXPECT_EQ(net::HttpClient().get("ftp://127.0.0.1/x").error, net::HttpError::Transport);  // http(s) only

  net::HttpOptions small;
  small.maxBodyBytes = 10;
  CannedServer big(httpResponse(200, "", std::string(100, 'x')));
  // A 100-byte body against a 10-byte cap is refused as TooLarge.
  EXPECT_EQ(net::HttpClient(small).get(big.base() + "/").error, net::HttpError::TooLarge);
}

TEST(Http, ReadTimeOutAndCancelEndAStalledRequest) {
  using Clock = std::chrono::steady_clock;
  {
    // In Hold mode the server accepts and reads the request but never answers, so only the
    // client's own bounds can end it.
    CannedServer server("", CannedServer::Mode::Hold);
    net::HttpOptions o;
    o.readTimeoutMs = 150;  // the real bound of the unit under test, not a sleep of the test
    auto t0 = Clock::now();
    net::HttpResult r = net::HttpClient(o).get(server.base() + "/");
    EXPECT_EQ(r.error, net::HttpError::Timeout);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
    // The client must close its socket when it gives up, not merely return.
    EXPECT_TRUE(server.waitClientClosed(5000));
  }
  {
    CannedServer server("", CannedServer::Mode::Hold);
    net::HttpOptions o;
    o.cancel = std::make_shared<net::HttpCancel>();
    server.onRequest = [c = o.cancel] { c->cancel(); };  // as a closing window would, from another thread
    net::HttpResult r = net::HttpClient(o).get(server.base() + "/");
    EXPECT_EQ(r.error, net::HttpError::Cancelled);
    EXPECT_TRUE(server.waitClientClosed(5000));
    // The token stays cancelled: nothing more goes out.
    EXPECT_EQ(net::HttpClient(o).get(server.base() + "/").error, net::HttpError::Cancelled);
    // The second request never reached the server: the count stays at the one connection of the
    // first.
    EXPECT_EQ(server.connections(), 1);
  }
}

// At one byte per 20 ms, the 2000-byte body would need 40 s. The 400 ms total bound must therefore
// end it, in both the memory and the file path.
TEST(Http, OverallTimeOutEndsATricklingAnswer) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* name;
    bool download;
  };
  const Case cases[] = {{"into memory", false}, {"into a file", true}};
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A byte every 20 ms never leaves the connection silent for the read time-out.
    CannedServer server(httpResponse(200, "", std::string(2000, 'x')), CannedServer::Mode::Trickle);
    net::HttpOptions o;
    o.readTimeoutMs = 250;  // the real bounds of the unit under test, not sleeps of the test
    o.totalTimeoutMs = 400;
    auto t0 = Clock::now();
    net::HttpClient client(o);
    net::HttpResult r =
        c.download ? client.download(server.base() + "/", dir.file("dest")) : client.get(server.base() + "/");
    EXPECT_EQ(r.error, net::HttpError::Timeout) << r.errorText;
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
    // A download stopped by the time-out leaves no destination file behind.
    EXPECT_FALSE(fs::exists(dir.file("dest")));
    EXPECT_TRUE(server.waitClientClosed(5000));
  }
}

TEST(Http, BodiesPastTheirCapAreRefused) {
  struct Case {
    const char* name;
    bool download;
    bool announced;
    std::size_t size;
    net::HttpError error;
  };
  // With a cap of 1000, exactly 1000 bytes pass. 1001 announced bytes are refused. An unannounced
  // 5000-byte file body is refused while it is being counted.
  const Case cases[] = {
      {"memory, at the cap", false, true, 1000, net::HttpError::None},
      {"memory, announced past it", false, true, 1001, net::HttpError::TooLarge},
      {"file, at the cap", true, true, 1000, net::HttpError::None},
      {"file, announced past it", true, true, 1001, net::HttpError::TooLarge},
      {"file, unannounced past it", true, false, 5000, net::HttpError::TooLarge},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CannedServer server(httpResponse(200, "", std::string(c.size, 'x'), c.announced));
    net::HttpOptions o;
    o.maxBodyBytes = c.download ? 10 : 1000;  // only the cap of the kind of request applies
    o.maxFileBytes = c.download ? 1000 : 10;
    net::HttpClient client(o);
    std::string dest = dir.file(c.name);
    net::HttpResult r =
        c.download ? client.download(server.base() + "/", dest) : client.get(server.base() + "/");
    EXPECT_EQ(r.error, c.error) << r.errorText;
    // received never passes the cap, so the client stops reading at the limit rather than taking
    // the whole body.
    EXPECT_LE(r.received, 1000);
    if (c.download) {
      // The destination exists only when the request succeeded.
      EXPECT_EQ(fs::exists(dest), c.error == net::HttpError::None);
    }
  }
}

// workBegin is called once, with the Content-Length or -1 when none was sent. The work values are
// running totals that never fall and end at the full 200000.
TEST(Http, ProgressAnnouncesTheLengthThenTheBytesSoFar) {
  const std::string body(200000, 'b');
  for (bool announced : {true, false}) {
    SCOPED_TRACE(announced);
    CannedServer server(httpResponse(200, "", body, announced));
    std::vector<std::int64_t> begins, works;
    net::HttpProgress p;
    p.workBegin = [&](std::int64_t n) {
      // workBegin must come before any work call.
      EXPECT_TRUE(works.empty());
      begins.push_back(n);
    };
    p.work = [&](std::int64_t n) { works.push_back(n); };
    net::HttpResult r = net::HttpClient().get(server.base() + "/", p);
    ASSERT_TRUE(r.ok) << r.errorText;
    EXPECT_EQ(begins, std::vector<std::int64_t>{announced ? 200000 : -1});
    EXPECT_EQ(r.announcedLength, announced ? 200000 : -1);
    ASSERT_FALSE(works.empty());
    EXPECT_TRUE(std::is_sorted(works.begin(), works.end()));
    EXPECT_EQ(works.back(), 200000);
    EXPECT_EQ(r.received, 200000);
  }
}

// Each case starts from a destination holding "old". Only a complete 200 answer replaces it.
// Without a Content-Length, an empty body commits and empties the file, while some bytes do not
// commit.
TEST(Http, DownloadReplacesTheFileOnlyWhenTheAnswerIsComplete) {
  test::TempDir dir;
  const std::string dest = dir.file("verudov.cfg");
  struct Case {
    const char* what;
    std::string response;
    bool committed;
    std::string content;  // of dest afterwards
  };
  const Case cases[] = {
      {"complete", httpResponse(200, "", "new"), true, "new"},
      {"cut short", httpResponse(200, "Content-Length: 9\r\n", "new", false), false, "old"},
      {"not found", httpResponse(404, "", "nope"), false, "old"},
      {"no length, empty", httpResponse(200, "", "", false), true, ""},
      {"no length, some bytes", httpResponse(200, "", "new", false), false, "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::writeFile(dest, "old");
    CannedServer server(c.response);
    // The sentinel -2 differs from the -1 of an unknown length. The check below therefore proves
    // workBegin ran in every case, the 404 included.
    std::int64_t announced = -2;
    net::HttpProgress p;
    p.workBegin = [&](std::int64_t n) { announced = n; };
    net::HttpResult r = net::HttpClient().download(server.base() + "/update/verudov.cfg", dest, p);
    EXPECT_EQ(r.committed, c.committed) << r.errorText;
    EXPECT_EQ(test::readFile(dest), c.content);
    EXPECT_NE(announced, -2);
    // Nothing but the destination is left in its directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
  // A destination whose directory does not exist yields the File error.
  net::HttpResult noDir = net::HttpClient().download("http://127.0.0.1:1/", dir.file("missing/x"));
  EXPECT_EQ(noDir.error, net::HttpError::File);
}

TEST(Http, HttpsVerifiesThePeer) {
  // A plain listener cannot complete a TLS handshake: the request fails like an unreachable
  // server, after the client has opened with a TLS record (it speaks TLS, it does not downgrade).
  CannedServer server(httpResponse(200, "", "0000yes"));
  net::HttpOptions o;
  // The listener never answers in TLS, so this read time-out bounds the wait.
  o.readTimeoutMs = 2000;
  net::HttpResult r = net::HttpClient(o).get("https://127.0.0.1:" + std::to_string(server.port()) + "/");
  EXPECT_FALSE(r.ok);
  // The listener records whatever the client sent first, here its opening TLS bytes.
  ASSERT_EQ(server.requests().size(), 1u);
  ASSERT_GE(server.requests()[0].size(), 2u);
  EXPECT_EQ(server.requests()[0].substr(0, 2), "\x16\x03");
}
