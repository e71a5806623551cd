#include "cli/Commands.h"

#include <filesystem>
#include <iostream>
#include <unistd.h>

#include "common/Config.h"
#include "common/StoredForm.h"
#include "platform/linux/LinuxPlatform.h"

namespace fs = std::filesystem;

namespace vesk::cli {

std::optional<std::string> takeOption(std::vector<std::string>& args, const std::string& name, bool& error) {
  std::string flag = "--" + name;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == flag) {
      if (i + 1 >= args.size()) {
        error = true;
        std::cerr << "vesk: " << flag << " needs a value\n";
        args.erase(args.begin() + i);
        return std::nullopt;
      }
      std::string v = args[i + 1];
      args.erase(args.begin() + i, args.begin() + i + 2);
      return v;
    }
    if (args[i].rfind(flag + "=", 0) == 0) {
      std::string v = args[i].substr(flag.size() + 1);
      args.erase(args.begin() + i);
      return v;
    }
  }
  return std::nullopt;
}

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

}  // namespace

int cmdConfig(std::vector<std::string> args) {
  if (takeFlag(args, "help") || takeFlag(args, "h")) {
    configUsage(std::cout);
    return 0;
  }
  bool err = false;
  auto programDir = takeOption(args, "program-dir", err);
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
    if (args[0] == "encode") {
      if (common::EncodeConfigFile(file, p.env->tempDir(), *p.codePage)) {
        std::cout << file << ": stored\n";
        return 0;
      }
      std::cerr << "vesk: " << file << ": not a plain configuration file (left unchanged)\n";
      return 1;
    }
    std::cout << file << (common::DecodeConfigFile(file, p.env->tempDir()) ? ": decoded\n" : ": already plain\n");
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
  std::string copy = platform::joinPath(p.env->tempDir(), "vesk-config-" + std::to_string(::getpid()));
  fs::copy_file(cfgPath, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    std::cerr << "vesk: cannot copy " << cfgPath << " to " << copy << ": " << ec.message() << "\n";
    return 1;
  }
  common::DecodeConfigFile(copy, p.env->tempDir());
  {
    common::ProfileFile ini(copy, *p.codePage);
    for (const auto& [k, v] : common::Config(ini).effective()) std::cout << k << "=" << v << "\n";
  }
  fs::remove(copy, ec);
  return 0;
}

}  // namespace vesk::cli
