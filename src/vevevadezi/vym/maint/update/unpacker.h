// The tar unpacker's state and steps (untar.h): untar.cpp reads the stream,
// takes the headers and applies the checks, unpack_writes.cpp makes the
// entries on disk. Internal to the unpacker.
#pragma once

#include <errno.h>
#include <set>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <sys/types.h>

#include "vevevadezi/vym/maint/update/tar_reader.h"
#include "vevevadezi/vym/maint/update/untar.h"

namespace vym::maint {

// One entry as its header gives it.
struct TarEntry {
  std::string path; // resolved appliance path
  bool slash;       // the archive name ended in '/': a directory
  std::string link; // link target (archive text)
  char type;
  mode_t mode;
  uid_t uid;
  gid_t gid;
  uint64_t size;
  bool hasTime;
  int64_t mtime;
};

// A size rounded up to whole blocks.
inline uint64_t tarPadded(uint64_t size) {
  return (size + kTarBlock - 1) / kTarBlock * kTarBlock;
}

// One run over an archive: reads it from `in`, and unpacks or (a dry run)
// only checks each entry.
class Unpacker {
public:
  Unpacker(TarReader &in, int copyFd, const TarTarget &target) : in(in), copyFd(copyFd), target(target) {}
  int run();

private:
  // The stage an appliance path lies in, or nullptr.
  const TarStage *stageOf(const std::string &path) const;
  // The appliance path an entry's path is written at: below its stage's place
  // for a staged one, else in place; onDisk is its host path.
  std::string written(const std::string &path) const;
  std::string onDisk(const std::string &path) const;
  bool takeHeader(const uint8_t *block, TarEntry &e);
  bool readLongText(uint64_t size, std::string &out);
  bool reservedPath(const std::string &path) const;
  bool throughMadeLink(const std::string &path) const;
  bool throughStandingLink(const std::string &path) const;
  bool unsafe(const std::string &path) const;
  bool atStagePlace(const std::string &path) const;
  bool atArchiveEnd();
  void unpack(TarEntry &e);
  bool makeParents(const std::string &path);
  bool makeDirectory(const TarEntry &e);
  bool makeFile(const TarEntry &e);
  bool makeFifo(const TarEntry &e);
  bool makeLink(const TarEntry &e);
  bool linkRefused(const TarEntry &e);
  void checkOnly(const TarEntry &e, bool regular, bool directory);
  void setAttributes(const TarEntry &e, int fd);
  // Writes all n bytes: a short write (a file system filling up) goes on with
  // the rest, whose write then fails with the reason. False with *error set
  // when a write fails.
  static bool writeAll(int fd, const uint8_t *data, size_t n, int *error);
  // Logs the failed step with its error (errno as the step left it, taken
  // before anything else may change it).
  bool fail(const char *what, const std::string &path, int error = errno) {
    fprintf(stderr, "%s(%s): %s\n", what, path.c_str(), strerror(error));
    ok = false;
    return false;
  }

  TarReader &in;
  int copyFd;
  const TarTarget &target;
  bool ok = true;
  bool inBadRun = false;
  std::string longName, longLink;
  // The written appliance paths (written()) of the links this run made, and
  // of the directories it made (a link that stood there replaced).
  std::set<std::string> madeLinks;
  std::set<std::string> madeDirs;
};

} // namespace vym::maint
