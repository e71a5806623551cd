// net/Http's text: the charset of a Content-Type and the decoding it picks; the form encoding.
#include <gtest/gtest.h>

#include <string>

#include "net/Http.h"
#include "support/TestSupport.h"

using namespace vesk;

namespace {

// One row of the decoding table: the raw Content-Type value, the body bytes as they arrive, and
// the UTF-8 text that decodeText must return for them.
struct DecodeCase {
  const char* contentType;
  std::string body;
  std::string text;
};

}  // namespace

TEST(HttpText, CharsetOfContentTypeDecidesTheDecoding) {
  // The charset name may be in any letter case, written with or without a blank after ";", quoted,
  // or placed after another parameter. A missing charset, an unknown name or a value that is not a
  // bare name all fall back to Latin-1, so C4 E3 becomes U+00C4 U+00E3.
  const DecodeCase cases[] = {
      {"text/html; charset=gbk", "\xC4\xE3\xBA\xC3", "你好"},
      {"text/html;charset=GB2312", "\xC4\xE3", "你"},
      {"text/plain; format=flowed; charset=\"GB18030\"", "\x81\x30\x81\x30", "\xC2\x80"},  // a four-byte form
      {"text/html; charset=UTF-8", "\xE4\xBD\xA0", "你"},
      {"text/html; charset=utf-8",
       "a\xFF"
       "b\xE4\xBD",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\xEF\xBF\xBD"},                         // invalid bytes
      {"text/html; charset=gbk", "a\x81", "a\xEF\xBF\xBD"},  // a cut pair
      {"text/html", "\xC4\xE3", "\xC3\x84\xC3\xA3"},         // none: Latin-1
      {"text/html; charset=koi8-r", "\xC4", "д"},
      {"text/html; charset=Big5", "\xA7\x41\xA6\x6E", "你好"},
      {"text/html; charset=windows-1251", "\xC4\x88", "Д€"},
      {"text/html; charset=big5", "a\xA7", "a\xEF\xBF\xBD"},                 // a cut pair
      {"text/html; charset=x-no-such-set", "\xC4\xE3", "\xC3\x84\xC3\xA3"},  // unknown: Latin-1
      {"text/html; charset=\"utf-16//IGNORE\"", "\xC4", "\xC3\x84"},         // not a name: Latin-1
      {"", "plain", "plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contentType);
    EXPECT_EQ(net::decodeText(c.body, net::charsetOf(c.contentType), test::cp936()), c.text);
  }
}

TEST(HttpText, FormEncodingKeepsOnlyUnreservedCharacters) {
  EXPECT_EQ(net::formEncode("aZ09-._~"), "aZ09-._~");
  // Every byte outside letters, digits and "-._~" becomes "%" and two upper-case hex digits, so a
  // space gives %20 rather than "+".
  EXPECT_EQ(net::formEncode("a b+c&d=e%/?"), "a%20b%2Bc%26d%3De%25%2F%3F");
  EXPECT_EQ(net::formEncode("张"), "%E5%BC%A0");
  // The length is given explicitly so the NUL byte stays in the input; it is encoded like any
  // other byte.
  EXPECT_EQ(net::formEncode(std::string("\x00\xFF", 2)), "%00%FF");
}
