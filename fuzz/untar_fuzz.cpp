// The tar unpacker of software packages on arbitrary streams, unpacked into
// a scratch root that is emptied after every input. Inputs that make it
// read, write or free out of bounds, or write outside the root through a
// link of the input, are what this finds.
#include <ftw.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vevevadezi/vym/maint/update/untar.h"
#include "vevevadezi/vym/platform/paths.h"

namespace {

int removeEntry(const char *path, const struct stat *, int, struct FTW *) {
  remove(path);
  return 0;
}

const std::string &scratchRoot() {
  static std::string root = [] {
    char dir[] = "/tmp/vym-untar-fuzz-XXXXXX";
    return std::string(mkdtemp(dir) != nullptr ? dir : "");
  }();
  return root;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string &root = scratchRoot();
  if (root.empty())
    return 0;
  vym::platform::setFileSystemRoot(root);
  int fd = memfd_create("untar-fuzz", MFD_CLOEXEC);
  if (fd < 0)
    return 0;
  if (write(fd, data, size) == static_cast<ssize_t>(size) && lseek(fd, 0, SEEK_SET) == 0) {
    uint8_t buffer[2048];
    int percent = 0;
    // Also a length past the data: the stream ends early.
    vym::maint::untarStream(fd, size + (size & 1) * 512, buffer, sizeof buffer, -1, &percent);
  }
  close(fd);
  nftw(root.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  mkdir(root.c_str(), 0700);
  return 0;
}
