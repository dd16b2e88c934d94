// Software packages that the image writer must refuse whole, for the tests
// that upload them by the update page and by mail: each one is a tar archive
// of Python's tarfile, cut or edited as its case says, made an image with a
// right checksum by the project's tool. Every case holds the entry
// "/flash/application/new"; none may be written.
#pragma once

#include <string>
#include <vector>

#include "box_harness.h"

struct RefusedPackage {
  const char *what;
  // Python statements on the open archive `t` (ustar) with `add(name, data)`;
  // `outside` is a host folder that a link in the box's /flash points at.
  const char *entries;
};

inline const std::vector<RefusedPackage> &refusedPackages() {
  static const std::vector<RefusedPackage> cases = {
      {"a name that climbs out of the root", "add('../../etc/escaped', b'new')\n"},
      // The link "/flash/left" stands in the box: an earlier package left it.
      {"a write through a link an earlier package left", "add('/flash/left/passwd', b'owned')\n"},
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
                                      const std::string &productOptions, std::string *base64 = nullptr) {
  std::string tar = image + ".tar";
  std::string script = "import io, os, sys, tarfile\n"
                       "t = tarfile.open(sys.argv[1], 'w', format=tarfile.USTAR_FORMAT)\n"
                       "def add(name, data):\n"
                       "    i = tarfile.TarInfo(name); i.size = len(data); t.addfile(i, io.BytesIO(data))\n"
                       "add('/flash/application/new', b'new')\n" +
                       std::string(c.entries) + "t.close()\n";
  CommandResult made =
      runCommand({"bash", "-c",
                  "python3 -c \"$0\" \"$1\" && " + toolPath("make-update-image") + " --type sw " +
                      productOptions + " \"$1\" \"$2\"" + (base64 != nullptr ? " && base64 -w0 \"$2\"" : ""),
                  script, tar, image},
                 30);
  if (made.status != 0)
    return made.output.empty() ? "failed" : made.output;
  if (base64 != nullptr)
    *base64 = made.output;
  return "";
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
