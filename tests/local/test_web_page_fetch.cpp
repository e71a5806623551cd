// The light panel's page fetched from servers on loopback: a page with its pictures within bounds
// (reference back end and canned answers); the loader's hand-over and its time limit on the
// virtual loop.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "net/PageLoader.h"
#include "net/WebPage.h"
#include "support/Backend.h"
#include "support/CannedServer.h"
#include "support/TestSupport.h"
#include "ui/Loops.h"

using namespace vesk;
using test::CannedServer;
using test::httpResponse;

namespace {

// Fetches pages from loopback servers with net::fetchWebPage and checks the result's ok flag, html
// and pictures under different PageLimits, content types, statuses and addresses. The same server
// backs a net::PageLoader driven by a ui::VirtualLoop, whose callback collects the WebPage it
// hands over. The tests check the loader's finished() state, its time limit counted on the loop's
// clock, and that destroying it mid-request keeps the callback from running.
TEST(WebPage, NoticePageWithItsPictureFromTheBackEnd) {
  test::Backend backend;
  auto page = net::fetchWebPage(backend.baseUrl() + "/notice", {}, test::cp936(), nullptr);
  ASSERT_TRUE(page.ok) << page.error;
  EXPECT_NE(page.html.find("系统公告"), std::string::npos);
  ASSERT_EQ(page.images.size(), 1u);
  EXPECT_EQ(page.images[0].url, backend.baseUrl() + "/images/notice.png");
  EXPECT_EQ(page.images[0].bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");

  struct Case {
    const char* name;
    net::PageLimits limits;
    bool ok;
    std::size_t images;
  };
  // Each PageLimits object changes one field from the defaults, so each case tests only that
  // limit.
  net::PageLimits tinyPage, tinyImage, tinyTotal, noImages;
  tinyPage.maxPageBytes = 100;
  tinyImage.maxImageBytes = 100;
  tinyTotal.maxImageTotalBytes = 100;
  noImages.maxImages = 0;
  // Only the page limit fails the whole fetch; the picture limits drop pictures while the page
  // stays ok.
  for (const Case& c :
       {Case{"page too large", tinyPage, false, 0}, Case{"picture too large", tinyImage, true, 0},
        Case{"pictures too large together", tinyTotal, true, 0}, Case{"no pictures", noImages, true, 0}}) {
    SCOPED_TRACE(c.name);
    auto p = net::fetchWebPage(backend.baseUrl() + "/notice", c.limits, test::cp936(), nullptr);
    EXPECT_EQ(p.ok, c.ok);
    EXPECT_EQ(p.images.size(), c.images);
  }
}

TEST(WebPage, WhatAnAddressAnswersDecidesWhatShows) {
  struct Case {
    const char* name;
    std::string response;
    bool ok;
    const char* html;  // part of the html shown
  };
  const Case cases[] = {
      {"gbk page", httpResponse(200, "Content-Type: text/html; charset=gbk\r\n", "<b>\xC4\xE3</b>"), true,
       "<b>你</b>"},
      {"plain text", httpResponse(200, "Content-Type: text/plain\r\n", "a<b"), true, "<pre>a&lt;b</pre>"},
      {"a picture", httpResponse(200, "Content-Type: image/png\r\n", "\x89PNG"), true, "<img src=\"http://"},
      {"no page", httpResponse(200, "Content-Type: application/octet-stream\r\n", "MZ"), false, ""},
      {"not found", httpResponse(404, "Content-Type: text/html\r\n", "gone"), false, ""},
      {"redirect", httpResponse(302, "Location: /elsewhere\r\n", ""), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CannedServer server(c.response);
    auto page = net::fetchWebPage(server.base() + "/p", {}, test::cp936(), nullptr);
    EXPECT_EQ(page.ok, c.ok) << page.error;
    // For failing cases the expected html is empty, and find("") returns 0, so this check always
    // passes there and only ok is tested.
    EXPECT_NE(page.html.find(c.html), std::string::npos) << page.html;
  }
  // A connection refused on a port with no listener and a file: address must both end with ok
  // false.
  auto refused = net::fetchWebPage("http://127.0.0.1:" + std::to_string(CannedServer::closedPort()) + "/", {},
                                   test::cp936(), nullptr);
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(net::fetchWebPage("file:///etc/passwd", {}, test::cp936(), nullptr).ok);
}

TEST(WebPage, PicturesAreFetchedOnceEachAndAtMostTheLimit) {
  std::string html;
  // i % 20 gives 20 distinct addresses, each appearing twice across the 40 tags, well above
  // maxImages = 5.
  for (int i = 0; i < 40; ++i) html += "<img src=\"/p" + std::to_string(i % 20) + ".png\">";
  CannedServer server(httpResponse(200, "Content-Type: text/html\r\n", html));
  net::PageLimits limits;
  limits.maxImages = 5;
  auto page = net::fetchWebPage(server.base() + "/", limits, test::cp936(), nullptr);
  ASSERT_TRUE(page.ok);
  // The canned answer is a page, not a picture, but it arrives: each counts once.
  EXPECT_EQ(page.images.size(), 5u);
  // One connection for the page plus five for pictures gives 6: repeated addresses and pictures
  // past the limit open none.
  EXPECT_EQ(server.connections(), 6);
}

TEST(WebPage, LoaderHandsThePageToTheLoop) {
  test::Backend backend;
  ui::VirtualLoop loop;
  std::vector<net::WebPage> pages;
  net::PageLoader loader(loop, backend.baseUrl() + "/banner", {}, net::kPageLoadTotalMs, test::cp936(),
                         [&](net::WebPage p) { pages.push_back(std::move(p)); });
  ASSERT_TRUE(loop.runUntil([&] { return !pages.empty(); }, 1000));
  EXPECT_TRUE(pages[0].ok);
  EXPECT_NE(pages[0].html.find("升级VIP"), std::string::npos);
  EXPECT_TRUE(loader.finished());
  // The loop's clock stays under 1000, so the page arrived before any virtual time had to pass.
  EXPECT_LT(loop.now(), 1000);  // no time passed on the loop's clock
}

TEST(WebPage, LoaderGivesUpAtItsTimeLimit) {
  CannedServer server("", CannedServer::Mode::Hold);  // answers nothing
  ui::VirtualLoop loop;
  loop.workerWaitRealMs = 50;  // how long the clock waits for the worker before it moves on
  std::vector<net::WebPage> pages;
  net::PageLoader loader(loop, server.base() + "/", {}, 30000, test::cp936(),
                         [&](net::WebPage p) { pages.push_back(std::move(p)); });
  // The held server never answers, so only the loader's 30000 ms limit can produce a page, and
  // runUntil allows 60000.
  ASSERT_TRUE(loop.runUntil([&] { return !pages.empty(); }, 60000));
  EXPECT_FALSE(pages[0].ok);
  // The failed page arrives no earlier than the loader's time limit on the virtual clock.
  EXPECT_GE(loop.now(), 30000);
  // After giving up, the loader must also close its connection to the server.
  EXPECT_TRUE(server.waitClientClosed(5000));
}

TEST(WebPage, ALoaderThatGoesAwayCancelsAndReportsNothing) {
  CannedServer server("", CannedServer::Mode::Hold);
  std::promise<void> asked;
  server.onRequest = [&asked] { asked.set_value(); };
  ui::VirtualLoop loop;
  bool called = false;
  {
    net::PageLoader loader(loop, server.base() + "/", {}, 30000, test::cp936(),
                           [&](net::WebPage) { called = true; });
    // Waiting until the server has seen the request makes the destructor run while the request is
    // still open.
    ASSERT_EQ(asked.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  }  // joins at once: the request is cancelled
  // Running well past the 30000 ms limit shows no late callback after the loader is gone.
  loop.runFor(60000);
  EXPECT_FALSE(called);
  EXPECT_TRUE(server.waitClientClosed(5000));
}

}  // namespace
