// kiv: a KIV client for the command line and for scripted tests.
//
//   kiv [OPTION...] COMMAND [ARG...] [; COMMAND [ARG...]]...
//   kiv [OPTION...] script FILE|-
//
// Options: --host H (default 127.0.0.1), --port N (9200), --tls-port N (9443,
// for connections a script opens with "tls"), --source ADDR,
// --if IFACE, --tls, --tls-version tls1|tls1.1|tls1.2|tls1.3, --ciphers LIST,
// --seclevel N, --timeout MS (every reply, default 5000).
// The commands are those of a script line (see script.h), run on one
// connection in order; each prints its result as key=value fields. Exit
// status: 0 when every command ran and every check held, 1 otherwise, 2 for
// a usage error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "kiv/script.h"

namespace {

int usage() {
  fprintf(stderr,
          "usage: kiv [--host H] [--port N] [--tls-port N] [--source ADDR] [--if IFACE] [--tls] "
          "[--tls-version V]\n"
          "           [--ciphers LIST] [--seclevel N] [--timeout MS] COMMAND [ARG...] [; COMMAND...]\n"
          "       kiv [OPTION...] script FILE|-\n");
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  kiv::ConnectOptions options;
  int timeoutMs = 5000;
  uint16_t tlsPort = 9443;
  int i = 1;
  for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
    std::string o = argv[i];
    if (o == "--tls") {
      options.tls = true;
      continue;
    }
    if (i + 1 >= argc)
      return usage();
    std::string v = argv[++i];
    if (o == "--host")
      options.host = v;
    else if (o == "--port")
      options.port = static_cast<uint16_t>(atoi(v.c_str()));
    else if (o == "--tls-port")
      tlsPort = static_cast<uint16_t>(atoi(v.c_str()));
    else if (o == "--source")
      options.source = v;
    else if (o == "--if")
      options.interface = v;
    else if (o == "--tls-version")
      options.tlsVersion = v;
    else if (o == "--ciphers")
      options.ciphers = v;
    else if (o == "--seclevel")
      options.securityLevel = atoi(v.c_str());
    else if (o == "--timeout")
      timeoutMs = atoi(v.c_str());
    else
      return usage();
  }
  if (i >= argc)
    return usage();
  options.timeoutMs = timeoutMs;
  kiv::ScriptRunner runner(options, std::cout, tlsPort);
  std::string text;
  if (strcmp(argv[i], "script") == 0) {
    if (i + 1 >= argc)
      return usage();
    std::stringstream buffer;
    if (strcmp(argv[i + 1], "-") == 0) {
      buffer << std::cin.rdbuf();
    } else {
      std::ifstream file(argv[i + 1]);
      if (!file) {
        fprintf(stderr, "kiv: cannot read %s\n", argv[i + 1]);
        return 2;
      }
      buffer << file.rdbuf();
    }
    text = buffer.str();
  } else {
    for (; i < argc; ++i) {
      std::string w = argv[i];
      text += (w == ";" || w == ",") ? std::string("\n") : w + " ";
    }
  }
  bool ok = runner.runScript(text);
  if (!ok)
    fprintf(stderr, "kiv: %s\n", runner.error().c_str());
  return ok ? 0 : 1;
}
