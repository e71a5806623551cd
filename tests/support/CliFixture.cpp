/*
 * Runs the built vesk binary through the shell for command-line tests. It works inside a temporary
 * directory that SetUp prepares, and it writes the program's configuration and sets up a back end
 * with one loopback server.
 */
#include "support/CliFixture.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <sstream>

namespace vesk::test {

void CliFixture::SetUp() {
  for (const char* d : {"/prog", "/tmp", "/config", "/run"})
    std::filesystem::create_directories(dir.str() + d);
}

CliRun CliFixture::vesk(const std::string& args, const std::string& stdinFrom) const {
  // The environment overrides and redirects are plain shell text. args, paths and stdinFrom are
  // not quoted, so the shell splits and expands them.
  const std::string cmd = "temp=" + temp + " XDG_CONFIG_HOME=" + dir.str() +
                          "/config XDG_STATE_HOME=" + dir.str() + "/state XDG_RUNTIME_DIR=" + dir.str() +
                          "/run " + binDir() + "/vesk " + args + " --program-dir " + prog + " <" + stdinFrom +
                          " 2>" + dir.file("stderr");
  CliRun r;
  FILE* p = ::popen(cmd.c_str(), "r");
  std::array<char, 4096> buf{};
  std::size_t n;
  while (p != nullptr && (n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  const int status = p != nullptr ? ::pclose(p) : -1;
  // -1 when popen fails or the shell did not exit normally.
  r.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = readFile(dir.file("stderr"));
  return r;
}

CliRun CliFixture::vesk(const std::string& args, const std::string& stdinFrom,
                        const std::string& stdinText) const {
  // Overwrites the file stdinFrom with the text, then runs as above.
  writeFile(stdinFrom, stdinText);
  return vesk(args, stdinFrom);
}

void CliFixture::loginConfig(const std::string& loginServer) const {
  writeFile(prog + "/verudov.cfg",
            "[zoradad]\r\nLoginServerCount=1\r\nLoginServer1=" + loginServer + "\r\nUpdateServerCount=0\r\n");
}

void CliFixture::keepOneLoopbackServer(const Backend& backend) {
  std::stringstream listing(backend.admin({"server", "list"}).output);
  std::string line;
  // Each listing line's id is its text up to the first tab. Every listed server is deleted before
  // the single loopback one is added.
  while (std::getline(listing, line))
    if (!line.empty()) backend.admin({"server", "del", line.substr(0, line.find('\t'))});
  ASSERT_EQ(backend.admin({"server", "add", "本地01", "127.0.0.1", "1194", "1234", "免费"}).status, 0);
}

}  // namespace vesk::test
