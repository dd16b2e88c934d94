// Software packages that the image writer must refuse whole, for the tests
// that upload them by the update page and by mail: each one is a tar archive
// of Python's tarfile, cut or edited as its case says, made an image with a
// right checksum by the project's tool. Every case holds the entry
// "/flash/application/new"; none may be written, nothing may land in the
// host folder `outside` (below the box's run, out of its root).
#pragma once

#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "box_harness.h"

struct RefusedPackage {
  const char *what;
  // Python statements on the open archive `t` (ustar) with `add(name, data)`
  // and `link(name, target)` (a symbolic link); `outside` holds the host
  // folder that the box's "/flash/left" points at. `entries` come after
  // "/flash/application/new", `first` before it.
  const char *entries;
  const char *first = "";
};

inline const std::vector<RefusedPackage> &refusedPackages() {
  static const std::vector<RefusedPackage> cases = {
      {"a name that climbs out of the root", "add('../../etc/escaped', b'new')\n"},
      // The link "/flash/left" stands in the box: an earlier package left it.
      {"a write through a link an earlier package left", "add('/flash/left/passwd', b'owned')\n"},
      // The application's entries are staged in "/flash/.application.new":
      // a link there would have them written wherever it points.
      {"a link at the staging folder's name, then the application through it",
       "add('/flash/application/passwd', b'owned')\n", "link('/flash/.application.new', outside)\n"},
      {"a link in the staging folder, then an entry below it",
       "link('/flash/.application.new/sub', outside)\nadd('/flash/application/sub/passwd', b'owned')\n"},
      {"an archive cut within an entry's data",
       "add('/flash/application/app.bin', b'a' * 100000)\nt.close()\nos.truncate(t.name, 60000)\n"},
      {"an entry whose size field claims 8 GiB",
       "i = tarfile.TarInfo('/flash/application/big')\nb = bytearray(i.tobuf(tarfile.USTAR_FORMAT))\n"
       "b[124:136] = b'100000000000'\nb[148:156] = b' ' * 8\n"
       "b[148:155] = ('%06o' % sum(b)).encode() + b'\\0'\n"
       "t.fileobj.write(bytes(b) + b'x' * 1024)\nt.offset += 1536\n"},
  };
  return cases;
}

// Makes the case's image at `image` (a host path; its tar beside it) with the
// tool's options for the box's product. The tool's output on a failure, else "".
inline std::string makeRefusedPackage(const RefusedPackage &c, const std::string &image,
                                      const std::string &productOptions, const std::string &outside,
                                      std::string *base64 = nullptr) {
  std::string tar = image + ".tar";
  std::string script = "import io, os, sys, tarfile\n"
                       "t = tarfile.open(sys.argv[1], 'w', format=tarfile.USTAR_FORMAT)\n"
                       "outside = sys.argv[2]\n"
                       "def add(name, data):\n"
                       "    i = tarfile.TarInfo(name); i.size = len(data); t.addfile(i, io.BytesIO(data))\n"
                       "def link(name, target):\n"
                       "    i = tarfile.TarInfo(name); i.type = tarfile.SYMTYPE; i.linkname = target\n"
                       "    t.addfile(i)\n" +
                       std::string(c.first) + "add('/flash/application/new', b'new')\n" + c.entries +
                       "t.close()\n";
  CommandResult made =
      runCommand({"bash", "-c",
                  "python3 -c \"$0\" \"$1\" \"$3\" && " + toolPath("make-update-image") + " --type sw " +
                      productOptions + " \"$1\" \"$2\"" + (base64 != nullptr ? " && base64 -w0 \"$2\"" : ""),
                  script, tar, image, outside},
                 30);
  if (made.status != 0)
    return made.output.empty() ? "failed" : made.output;
  if (base64 != nullptr)
    *base64 = made.output;
  return "";
}

// What a refused package left in the box below `root`, whose installed
// application is "application/old" ("old application") with a software.bin
// of 128 'h', or in `outside`: "" when nothing, else what.
inline std::string refusedPackageTraces(const std::string &root, const std::string &outside) {
  std::string traces;
  struct stat st;
  if (lstat((root + "/flash/application").c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    traces += "/flash/application is no directory; ";
  if (readTextFile(root + "/flash/application/old") != "old application")
    traces += "the application changed; ";
  if (readTextFile(root + "/flash/software.bin") != std::string(128, 'h'))
    traces += "software.bin changed; ";
  for (const char *gone :
       {"/flash/application/new", "/flash/application/app.bin", "/flash/application/big",
        "/flash/application/passwd", "/flash/application/sub", "/flash/.application.new",
        "/flash/.software.bin.new", "/etc/escaped", "/tmp/tmp.cramfs", "/tmp/.tmp.cramfs.new"})
    if (lstat((root + gone).c_str(), &st) == 0)
      traces += std::string(gone) + " stands; ";
  if (DIR *dir = opendir(outside.c_str())) {
    while (const struct dirent *entry = readdir(dir))
      if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
        traces += "outside the root: " + std::string(entry->d_name) + "; ";
    closedir(dir);
  } else {
    traces += "the outside folder is gone; ";
  }
  return traces;
}

// Waits until the image writer has refused the count-th package since the
// box started: its log line (within lineMs), then the error state it ends in,
// which it sets only after that line. "" or what went wrong.
inline std::string waitForRefusal(Box &box, size_t count, int lineMs) {
  if (!box.waitFor([&] { return occurrences(box.daemonStderr(), "software package refused") >= count; },
                   lineMs))
    return "no refusal logged";
  std::string state;
  if (!box.waitFor(
          [&] {
            state = box.control({"update-state"});
            return state.find("state=1 error=101 ") == 0;
          },
          30000))
    return "the writer's state: " + state;
  return "";
}
