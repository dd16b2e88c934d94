// What a traced daemon did to the host: read from the output of
// `strace -ff -y -o <dir>/trace` (one file per thread).
//
// A change is any system call that creates, writes, removes, renames or
// re-owns a file outside the box root (binding a UNIX socket creates one too),
// a change of the working directory out of the root, and any attempt to set
// the clock or the host name. Relative paths count from the directory the
// call names, else from the box root (the daemon's working directory).
#pragma once

#include <string>
#include <vector>

struct TraceRules {
  std::string root;                  // the box root
  std::vector<std::string> prefixes; // further places the daemon may change ("/proc/self/")
  std::vector<std::string> exact;    // further files ("/dev/null")
};

// One line per change found in one line of strace output ("" when none).
std::string hostChangeInTraceLine(const std::string &line, const TraceRules &rules);

// Every change in the trace files "trace.*" of a directory, as "<file>: <line>".
std::vector<std::string> hostChangesInTrace(const std::string &dir, const TraceRules &rules);

// An absolute path with "." and ".." resolved (without following links).
std::string normalisedPath(const std::string &path);
