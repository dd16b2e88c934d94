#include "vevevadezi/vym/maint/update/untar.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vevevadezi/vym/maint/update/unpacker.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::maint {

namespace {

// Header field offsets and widths.
constexpr size_t kNameAt = 0, kNameWidth = 100;
constexpr size_t kModeAt = 100, kUidAt = 108, kGidAt = 116, kIdWidth = 8;
constexpr size_t kSizeAt = 124, kMtimeAt = 136, kNumberWidth = 12;
constexpr size_t kTypeAt = 156;
constexpr size_t kLinkAt = 157;
constexpr size_t kMagicAt = 257;
constexpr size_t kPrefixAt = 345, kPrefixWidth = 155;
// The longest GNU long name or link name taken.
constexpr uint64_t kMaxLongName = 4096;

std::string boundedText(const uint8_t *field, size_t width) {
  return std::string(reinterpret_cast<const char *>(field),
                     strnlen(reinterpret_cast<const char *>(field), width));
}

// The name of a block, with the ustar prefix when the block has one.
std::string blockName(const uint8_t *block) {
  std::string name = boundedText(block + kNameAt, kNameWidth);
  if (memcmp(block + kMagicAt, "ustar", 5) == 0 && block[kPrefixAt] != 0)
    name = boundedText(block + kPrefixAt, kPrefixWidth) + "/" + name;
  return name;
}

// The path is the place itself or lies below it.
bool atOrBelow(const std::string &path, const std::string &place) {
  return !place.empty() && path.compare(0, place.size(), place) == 0 &&
         (path.size() == place.size() || path[place.size()] == '/');
}

bool allZero(const uint8_t *block) {
  for (size_t i = 0; i < kTarBlock; ++i)
    if (block[i] != 0)
      return false;
  return true;
}

} // namespace

int Unpacker::run() {
  uint8_t block[kTarBlock];
  for (;;) {
    if (!in.readExact(block, kTarBlock)) {
      fputs("tar: the archive ends without its end blocks\n", stderr);
      return 0;
    }
    if (allZero(block))
      return atArchiveEnd() && ok ? 1 : 0;
    if (block[kNameAt] == 0)
      continue;
    TarEntry e{};
    if (!takeHeader(block, e)) {
      if (!inBadRun)
        fputs("Bad tar header, skipping\n", stderr);
      inBadRun = true;
      continue;
    }
    inBadRun = false;
    int error = 0;
    if (!target.dryRun && copyFd >= 0 && !writeAll(copyFd, block, kTarBlock, &error))
      fail("write", "header copy", error);
    if (e.type == 'L' || e.type == 'K') {
      if (!readLongText(e.size, e.type == 'L' ? longName : longLink))
        return 0;
      continue;
    }
    std::string name = longName.empty() ? blockName(block) : longName;
    if (longLink.empty())
      e.link = boundedText(block + kLinkAt, kNameWidth);
    else
      e.link = longLink;
    longName.clear();
    longLink.clear();
    e.slash = !name.empty() && name.back() == '/';
    e.path = mapTarName(name);
    unpack(e);
    if (in.failed()) {
      fputs("tar: the archive ends within an entry or cannot be read\n", stderr);
      return 0;
    }
  }
}

// After the first zero block: the second one must follow, or the archive was
// cut within its end.
bool Unpacker::atArchiveEnd() {
  uint8_t block[kTarBlock];
  if (in.readExact(block, kTarBlock) && allZero(block) && !in.failed())
    return true;
  fputs("tar: the archive ends without its end blocks\n", stderr);
  return false;
}

bool Unpacker::takeHeader(const uint8_t *block, TarEntry &e) {
  uint64_t mode, uid, gid, mtime;
  if (!parseTarOctal(block + kModeAt, kIdWidth, &mode) || !parseTarOctal(block + kUidAt, kIdWidth, &uid) ||
      !parseTarOctal(block + kGidAt, kIdWidth, &gid) ||
      !parseTarOctal(block + kSizeAt, kNumberWidth, &e.size))
    return false;
  e.mode = static_cast<mode_t>(mode & 07777);
  e.uid = static_cast<uid_t>(uid);
  e.gid = static_cast<gid_t>(gid);
  e.hasTime = parseTarOctal(block + kMtimeAt, kNumberWidth, &mtime);
  e.mtime = static_cast<int64_t>(mtime);
  e.type = static_cast<char>(block[kTypeAt]);
  return true;
}

bool Unpacker::readLongText(uint64_t size, std::string &out) {
  out.clear();
  if (size > kMaxLongName) {
    fprintf(stderr, "tar: long name of %llu bytes refused\n", static_cast<unsigned long long>(size));
    ok = false;
    // The entry it belongs to gets a name that is refused.
    out = "..";
    return in.skip(tarPadded(size));
  }
  std::string text(static_cast<size_t>(size), '\0');
  if (!in.readExact(reinterpret_cast<uint8_t *>(&text[0]), text.size()) || !in.skip(tarPadded(size) - size))
    return false;
  out = boundedText(reinterpret_cast<const uint8_t *>(text.data()), text.size());
  if (out.empty())
    out = "..";
  return true;
}

const TarStage *Unpacker::stageOf(const std::string &path) const {
  for (const TarStage &stage : target.stages)
    if (atOrBelow(path, stage.from))
      return &stage;
  return nullptr;
}

std::string Unpacker::written(const std::string &path) const {
  const TarStage *stage = stageOf(path);
  return stage != nullptr ? stage->to + path.substr(stage->from.size()) : path;
}

std::string Unpacker::onDisk(const std::string &path) const {
  return platform::appPath(written(path));
}

// A name of the caller's own places: writing there would take a staging or
// commit path out of the caller's hands (a link at the staging folder's name
// would have the staged entries written wherever it points).
bool Unpacker::reservedPath(const std::string &path) const {
  for (const std::string &place : target.reserved)
    if (atOrBelow(path, place))
      return true;
  for (const TarStage &stage : target.stages)
    if (atOrBelow(path, stage.to))
      return true;
  return false;
}

// A directory on the way to where the path is written is a link this run
// made.
bool Unpacker::throughMadeLink(const std::string &path) const {
  std::string way = written(path);
  for (size_t at = way.find('/', 1); at != std::string::npos; at = way.find('/', at + 1))
    if (madeLinks.count(way.substr(0, at)) != 0)
      return true;
  return false;
}

// A directory on the way to the path is a symbolic link that stands on disk
// (one an earlier package left, say): writing there would write wherever it
// points. A link where this run made a directory is gone by then (a dry run
// finds it still standing). A staged path is looked at only above its stage's
// place, which the writer makes afresh (links within it are this run's own).
bool Unpacker::throughStandingLink(const std::string &path) const {
  const TarStage *stage = stageOf(path);
  const std::string &way = stage != nullptr ? stage->to : path;
  for (size_t at = way.find('/', 1); at != std::string::npos; at = way.find('/', at + 1)) {
    std::string dir = way.substr(0, at);
    struct stat st;
    if (madeDirs.count(dir) == 0 && lstat(platform::appPath(dir).c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return true;
  }
  return false;
}

// A refused name, or a path that leads through a link.
bool Unpacker::unsafe(const std::string &path) const {
  return path.empty() || reservedPath(path) || throughMadeLink(path) || throughStandingLink(path);
}

// The entry is the staged thing itself (the application folder, the web
// image), whose place the caller commits: the package may fill it, but a link
// or a special file there would have the commit put the application or the
// web image wherever it points.
bool Unpacker::atStagePlace(const std::string &path) const {
  const TarStage *stage = stageOf(path);
  return stage != nullptr && written(path) == stage->to;
}

void Unpacker::unpack(TarEntry &e) {
  bool regular = e.type == '0' || e.type == '\0' || e.type == '7';
  bool known = regular || (e.type >= '1' && e.type <= '6') || e.type == 1 || e.type == 2;
  if (!known) {
    // Extension headers and unknown types: their data is no file.
    in.skip(tarPadded(e.size));
    return;
  }
  bool directory = e.type == '5' || e.slash;
  // "/" itself is never an entry: the root keeps its owner and mode.
  bool refused = unsafe(e.path) || (!regular && !directory && atStagePlace(e.path));
  if (e.path == "/") {
    in.skip(tarPadded(e.size));
    return;
  }
  if (refused) {
    fprintf(stderr, "tar: unsafe entry refused\n");
    ok = false;
    in.skip(tarPadded(e.size));
    return;
  }
  if (target.dryRun) {
    checkOnly(e, regular, directory);
    return;
  }
  if (regular && !directory) {
    makeFile(e);
    return;
  }
  if (directory)
    makeDirectory(e);
  else if (e.type == '1' || e.type == 1 || e.type == '2' || e.type == 2)
    makeLink(e);
  else if (e.type == '6')
    makeFifo(e);
  else
    fail("mkfifo/open", e.path);
  in.skip(tarPadded(e.size));
}

// A hard link may only name a safe path that no link of this run leads to.
bool Unpacker::linkRefused(const TarEntry &e) {
  std::string to = mapTarName(e.link);
  if (!unsafe(to) && madeLinks.count(written(to)) == 0)
    return false;
  fprintf(stderr, "tar: unsafe entry refused\n");
  ok = false;
  return true;
}

// The checks of the unpacking without its writes: what the entry would do
// to the links this run made, and entries that can never be created.
void Unpacker::checkOnly(const TarEntry &e, bool regular, bool directory) {
  std::string at = written(e.path);
  if (directory) {
    madeLinks.erase(at);
    madeDirs.insert(at);
  } else if (regular) {
    madeLinks.erase(at);
  } else if (e.type == '1' || e.type == 1) {
    if (!linkRefused(e))
      madeLinks.insert(at);
  } else if (e.type == '2' || e.type == 2) {
    madeLinks.insert(at);
  } else if (e.type != '6') {
    fprintf(stderr, "tar: device entry refused: %s\n", e.path.c_str());
    ok = false;
  }
  in.skip(tarPadded(e.size));
}

int untarStream(int fd, uint64_t length, uint8_t *buffer, size_t bufferSize, int copyFd, int *percent,
                const TarTarget &target) {
  if (buffer == nullptr || bufferSize < kTarBlock)
    return 0;
  TarReader reader(fd, length, buffer, bufferSize, percent);
  Unpacker unpacker(reader, copyFd, target);
  return unpacker.run();
}

int checkTarStream(int fd, uint64_t length, uint8_t *buffer, size_t bufferSize, const TarTarget &target) {
  int percent = 0;
  TarTarget dryRun = target;
  dryRun.dryRun = true;
  return untarStream(fd, length, buffer, bufferSize, -1, &percent, dryRun);
}

} // namespace vym::maint
