#pragma once
// The stored (scrambled) form of the configuration and route files: every byte inverted.
#include <string>

namespace vesk::platform {
class CodePage;
}

namespace vesk::common {

// Every file is replaced, never written in place or through a link (common/WorkFiles.h). When a
// write fails the result is false and *error (when given) says why; the file is then unchanged.

// Turns a scrambled file back into plain text in place (through tempDir/tmp.jie); true when it
// decoded. A plain file is left unchanged.
bool DecodeConfigFile(const std::string& path, const std::string& tempDir, std::string* error = nullptr);
// Stores a plain configuration file scrambled (ANSI is first rewritten as UTF-16LE with BOM and
// CR LF line ends; the inverted bytes go through tempDir/tmp.dat, which stays); true when it
// scrambled. A file neither plain ANSI nor plain UTF-16 starting with "[" is left unchanged.
bool EncodeConfigFile(const std::string& path, const std::string& tempDir, const platform::CodePage& codePage,
                      std::string* error = nullptr);

}  // namespace vesk::common
