// The light panel's page: addresses resolved against the page, the pictures it names, its
// character set, the notice of a page that failed; and the main window opening a followed link in
// the browser. Fetching and loading pages: tests/local/test_web_page_fetch.cpp.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "app/FrmMain.h"
#include "app/WebPages.h"
#include "net/WebPage.h"
#include "support/WindowFixture.h"

using namespace vesk;

namespace {

// The name labels the test; an empty want means resolveUrl refuses the reference.
struct ResolveCase {
  const char* name;
  const char* base;
  const char* ref;
  const char* want;
};

// Only http and https results come out; other schemes, an empty host or a base that is not a web
// address give "". Fragments are dropped, dot segments stop at the root, backslashes become
// slashes, outer blanks are trimmed, and inner blanks, quotes and UTF-8 bytes are percent-escaped.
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

// gtest finds PrintTo by argument-dependent lookup, so failure messages show the case name instead
// of the struct's bytes.
void PrintTo(const ResolveCase& c, std::ostream* os) {
  *os << c.name;
}  // stable test names

class Resolve : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(Resolve, AgainstThePage) {
  const auto& c = GetParam();
  EXPECT_EQ(net::resolveUrl(c.base, c.ref), c.want);
}

// gtest accepts only letters, digits and '_' in test names, so every other character becomes '_';
// "above the root" becomes "above_the_root".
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
  // Only img tags count, in document order: any case, any quoting, entities decoded, and a '>'
  // inside quotes does not end the tag. Comments and script bodies are skipped, and an
  // unterminated value at the end is kept.
  EXPECT_EQ(net::imageSources(html),
            (std::vector<std::string>{"one.png", "two&three.gif", "bare.jpg", "图图.png", "unterminated"}));
  // An unclosed comment hides everything after it.
  EXPECT_TRUE(net::imageSources("<!-- <img src=a.png>").empty());
}

TEST(WebPage, CharsetOfThePage) {
  // The charset is lower-cased and taken only from a meta tag, never from body text.
  EXPECT_EQ(net::declaredCharset("<html><head><meta charset=\"GBK\">"), "gbk");
  EXPECT_EQ(net::declaredCharset("<META HTTP-EQUIV=Content-Type CONTENT='text/html; charset=gb2312'>"),
            "gb2312");
  EXPECT_EQ(net::declaredCharset("<meta name=x content=y><p>charset=utf-8</p>"), "");
  const std::string gbk = "<p>\xC4\xE3\xBA\xC3</p>";                  // 你好
  // With no charset given, bytes that are not valid UTF-8 are read through the code page, valid
  // UTF-8 is kept, and a meta charset in the page is honoured.
  EXPECT_EQ(net::decodePage(gbk, "", test::cp936()), "<p>你好</p>");  // not UTF-8: the code page
  EXPECT_EQ(net::decodePage("<p>你好</p>", "", test::cp936()), "<p>你好</p>");
  EXPECT_EQ(net::decodePage("<meta charset=gbk>" + gbk, "", test::cp936()), "<meta charset=gbk><p>你好</p>");
  // A UTF-8 byte order mark outranks the given charset and is stripped from the result.
  EXPECT_EQ(net::decodePage("\xEF\xBB\xBF<p>你好</p>", "gbk", test::cp936()),
            "<p>你好</p>");  // the mark decides
}

TEST(WebPage, NoticeWithALinkWhenThePageFails) {
  const std::string html = net::pageFailedHtml("http://h/a?x=1&y=\"2\"");
  EXPECT_NE(html.find(net::kPageFailedText), std::string::npos);
  // Inside the href, '&' and '"' become HTML entities.
  EXPECT_NE(html.find("href=\"http://h/a?x=1&amp;y=&quot;2&quot;\""), std::string::npos);
  EXPECT_EQ(net::pageFailedHtml("").find("href"), std::string::npos);
}

struct PanelLinks : test::WindowFixture {};

TEST_F(PanelLinks, AFollowedLinkOpensInTheBrowserWebAddressesOnly) {
  state.GonggaoUrl = "http://127.0.0.1:9/notice";
  app::TFrmMain main(*ctx);
  main.WebBrowser1.clickLink("http://198.18.0.1/a b?q=\"x\"");
  main.WebBrowserWithUI1.clickLink("https://198.18.0.1/banner");
  main.WebBrowser1.clickLink("file:///etc/passwd");
  main.WebBrowser1.clickLink("javascript:alert(1)");
  // Only the two web addresses reach the process starter, each passed quoted to Explorer.exe with
  // blanks and quotes percent-escaped; the file and javascript links start nothing and show no
  // dialog.
  ASSERT_EQ(fp.processes.requests.size(), 2u);
  EXPECT_EQ(fp.processes.requests[0].file, "Explorer.exe");
  EXPECT_EQ(fp.processes.requests[0].parameters, "\"http://198.18.0.1/a%20b?q=%22x%22\"");
  EXPECT_EQ(fp.processes.requests[1].parameters, "\"https://198.18.0.1/banner\"");
  EXPECT_TRUE(dialogs.shown.empty());

  // Without a browser opener the window shows the address instead.
  fp.processes.startSucceeds = false;
  // When starting fails, a single dialog shows the failure text followed by the escaped address.
  main.WebBrowser1.clickLink("http://198.18.0.1/a b");
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, std::string(app::kMsgOpenPageFailed) + "http://198.18.0.1/a%20b");
}

}  // namespace
