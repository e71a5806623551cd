#pragma once
// The back end's web server: login, update files, pages, and faults on demand for tests.
#include <optional>
#include <string>
#include <string_view>

#include "LoginAnswer.h"
#include "Store.h"

namespace vesk::backend {

enum class Fault {
  None,
  Refuse,     // accept, then close without a word
  Stall,      // accept, read, never answer
  Status500,  // answer 500
  Truncate,   // announce the full length, send half of the body, close
  NoCharset,  // Content-Type without its charset parameter, body unchanged
};

std::optional<Fault> parseFault(std::string_view name);

struct ServeOptions {
  std::string address = "127.0.0.1";
  int port = 8780;
  std::string filesDir = "files";
  bool utf8 = false;  // login answer in UTF-8 instead of GBK
  Fault fault = Fault::None;
  long faultCount = -1;  // requests that get the fault; -1: all of them
  LoginPolicy policy;
  bool watchStdin = false;  // stop when standard input reaches its end
  bool verbose = false;     // one line per request on stderr
};

// Listens, prints "port=N" on stdout once listening, serves until SIGTERM or SIGINT (or the
// end of stdin with watchStdin). Returns the process exit code.
int serve(Store& store, const ServeOptions& options);

}  // namespace vesk::backend
