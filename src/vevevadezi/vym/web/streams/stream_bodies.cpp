/*
 * Writes the bodies of the file, directory and parameter-list streams, each of which reads its
 * target path from the stream via streamPath. Only HtmlFileStream supplies that path, so a plain
 * HtmlStream gets the failure output. The directory listing opens the canonical directory once and
 * resolves every entry through that descriptor with scandirat and fstatat. The two parameter lists
 * share streamParams and differ only in their selector.
 */
#include "vevevadezi/vym/web/streams/stream_bodies.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "vevevadezi/vym/core/runtime/local_time.h"
#include "vevevadezi/vym/core/text/translation.h"
#include "vevevadezi/vym/params/param_flags.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/web/template/html_escape.h"

namespace vym::web {

namespace {

constexpr int kCopyChunk = 512;
// Param::toText's 255-byte buffer: at most 254 characters of a value.
constexpr size_t kMaxValueLength = 254;

using runtime::HtmlFileStream;
using runtime::HtmlStream;

const char *streamPath(HtmlStream &stream) {
  auto *withPath = dynamic_cast<HtmlFileStream *>(&stream);
  return withPath != nullptr ? withPath->path() : nullptr;
}

// Symbolic links are tested first, and because entries are stat'ed without following links, a link
// shows as 'l' whatever it points to.
char typeChar(mode_t mode) {
  if (S_ISLNK(mode)) {
    return 'l';
  }
  if (S_ISDIR(mode)) {
    return 'd';
  }
  if (S_ISCHR(mode)) {
    return 'c';
  }
  if (S_ISBLK(mode)) {
    return 'b';
  }
  if (S_ISFIFO(mode)) {
    return 'p';
  }
  return S_ISSOCK(mode) ? 's' : '-';
}

// x, or the set-id/sticky letter: lower case with x, upper case without.
char execChar(mode_t mode, mode_t exec, mode_t special, char letter) {
  if ((mode & special) == 0) {
    return (mode & exec) != 0 ? 'x' : '-';
  }
  // Example: set-uid with owner execute gives 's', and without it 'S'; the sticky bit gives 't' or
  // 'T'.
  return (mode & exec) != 0 ? letter : static_cast<char>(letter - 'a' + 'A');
}

std::string escaped(const std::string &text) {
  return htmlEscaped(text.c_str());
}

// "dir?path" or "file?path" with the path percent-encoded.
std::string link(bool isDir, const std::string &path) {
  return std::string(isDir ? "dir" : "file") + "?" + urlEncodedPath(path);
}

void writeParentLink(HtmlStream &stream, const std::string &dir) {
  if (dir == "/") {
    return;
  }
  size_t slash = dir.rfind('/');
  // Example: "/a/b" gives "/a", and "/a" (slash at 0) gives "/"; the root itself gets no parent
  // link.
  std::string parent = slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
  stream.printf("<tr><td><a href=\"%s\">&lt;parent directory&gt;</a></td></tr>\n",
                link(true, parent).c_str());
}

void writeNameCell(HtmlStream &stream, const std::string &dir, const char *name, const struct stat &st) {
  std::string shown = escaped(name);
  std::string full = (dir == "/" ? "" : dir) + "/" + name;
  bool special = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
  // Device, FIFO and socket entries, and any entry others may not read, are shown as brown text
  // with no link.
  if (special || (st.st_mode & S_IROTH) == 0) {
    stream.printf("<td style=\"color:brown;\">%s</td>", shown.c_str());
    return;
  }
  if (S_ISLNK(st.st_mode)) {
    char target[PATH_MAX];
    struct stat ts {};
    // A symlink is followed to its canonical target and linked according to the target's type. If
    // that fails, it falls through and is linked by its own path as a file, since its own mode is
    // not a directory.
    if (realpath(full.c_str(), target) != nullptr && stat(target, &ts) == 0) {
      bool isDir = S_ISDIR(ts.st_mode);
      stream.printf("<td><a href=\"%s\" style=\"color:%s;\"> %s </a> -> %s</td>", link(isDir, target).c_str(),
                    isDir ? "darkblue" : "darkgreen", shown.c_str(), escaped(target).c_str());
      return;
    }
  }
  bool isDir = S_ISDIR(st.st_mode);
  stream.printf("<td><a href=\"%s\" style=\"color:%s;\">%s</a></td>", link(isDir, full).c_str(),
                isDir ? "darkblue" : "darkgreen", shown.c_str());
}

void writeEntry(HtmlStream &stream, int dirFd, const std::string &dir, const char *name) {
  struct stat st {};
  // Not following links keeps symlinks reported as links, so writeNameCell can resolve them
  // itself.
  if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    stream.printf("<pre>stat(\"%s\"): %s</pre>", escaped(name).c_str(), strerror(errno));
    return;
  }
  char when[64] = "";
  struct tm local {};
  if (localtime_r(&st.st_mtime, &local) != nullptr) {
    strftime(when, sizeof when, "%Y-%m-%d %T%z", &local);
  }
  stream.printf("<tr><td>%s</td><td>%d</td><td>%d</td><td>%lld</td><td>%s</td>", modeText(st.st_mode).c_str(),
                static_cast<int>(st.st_uid), static_cast<int>(st.st_gid), static_cast<long long>(st.st_size),
                when);
  writeNameCell(stream, dir, name, st);
  stream.printf("</tr>\n");
}

int noDots(const struct dirent *entry) {
  return strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0;
}

void writeListing(HtmlStream &stream, int dirFd, const std::string &dir) {
  struct dirent **entries = nullptr;
  // Relative to dirFd, "." is the open directory; noDots drops the self and parent entries, and
  // alphasort orders the rest by name.
  int count = scandirat(dirFd, ".", &entries, noDots, alphasort);
  if (count < 0) {
    stream.printf("<pre>scandir(\"%s\"): %s</pre>", escaped(dir).c_str(), strerror(errno));
    return;
  }
  stream.printf("<h3>%s</h3>\n", escaped(dir).c_str());
  writeParentLink(stream, dir);
  stream.printf("<table><font face=\"courier\"><thead>\n");
  stream.printf(
      "<tr><td width=\"100\"></td><td width=\"40\"></td><td width=\"40\"></td><td width=\"80\"></td>"
      "<td width=\"200\"></td><td> </td></tr>\n");
  stream.printf("</thead><tbody>\n");
  for (int i = 0; i < count; ++i) {
    writeEntry(stream, dirFd, dir, entries[i]->d_name);
    free(entries[i]);
  }
  free(entries);
  stream.printf("\n</tbody></font></table>\n");
}

bool isVolatile(const params::Param &p) {
  return p.hasAnyFlag(params::ParamFlags::Volatile);
}

using Selector = bool (*)(const params::Param &);

void streamParams(HtmlStream &stream, const params::ParamTable &table, Selector selected) {
  const char *path = streamPath(stream);
  // The file is opened only to check that it can be, then closed at once; the list itself comes
  // from the table.
  int fd = path != nullptr ? open(path, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) {
    stream.printf("sorry, can't open %s, reason: %s\n", path != nullptr ? path : "", strerror(errno));
    return;
  }
  close(fd);
  int count = 0;
  params::Param *const *items = table.getItems(&count);
  int width = 0;
  // The first pass finds the width of the longest selected name, so the second pass can pad every
  // name to it.
  for (int i = 0; i < count; ++i) {
    if (items[i] != nullptr && selected(*items[i])) {
      width = std::max(width, static_cast<int>(strlen(items[i]->name())));
    }
  }
  for (int i = 0; i < count; ++i) {
    const params::Param *p = items[i];
    if (p == nullptr || !selected(*p)) {
      continue;
    }
    std::string value = p->toText().substr(0, kMaxValueLength);
    const char *end = isVolatile(*p) ? " (temporarily)\n" : "\r\n";
    // Printing stops at the first printf that returns non-zero, and the lines already written
    // stay.
    if (stream.printf(" %-*s = %s%s", width, p->name(), value.c_str(), end) != 0) {
      return;
    }
  }
}

bool inParameterList(const params::Param &p) {
  using F = params::ParamFlags;
  return !p.hasAnyFlag(F::Hidden | F::ReadOnly | F::NoSnmp | F::Volatile);
}

bool inHiddenList(const params::Param &p) {
  using F = params::ParamFlags;
  // A non-hidden parameter that is read-only but neither NoSnmp nor Volatile passes neither
  // selector and so is in neither list; one that is both volatile and read-only is in the hidden
  // list.
  return !p.isHidden() && p.hasAnyFlag(F::NoSnmp | F::Volatile);
}

} // namespace

// Example: a regular file with mode 0644 gives "-rw-r--r--", and a directory with 01777 gives
// "drwxrwxrwt".
std::string modeText(mode_t m) {
  std::string t(10, '-');
  t[0] = typeChar(m);
  t[1] = (m & S_IRUSR) ? 'r' : '-';
  t[2] = (m & S_IWUSR) ? 'w' : '-';
  t[3] = execChar(m, S_IXUSR, S_ISUID, 's');
  t[4] = (m & S_IRGRP) ? 'r' : '-';
  t[5] = (m & S_IWGRP) ? 'w' : '-';
  t[6] = execChar(m, S_IXGRP, S_ISGID, 's');
  t[7] = (m & S_IROTH) ? 'r' : '-';
  t[8] = (m & S_IWOTH) ? 'w' : '-';
  t[9] = execChar(m, S_IXOTH, S_ISVTX, 't');
  return t;
}

void streamFileBody(HtmlStream &stream) {
  const char *path = streamPath(stream);
  // O_NONBLOCK lets the open return instead of waiting when the path is a FIFO with no writer.
  int fd = path != nullptr ? open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1;
  struct stat st {};
  // Failing the open, the fstat, the others-read check or the not-a-directory check all lead to
  // the same "Access denied" text, and the descriptor is closed if it was opened.
  if (fd < 0 || fstat(fd, &st) != 0 || (st.st_mode & S_IROTH) == 0 || S_ISDIR(st.st_mode)) {
    if (fd >= 0) {
      close(fd);
    }
    stream.printf("%s", text::getmuText("Access denied"));
    return;
  }
  char buf[kCopyChunk];
  ssize_t n;
  // Copies until end of file, a read error, or the first write the stream refuses.
  while ((n = read(fd, buf, sizeof buf)) > 0) {
    if (stream.write(buf, static_cast<int>(n)) != 0) {
      break;
    }
  }
  close(fd);
}

void streamDirectoryBody(HtmlStream &stream) {
  const char *path = streamPath(stream);
  std::string dir = path != nullptr && *path != '\0' ? path : "/";
  stream.printf("<hr><h3>File System Info</h3>\n");
  char canonical[PATH_MAX];
  int dirFd = -1;
  // The path is canonicalised first, so the heading and every link below use the resolved form. If
  // realpath fails, the message shows the path as given, with realpath's errno.
  if (realpath(dir.c_str(), canonical) != nullptr) {
    dir = canonical;
    dirFd = open(canonical, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (dirFd < 0) {
    stream.printf("<pre>scandir(\"%s\"): %s</pre>", escaped(dir).c_str(), strerror(errno));
    return;
  }
  writeListing(stream, dirFd, dir);
  close(dirFd);
}

void streamParameterList(HtmlStream &stream, const params::ParamTable &table) {
  streamParams(stream, table, inParameterList);
}

void streamHiddenList(HtmlStream &stream, const params::ParamTable &table) {
  streamParams(stream, table, inHiddenList);
}

void streamParameterList(HtmlStream &stream) {
  if (const params::ParamTable *table = params::paramTable()) {
    streamParameterList(stream, *table);
  }
}

void streamHiddenList(HtmlStream &stream) {
  if (const params::ParamTable *table = params::paramTable()) {
    streamHiddenList(stream, *table);
  }
}

} // namespace vym::web
