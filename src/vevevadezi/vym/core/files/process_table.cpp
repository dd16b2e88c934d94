/*
 * Reads the process table from the /proc directory entries whose names are all digits. For each
 * one it takes the first chunk of cmdline and feeds each status line through parseStatusLine into
 * a ProcessEntry. parseProcessStatus splits a whole status text into the same 127-character lines,
 * so tests can run the parser without /proc.
 */
#include "vevevadezi/vym/core/files/process_table.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vevevadezi/vym/core/files/dir_listing.h"
#include "vevevadezi/vym/core/text/text_utils.h"

namespace vym::files {

namespace {

bool allDigits(const char *name) {
  // An empty name is not a process id.
  if (*name == '\0')
    return false;
  for (; *name != '\0'; ++name)
    if (*name < '0' || *name > '9')
      return false;
  return true;
}

// The status lines: "Name:" gives the name, else "SleepAVG:" the sleep
// average, else "PPid:" the parent; "Threads:" independently.
void parseStatusLine(ProcessEntry *e, char *line) {
  // strstr matches anywhere in the line, and the else-if order decides which key a line counts
  // for; only "Threads:" is checked on every line.
  if (strstr(line, "Name:") != nullptr) {
    e->name = text::skipToValue(line);
    e->hasName = true;
  } else if (strstr(line, "SleepAVG:") != nullptr) {
    e->sleepAvg = atoi(text::skipToValue(line));
  } else if (strstr(line, "PPid:") != nullptr) {
    e->ppid = atoi(text::skipToValue(line));
  }
  if (strstr(line, "Threads:") != nullptr)
    e->threads = atoi(text::skipToValue(line));
}

} // namespace

void parseProcessStatus(ProcessEntry *entry, const std::string &status) {
  size_t at = 0;
  while (at < status.size()) {
    size_t end = status.find('\n', at);
    // Each line keeps its newline and is cut to 127 characters, matching what fgets into the
    // 128-byte buffer yields.
    std::string line = status.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
    if (line.size() > 127)
      line.resize(127);
    parseStatusLine(entry, &line[0]);
    if (end == std::string::npos)
      break;
    at = end + 1;
  }
}

int readProcessTable(std::vector<ProcessEntry> *out) {
  out->clear();
  // /proc is the kernel's: a DirListing resolves its path below the root, so
  // the directory is read with scandir here directly.
  struct dirent **list = nullptr;
  // Entries the filter keeps but that are not numeric are still freed below, one by one.
  int n = scandir("/proc/", &list, skipDotEntries, dirsFirstCompare);
  if (n < 0)
    return 0;
  for (int i = 0; i < n; ++i) {
    const char *name = list[i]->d_name;
    if (allDigits(name)) {
      ProcessEntry e;
      e.pid = atoi(name);
      char line[128];
      std::string dir = std::string("/proc/") + name;
      if (FILE *f = fopen((dir + "/cmdline").c_str(), "re")) {
        // The arguments in cmdline are separated by NULs, so converting to std::string keeps only
        // the first one. An empty cmdline leaves hasCmdline false.
        if (fgets(line, sizeof line, f) != nullptr && line[0] != '\0') {
          e.cmdline = line;
          e.hasCmdline = true;
        }
        fclose(f);
      }
      if (FILE *f = fopen((dir + "/status").c_str(), "re")) {
        while (fgets(line, sizeof line, f) != nullptr)
          parseStatusLine(&e, line);
        fclose(f);
      }
      out->push_back(e);
    }
    free(list[i]);
  }
  free(list);
  return static_cast<int>(out->size());
}

} // namespace vym::files
