// The process table of the system page, read from the process directories of
// /proc (the running kernel's, never below the file-system root).
#pragma once

#include <string>
#include <vector>

namespace vym::files {

struct ProcessEntry {
  int pid = 0;
  int ppid = -1;     // -1 when not found
  int sleepAvg = -1; // -1 when not found (kernels without it)
  int threads = -1;  // -1 when not found
  bool hasCmdline = false;
  std::string cmdline; // the program of the command line, up to 127 characters
  bool hasName = false;
  std::string name;
};

// Every process, in the order of the /proc listing; the number of entries.
int readProcessTable(std::vector<ProcessEntry> *out);

// The fields of one process from its "cmdline" and "status" texts (tests).
void parseProcessStatus(ProcessEntry *entry, const std::string &status);

} // namespace vym::files
