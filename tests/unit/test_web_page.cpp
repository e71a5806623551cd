// The light panel's page: addresses resolved against the page, the pictures it names, its
// character set; the fetch of a page with its pictures within bounds (reference back end and
// canned answers on loopback); the loader's hand-over and its time limit on the virtual loop;
// and the main window opening a followed link in the browser.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "CannedServer.h"
#include "app/FrmMain.h"
#include "net/PageLoader.h"
#include "net/WebPage.h"
#include "platform/linux/IconvCodePage.h"
#include "support/Backend.h"
#include "support/WindowFixture.h"
#include "ui/Loops.h"

using namespace vesk;
using test::CannedServer;
using test::httpResponse;

namespace {

const platform::IconvCodePage gCodePage;

struct ResolveCase {
  const char* name;
  const char* base;
  const char* ref;
  const char* want;
};

const ResolveCase kResolve[] = {
    {"relative", "http://h:8/a/b/page?x=1#f", "img/p.png", "http://h:8/a/b/img/p.png"},
    {"dot segments", "http://h/a/b/c", "../../d/./e", "http://h/d/e"},
    {"above the root", "http://h/a", "../../x", "http://h/x"},
    {"absolute path", "http://h/a/b", "/images/n.png", "http://h/images/n.png"},
    {"network path", "https://h/a", "//cdn.example/x.gif", "https://cdn.example/x.gif"},
    {"query only", "http://h/a/b?x", "?y=2", "http://h/a/b?y=2"},
    {"empty", "http://h/a/b?x#frag", "", "http://h/a/b?x"},
    {"fragment dropped", "http://h/a", "b#top", "http://h/b"},
    {"absolute, scheme in capitals", "http://h/", "HTTPS://Other/p", "https://Other/p"},
    {"blanks escaped", "http://h/", " a b\t\n.png ", "http://h/a%20b.png"},
    {"quote cannot break the argument", "http://h/", "x\"y", "http://h/x%22y"},
    {"backslash as slash", "http://h/a/", "..\\b\\c", "http://h/b/c"},
    {"utf-8 escaped", "http://h/", "图.png", "http://h/%E5%9B%BE.png"},
    {"host without path", "http://h", "p", "http://h/p"},
    {"javascript", "http://h/", "javascript:alert(1)", ""},
    {"file", "http://h/", "file:///etc/passwd", ""},
    {"mailto", "http://h/", "mailto:a@b", ""},
    {"no host", "http://h/", "http:///x", ""},
    {"base not a web address", "file:///tmp/a", "b.png", ""},
};

class Resolve : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(Resolve, AgainstThePage) {
  const auto& c = GetParam();
  EXPECT_EQ(net::resolveUrl(c.base, c.ref), c.want);
}

INSTANTIATE_TEST_SUITE_P(WebPage, Resolve, ::testing::ValuesIn(kResolve), [](const auto& param) {
  std::string n = param.param.name;
  for (auto& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

TEST(WebPage, PicturesOfThePageInOrder) {
  const std::string html =
      "<p><IMG class=a SRC=\"one.png\"><img alt='x > y' src='two&amp;three.gif'/>"
      "<!-- <img src=\"commented.png\"> --><script>var s = '<img src=script.png>';</script>"
      "<img src=bare.jpg width=4><imgx src=no.png><img data-src=no2.png><img src=\"&#x56fe;&#22270;.png\">"
      "<img src=\"unterminated";
  EXPECT_EQ(net::imageSources(html),
            (std::vector<std::string>{"one.png", "two&three.gif", "bare.jpg", "图图.png", "unterminated"}));
  EXPECT_TRUE(net::imageSources("<!-- <img src=a.png>").empty());
}

TEST(WebPage, CharsetOfThePage) {
  EXPECT_EQ(net::declaredCharset("<html><head><meta charset=\"GBK\">"), "gbk");
  EXPECT_EQ(net::declaredCharset("<META HTTP-EQUIV=Content-Type CONTENT='text/html; charset=gb2312'>"), "gb2312");
  EXPECT_EQ(net::declaredCharset("<meta name=x content=y><p>charset=utf-8</p>"), "");
  const std::string gbk = "<p>\xC4\xE3\xBA\xC3</p>";  // 你好
  EXPECT_EQ(net::decodePage(gbk, "", gCodePage), "<p>你好</p>");  // not UTF-8: the code page
  EXPECT_EQ(net::decodePage("<p>你好</p>", "", gCodePage), "<p>你好</p>");
  EXPECT_EQ(net::decodePage("<meta charset=gbk>" + gbk, "", gCodePage), "<meta charset=gbk><p>你好</p>");
  EXPECT_EQ(net::decodePage("\xEF\xBB\xBF<p>你好</p>", "gbk", gCodePage), "<p>你好</p>");  // the mark decides
}

TEST(WebPage, NoticeWithALinkWhenThePageFails) {
  const std::string html = net::pageFailedHtml("http://h/a?x=1&y=\"2\"");
  EXPECT_NE(html.find(net::kPageFailedText), std::string::npos);
  EXPECT_NE(html.find("href=\"http://h/a?x=1&amp;y=&quot;2&quot;\""), std::string::npos);
  EXPECT_EQ(net::pageFailedHtml("").find("href"), std::string::npos);
}

TEST(WebPage, NoticePageWithItsPictureFromTheBackEnd) {
  test::Backend backend;
  auto page = net::fetchWebPage(backend.baseUrl() + "/notice", {}, gCodePage, nullptr);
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
  net::PageLimits tinyPage, tinyImage, tinyTotal, noImages;
  tinyPage.maxPageBytes = 100;
  tinyImage.maxImageBytes = 100;
  tinyTotal.maxImageTotalBytes = 100;
  noImages.maxImages = 0;
  for (const Case& c : {Case{"page too large", tinyPage, false, 0}, Case{"picture too large", tinyImage, true, 0},
                        Case{"pictures too large together", tinyTotal, true, 0},
                        Case{"no pictures", noImages, true, 0}}) {
    SCOPED_TRACE(c.name);
    auto p = net::fetchWebPage(backend.baseUrl() + "/notice", c.limits, gCodePage, nullptr);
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
      {"gbk page", httpResponse(200, "Content-Type: text/html; charset=gbk\r\n", "<b>\xC4\xE3</b>"), true, "<b>你</b>"},
      {"plain text", httpResponse(200, "Content-Type: text/plain\r\n", "a<b"), true, "<pre>a&lt;b</pre>"},
      {"a picture", httpResponse(200, "Content-Type: image/png\r\n", "\x89PNG"), true, "<img src=\"http://"},
      {"no page", httpResponse(200, "Content-Type: application/octet-stream\r\n", "MZ"), false, ""},
      {"not found", httpResponse(404, "Content-Type: text/html\r\n", "gone"), false, ""},
      {"redirect", httpResponse(302, "Location: /elsewhere\r\n", ""), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CannedServer server(c.response);
    auto page = net::fetchWebPage(server.base() + "/p", {}, gCodePage, nullptr);
    EXPECT_EQ(page.ok, c.ok) << page.error;
    EXPECT_NE(page.html.find(c.html), std::string::npos) << page.html;
  }
  auto refused = net::fetchWebPage("http://127.0.0.1:" + std::to_string(CannedServer::closedPort()) + "/", {},
                                   gCodePage, nullptr);
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(net::fetchWebPage("file:///etc/passwd", {}, gCodePage, nullptr).ok);
}

TEST(WebPage, PicturesAreFetchedOnceEachAndAtMostTheLimit) {
  std::string html;
  for (int i = 0; i < 40; ++i) html += "<img src=\"/p" + std::to_string(i % 20) + ".png\">";
  CannedServer server(httpResponse(200, "Content-Type: text/html\r\n", html));
  net::PageLimits limits;
  limits.maxImages = 5;
  auto page = net::fetchWebPage(server.base() + "/", limits, gCodePage, nullptr);
  ASSERT_TRUE(page.ok);
  // The canned answer is a page, not a picture, but it arrives: each counts once.
  EXPECT_EQ(page.images.size(), 5u);
  EXPECT_EQ(server.connections(), 6);
}

TEST(WebPage, LoaderHandsThePageToTheLoop) {
  test::Backend backend;
  ui::VirtualLoop loop;
  std::vector<net::WebPage> pages;
  net::PageLoader loader(loop, backend.baseUrl() + "/banner", {}, net::kPageLoadTotalMs, gCodePage,
                         [&](net::WebPage p) { pages.push_back(std::move(p)); });
  ASSERT_TRUE(loop.runUntil([&] { return !pages.empty(); }, 1000));
  EXPECT_TRUE(pages[0].ok);
  EXPECT_NE(pages[0].html.find("升级VIP"), std::string::npos);
  EXPECT_TRUE(loader.finished());
  EXPECT_LT(loop.now(), 1000);  // no time passed on the loop's clock
}

TEST(WebPage, LoaderGivesUpAtItsTimeLimit) {
  CannedServer server("", CannedServer::Mode::Hold);  // answers nothing
  ui::VirtualLoop loop;
  loop.workerWaitRealMs = 50;  // how long the clock waits for the worker before it moves on
  std::vector<net::WebPage> pages;
  net::PageLoader loader(loop, server.base() + "/", {}, 30000, gCodePage,
                         [&](net::WebPage p) { pages.push_back(std::move(p)); });
  ASSERT_TRUE(loop.runUntil([&] { return !pages.empty(); }, 60000));
  EXPECT_FALSE(pages[0].ok);
  EXPECT_GE(loop.now(), 30000);
  EXPECT_TRUE(server.waitClientClosed(5000));
}

TEST(WebPage, ALoaderThatGoesAwayCancelsAndReportsNothing) {
  CannedServer server("", CannedServer::Mode::Hold);
  std::promise<void> asked;
  server.onRequest = [&asked] { asked.set_value(); };
  ui::VirtualLoop loop;
  bool called = false;
  {
    net::PageLoader loader(loop, server.base() + "/", {}, 30000, gCodePage, [&](net::WebPage) { called = true; });
    ASSERT_EQ(asked.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  }  // joins at once: the request is cancelled
  loop.runFor(60000);
  EXPECT_FALSE(called);
  EXPECT_TRUE(server.waitClientClosed(5000));
}

struct PanelLinks : test::WindowFixture {};

TEST_F(PanelLinks, AFollowedLinkOpensInTheBrowserWebAddressesOnly) {
  state.GonggaoUrl = "http://127.0.0.1:9/notice";
  app::TFrmMain main(*ctx);
  main.WebBrowser1.clickLink("http://198.18.0.1/a b?q=\"x\"");
  main.WebBrowserWithUI1.clickLink("https://198.18.0.1/banner");
  main.WebBrowser1.clickLink("file:///etc/passwd");
  main.WebBrowser1.clickLink("javascript:alert(1)");
  ASSERT_EQ(fp.processes.requests.size(), 2u);
  EXPECT_EQ(fp.processes.requests[0].file, "Explorer.exe");
  EXPECT_EQ(fp.processes.requests[0].parameters, "\"http://198.18.0.1/a%20b?q=%22x%22\"");
  EXPECT_EQ(fp.processes.requests[1].parameters, "\"https://198.18.0.1/banner\"");
}

}  // namespace
