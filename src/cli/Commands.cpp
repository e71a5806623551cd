/*
 * Holds the option helpers shared by the commands and the `vesk config` command. takeOption and
 * takeFlag remove what they take from args, so whatever is left over can be reported as
 * unexpected. cmdConfig builds the Linux platform (optionally for another program directory) and
 * then either encodes or decodes the named file, or prints the effective configuration read from a
 * decoded private copy. In both branches a Scratch directory holds the intermediates and
 * disappears with the object.
 */
#include "cli/Commands.h"

#include <unistd.h>
#include <filesystem>
#include <iostream>

#include "common/Config.h"
#include "common/StoredForm.h"
#include "common/WorkFiles.h"
#include "os/linux/LinuxPlatform.h"

namespace fs = std::filesystem;

namespace vesk::cli {

// Scans front to back and the first match wins, so for {"--user","a","--user=b"} it returns "a"
// and leaves "--user=b" in args. error is only ever set to true, never cleared, so several calls
// can share one flag and be checked once.
std::optional<std::string> takeOption(std::vector<std::string>& args, const std::string& name, bool& error) {
  std::string flag = "--" + name;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == flag) {
      if (i + 1 >= args.size()) {
        error = true;
        std::cerr << "vesk: " << flag << " needs a value\n";
        // The lone flag is still removed, so it is not reported again as an unexpected argument.
        args.erase(args.begin() + i);
        return std::nullopt;
      }
      std::string v = args[i + 1];
      args.erase(args.begin() + i, args.begin() + i + 2);
      return v;
    }
    // rfind at position 0 is a prefix test; "--user=" yields an empty value, not an error.
    if (args[i].rfind(flag + "=", 0) == 0) {
      std::string v = args[i].substr(flag.size() + 1);
      args.erase(args.begin() + i);
      return v;
    }
  }
  return std::nullopt;
}

// Only the first occurrence is removed, and only the exact form: "--help=x" does not count.
bool takeFlag(std::vector<std::string>& args, const std::string& name) {
  for (std::size_t i = 0; i < args.size(); ++i)
    if (args[i] == "--" + name) {
      args.erase(args.begin() + i);
      return true;
    }
  return false;
}

namespace {

void configUsage(std::ostream& out) {
  out << "usage: vesk config [--program-dir DIR]\n"
         "       vesk config encode FILE\n"
         "       vesk config decode FILE\n"
         "\n"
         "Without a subcommand: prints one line Key=Value for every key the program reads from\n"
         "section zoradad of DIR/verudov.cfg (plain or stored form; the file is not changed),\n"
         "in key-table order, each with its value or its default.\n"
         "encode: stores a plain file in the scrambled form the updater installs (UTF-16LE,\n"
         "        every byte inverted). decode: turns a scrambled file back into plain text.\n";
}

// A directory of the command's own inside the working directory (checked as the program checks
// it), for the copies and intermediates of the stored form; removed with everything in it.
class Scratch {
 public:
  explicit Scratch(platform::Platform& p) {
    platform::PrivateDir work = p.files->preparePrivateDir(p.env->tempDir(), common::kWorkDirBase);
    if (!work.ok()) {
      error_ = common::workDirRefusal(work);
      return;
    }
    // Named after the process id so that concurrent commands get separate directories.
    std::string dir = platform::joinPath(work.path, "config-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::remove_all(dir, ec);  // one of an earlier process with the same id
    if (!fs::create_directory(dir, ec)) {
      // create_directory reports an existing directory by returning false without setting ec,
      // hence the "exists" text.
      error_ = dir + ": " + (ec ? ec.message() : "exists");
      return;
    }
    dir_ = dir;
  }
  ~Scratch() {
    std::error_code ec;
    // A leftover stays inside the user's own directory.
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& dir() const { return dir_; }
  const std::string& error() const { return error_; }

 private:
  std::string dir_, error_;
};

}  // namespace

int cmdConfig(std::vector<std::string> args) {
  // Help wins over every other argument, even malformed ones.
  if (takeFlag(args, "help") || takeFlag(args, "h")) {
    configUsage(std::cout);
    return 0;
  }
  bool err = false;
  auto programDir = takeOption(args, "program-dir", err);
  // Exit status 2 means a usage error, 1 a failure while working.
  if (err) return 2;
  platform::LinuxPlatformOptions opts;
  if (programDir) opts.programDir = *programDir;
  auto bundle = platform::makeLinuxPlatform(opts);
  auto& p = bundle->view();

  if (!args.empty() && (args[0] == "encode" || args[0] == "decode")) {
    if (args.size() != 2) {
      configUsage(std::cerr);
      return 2;
    }
    const std::string& file = args[1];
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
      std::cerr << "vesk: " << file << ": no such file\n";
      return 1;
    }
    // Made only after the file check, so a wrong path leaves the work directory untouched.
    Scratch scratch(p);
    if (scratch.dir().empty()) {
      std::cerr << "vesk: " << scratch.error() << "\n";
      return 1;
    }
    std::string error;
    if (args[0] == "encode") {
      if (common::EncodeConfigFile(file, scratch.dir(), *p.codePage, &error)) {
        std::cout << file << ": stored\n";
        return 0;
      }
      // An empty error means EncodeConfigFile refused the file's content rather than failing to
      // write.
      if (!error.empty())
        std::cerr << "vesk: " << error << "\n";
      else
        std::cerr << "vesk: " << file << ": not a plain configuration file (left unchanged)\n";
      return 1;
    }
    // A false result with no error means the file was not in stored form and needed nothing.
    bool decoded = common::DecodeConfigFile(file, scratch.dir(), &error);
    if (!error.empty()) {
      std::cerr << "vesk: " << error << "\n";
      return 1;
    }
    std::cout << file << (decoded ? ": decoded\n" : ": already plain\n");
    return 0;
  }
  if (!args.empty()) {
    std::cerr << "vesk config: unexpected '" << args[0] << "'\n";
    configUsage(std::cerr);
    return 2;
  }

  std::string cfgPath = p.env->programDir() + "verudov.cfg";
  std::error_code ec;
  if (!fs::is_regular_file(cfgPath, ec)) {
    std::cerr << "vesk: " << cfgPath << ": missing\n";
    return 1;
  }
  // Read a decoded private copy, as the program does; the file itself stays as it is.
  Scratch scratch(p);
  if (scratch.dir().empty()) {
    std::cerr << "vesk: " << scratch.error() << "\n";
    return 1;
  }
  std::string copy = platform::joinPath(scratch.dir(), "veskcfg");
  std::string error;
  // The comma expression runs the decode only after a successful copy, ignores its result and
  // judges by error alone, so a plain copy passes and a failed decode fails.
  if (!common::copyReplacing(cfgPath, copy, {}, &error) ||
      (common::DecodeConfigFile(copy, scratch.dir(), &error), !error.empty())) {
    std::cerr << "vesk: cannot make a working copy: " << error << "\n";
    return 1;
  }
  common::ProfileFile ini(copy, *p.codePage);
  // Printed in the order effective() returns its pairs.
  for (const auto& [k, v] : common::Config(ini).effective()) std::cout << k << "=" << v << "\n";
  return 0;
}

}  // namespace vesk::cli
