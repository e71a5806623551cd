#pragma once
// The dial-up phonebook entry this program dials for PPTP and L2TP. It describes a VPN connection
// over the system's WAN miniport and carries no server address and no credentials (those travel
// in the dial parameters), so one entry serves every server.
#include <stdexcept>
#include <string>

namespace vesk::platform {
class CodePage;
}

namespace vesk::common {

inline constexpr const char* kPhonebookEntry = "ZORADAD";

// Raised when a write of the entry is refused (read-only file, missing directory, no space).
// The text is "Unable to write to " followed by the file's path.
class PhonebookWriteError : public std::runtime_error {
 public:
  explicit PhonebookWriteError(const std::string& path)
      : std::runtime_error("Unable to write to " + path), path_(path) {}
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Writes the entry's 85 keys in order into section "ZORADAD" of the profile file at path: a
// missing file or section is created (ANSI, code page 936, CR LF), other sections and keys stay,
// an existing key keeps its line and spelling. Keys match without regard to case, so "DEVICE"
// lands on the "Device" line and a fresh entry has 84 lines. linkMode "PPTP" (exactly) gives the
// PPTP values, any other the L2TP ones; useRemoteGateway becomes IpPrioritizeRemote.
// Throws PhonebookWriteError at the first refused write; the keys before it stay written.
void WritePhonebookEntry(const std::string& linkMode, const std::string& path, bool useRemoteGateway,
                         const platform::CodePage& codePage);

}  // namespace vesk::common
