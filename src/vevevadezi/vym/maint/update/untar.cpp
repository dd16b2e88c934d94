#include "vevevadezi/vym/maint/update/untar.h"

#include <errno.h>
#include <fcntl.h>
#include <set>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vevevadezi/vym/maint/update/tar_reader.h"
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
// Parent directories made on the way.
constexpr mode_t kParentMode = 0755;

struct Entry {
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

uint64_t padded(uint64_t size) {
  return (size + kTarBlock - 1) / kTarBlock * kTarBlock;
}

bool allZero(const uint8_t *block) {
  for (size_t i = 0; i < kTarBlock; ++i)
    if (block[i] != 0)
      return false;
  return true;
}

class Unpacker {
public:
  Unpacker(TarReader &in, int copyFd, const TarTarget &target) : in(in), copyFd(copyFd), target(target) {}
  int run();

private:
  // The stage an appliance path lies in, or nullptr.
  const TarStage *stageOf(const std::string &path) const;
  // The host path an entry's appliance path is written at: below its stage's
  // place for a staged one, else in place.
  std::string onDisk(const std::string &path) const;
  bool takeHeader(const uint8_t *block, Entry &e);
  bool readLongText(uint64_t size, std::string &out);
  bool throughMadeLink(const std::string &path) const;
  bool throughStandingLink(const std::string &path) const;
  bool unsafe(const std::string &path) const;
  bool atArchiveEnd();
  void unpack(Entry &e);
  bool makeParents(const std::string &path);
  bool makeDirectory(const Entry &e);
  bool makeFile(const Entry &e);
  bool makeFifo(const Entry &e);
  bool makeLink(const Entry &e);
  bool linkRefused(const Entry &e);
  void checkOnly(const Entry &e, bool regular, bool directory);
  void setAttributes(const Entry &e, int fd);
  bool fail(const char *what, const std::string &path) {
    fprintf(stderr, "%s(%s): %s\n", what, path.c_str(), strerror(errno));
    ok = false;
    return false;
  }

  TarReader &in;
  int copyFd;
  const TarTarget &target;
  bool ok = true;
  bool inBadRun = false;
  std::string longName, longLink;
  std::set<std::string> madeLinks; // links this run made (resolved appliance paths)
};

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
    Entry e{};
    if (!takeHeader(block, e)) {
      if (!inBadRun)
        fputs("Bad tar header, skipping\n", stderr);
      inBadRun = true;
      continue;
    }
    inBadRun = false;
    if (!target.dryRun && copyFd >= 0 && ::write(copyFd, block, kTarBlock) != static_cast<ssize_t>(kTarBlock))
      fail("write", "header copy");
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
    if (in.failed())
      return 0;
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

bool Unpacker::takeHeader(const uint8_t *block, Entry &e) {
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
    return in.skip(padded(size));
  }
  std::string text(static_cast<size_t>(size), '\0');
  if (!in.readExact(reinterpret_cast<uint8_t *>(&text[0]), text.size()) || !in.skip(padded(size) - size))
    return false;
  out = boundedText(reinterpret_cast<const uint8_t *>(text.data()), text.size());
  if (out.empty())
    out = "..";
  return true;
}

const TarStage *Unpacker::stageOf(const std::string &path) const {
  for (const TarStage &stage : target.stages) {
    const std::string &from = stage.from;
    if (!from.empty() && path.compare(0, from.size(), from) == 0 &&
        (path.size() == from.size() || path[from.size()] == '/'))
      return &stage;
  }
  return nullptr;
}

std::string Unpacker::onDisk(const std::string &path) const {
  const TarStage *stage = stageOf(path);
  if (stage != nullptr)
    return platform::appPath(stage->to + path.substr(stage->from.size()));
  return platform::appPath(path);
}

bool Unpacker::throughMadeLink(const std::string &path) const {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
    if (madeLinks.count(path.substr(0, at)) != 0)
      return true;
  return false;
}

// A directory on the way to the path is a symbolic link that stands on disk
// (one an earlier package left, say): writing there would write wherever it
// points. A staged path is looked at only above its stage's place, which the
// writer makes afresh (links within it are this run's own).
bool Unpacker::throughStandingLink(const std::string &path) const {
  const TarStage *stage = stageOf(path);
  const std::string &way = stage != nullptr ? stage->to : path;
  for (size_t at = way.find('/', 1); at != std::string::npos; at = way.find('/', at + 1)) {
    struct stat st;
    if (lstat(platform::appPath(way.substr(0, at)).c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return true;
  }
  return false;
}

// A refused name, or a path that leads through a link.
bool Unpacker::unsafe(const std::string &path) const {
  return path.empty() || throughMadeLink(path) || throughStandingLink(path);
}

void Unpacker::unpack(Entry &e) {
  bool regular = e.type == '0' || e.type == '\0' || e.type == '7';
  bool known = regular || (e.type >= '1' && e.type <= '6') || e.type == 1 || e.type == 2;
  if (!known) {
    // Extension headers and unknown types: their data is no file.
    in.skip(padded(e.size));
    return;
  }
  // "/" itself is never an entry: the root keeps its owner and mode.
  bool refused = unsafe(e.path);
  if (e.path == "/") {
    in.skip(padded(e.size));
    return;
  }
  if (refused) {
    fprintf(stderr, "tar: unsafe entry refused\n");
    ok = false;
    in.skip(padded(e.size));
    return;
  }
  bool directory = e.type == '5' || e.slash;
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
  in.skip(padded(e.size));
}

bool Unpacker::makeParents(const std::string &path) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    std::string dir = onDisk(path.substr(0, at));
    if (mkdir(dir.c_str(), kParentMode) == 0)
      chmod(dir.c_str(), kParentMode);
    else if (errno != EEXIST)
      return fail("mkdir", path.substr(0, at));
  }
  return true;
}

bool Unpacker::makeDirectory(const Entry &e) {
  if (!makeParents(e.path))
    return false;
  std::string dir = onDisk(e.path);
  // Whatever stands in the way and is no directory (a link above all, whose
  // target would get the entry's owner and mode) is replaced.
  struct stat st;
  if (lstat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
    unlink(dir.c_str());
  madeLinks.erase(e.path);
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("mkdir", e.path);
  setAttributes(e, -1);
  return true;
}

bool Unpacker::makeFile(const Entry &e) {
  std::string file = onDisk(e.path);
  if (!makeParents(e.path)) {
    in.skip(padded(e.size));
    return false;
  }
  // A link made by this run is replaced, never written through.
  if (madeLinks.erase(e.path) != 0)
    unlink(file.c_str());
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(file.c_str(), flags, 0600);
  if (fd < 0 && errno == ELOOP && unlink(file.c_str()) == 0)
    fd = open(file.c_str(), flags, 0600);
  if (fd < 0) {
    fail("mkfifo/open", e.path);
    in.skip(padded(e.size));
    return false;
  }
  uint64_t left = e.size;
  bool written = true;
  while (left > 0) {
    const uint8_t *data;
    size_t n;
    if (!in.next(left, &data, &n))
      break;
    left -= n;
    if (written && ::write(fd, data, n) != static_cast<ssize_t>(n))
      written = fail("fullWrite", e.path);
  }
  in.skip(padded(e.size) - e.size);
  if (left > 0)
    written = false;
  if (written)
    setAttributes(e, fd);
  if (close(fd) != 0)
    return fail("close", e.path);
  return written;
}

bool Unpacker::makeFifo(const Entry &e) {
  std::string path = onDisk(e.path);
  if (!makeParents(e.path))
    return false;
  unlink(path.c_str());
  if (mkfifo(path.c_str(), 0600) != 0)
    return fail("mkfifo/open", e.path);
  setAttributes(e, -1);
  return true;
}

bool Unpacker::makeLink(const Entry &e) {
  bool hard = e.type == '1' || e.type == 1;
  std::string path = onDisk(e.path);
  if (!makeParents(e.path))
    return false;
  if (hard) {
    if (linkRefused(e))
      return false;
    unlink(path.c_str());
    if (link(onDisk(mapTarName(e.link)).c_str(), path.c_str()) != 0)
      return fail("link", e.path);
  } else {
    unlink(path.c_str());
    if (symlink(e.link.c_str(), path.c_str()) != 0)
      return fail("symlink", e.path);
    if (lchown(path.c_str(), e.uid, e.gid) != 0)
      fail("lchown", e.path);
  }
  madeLinks.insert(e.path);
  return true;
}

// A hard link may only name a safe path that no link of this run leads to.
bool Unpacker::linkRefused(const Entry &e) {
  std::string to = mapTarName(e.link);
  if (!unsafe(to) && madeLinks.count(to) == 0)
    return false;
  fprintf(stderr, "tar: unsafe entry refused\n");
  ok = false;
  return true;
}

// The checks of the unpacking without its writes: what the entry would do
// to the links this run made, and entries that can never be created.
void Unpacker::checkOnly(const Entry &e, bool regular, bool directory) {
  if (directory || regular) {
    madeLinks.erase(e.path);
  } else if (e.type == '1' || e.type == 1) {
    if (!linkRefused(e))
      madeLinks.insert(e.path);
  } else if (e.type == '2' || e.type == 2) {
    madeLinks.insert(e.path);
  } else if (e.type != '6') {
    fprintf(stderr, "tar: device entry refused: %s\n", e.path.c_str());
    ok = false;
  }
  in.skip(padded(e.size));
}

// Times, owner, then mode (a change of owner clears the set-id bits).
void Unpacker::setAttributes(const Entry &e, int fd) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(e.mtime);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  if (fd >= 0) {
    if ((e.hasTime && futimens(fd, times) != 0) || fchown(fd, e.uid, e.gid) != 0 || fchmod(fd, e.mode) != 0)
      fail("attributes", e.path);
    return;
  }
  std::string path = onDisk(e.path);
  if ((e.hasTime && utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) ||
      lchown(path.c_str(), e.uid, e.gid) != 0 || fchmodat(AT_FDCWD, path.c_str(), e.mode, 0) != 0)
    fail("attributes", e.path);
}

} // namespace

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
