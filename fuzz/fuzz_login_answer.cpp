// The login answer: acceptance, field extraction, the account details and the server list. The
// server list is parsed twice, into a fresh store (built in memory, written once) and into a store
// that already holds something (through the profile engine); both must read back alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "app/LoginExchange.h"
#include "common/ProfileFile.h"
#include "common/Text.h"
#include "os/linux/IconvCodePage.h"

using namespace vesk;

namespace {

constexpr const char* kSections[] = {"NASLIST", "NASINFO",  "NASallow", "NASFZ",
                                     "NASPORT", "NASPROTO", "NASVIP",   "NASAREA"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const platform::IconvCodePage codePage;
  const std::string answer(reinterpret_cast<const char*>(data), size);

  app::IsAcceptedAnswer(answer);
  for (const char* name : {"srvname", "expiration", "comblimit", "nasname", ""}) {
    auto v = app::ExtractField(answer, name);
    fuzz::check(!v || v->empty() ||
                    (v->data() >= answer.data() && v->data() + v->size() <= answer.data() + answer.size()),
                "a field lies inside the answer");
  }
  common::AccountInfo info;
  app::ParseAccountInfo(answer, info);

  const std::string fresh = fuzz::pathIn("vesksv.fresh");
  const std::string merged = fuzz::pathIn("vesksv.merged");
  fuzz::removeFile(fresh);
  fuzz::writeFile(merged, "\xEF\xBB\xBF[X]\r\nx=1\r\n");
  app::ParseServerList(answer, fresh, codePage);
  app::ParseServerList(answer, merged, codePage);

  common::ProfileFile a(fresh, codePage), b(merged, codePage);
  for (const char* section : kSections) {
    auto keysA = a.readSectionKeys(section);
    auto keysB = b.readSectionKeys(section);
    fuzz::check(keysA.size() == keysB.size(), "both stores hold the same keys");
    for (std::size_t i = 0; i < keysA.size(); ++i) {
      fuzz::check(common::equalsNoCase(keysA[i], keysB[i]), "both stores hold the keys in the same order");
      fuzz::check(a.readString(section, keysA[i], "\x01") == b.readString(section, keysB[i], "\x02"),
                  "both stores hold the same values");
    }
  }
  return 0;
}
