// A copy whose last step fails: the flash reports its error only when the data
// is flushed (fsync), after every write went through. The caller must see
// that error, and the web image install must take its in-place copy when the
// flash is full.
//
// The flush fails through the file-system seam, as armed here.
#include <atomic>
#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <ostream>
#include <string.h>
#include <string>
#include <unistd.h>

#include "support/temp_root.h"
#include "vevevadezi/vym/core/files/file_utils.h"
#include "vevevadezi/vym/core/files/web_image.h"
#include "vevevadezi/vym/platform/file_sync.h"

using namespace vym::files;

namespace {

// The next flush fails with err; later ones, and every rename, reach the
// kernel.
class FailNextFsync : public vym::platform::FileSync {
public:
  explicit FailNextFsync(int err) : err_(err) { vym::platform::setFileSync(this); }
  ~FailNextFsync() override { vym::platform::setFileSync(nullptr); }
  int sync(int fd) override { return failed_.exchange(true) ? linux_.sync(fd) : err_; }
  int rename(const char *from, const char *to) override { return linux_.rename(from, to); }

private:
  int err_;
  std::atomic<bool> failed_{false};
  vym::platform::LinuxFileSync linux_;
};

// Names in a directory of the root other than "." and "..".
std::string entriesOf(const TempRoot &root, const char *dir) {
  std::string names;
  DIR *d = opendir(root.host(dir).c_str());
  if (d == nullptr)
    return "<missing>";
  while (struct dirent *e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
      names += std::string(names.empty() ? "" : " ") + e->d_name;
  }
  closedir(d);
  return names;
}

struct CommitCase {
  const char *name;
  int error;
};

const CommitCase kCases[] = {
    {"flash full", ENOSPC},
    {"flash broken", EIO},
};

void PrintTo(const CommitCase &c, std::ostream *os) {
  *os << c.name;
}

class CommitFailure : public ::testing::TestWithParam<CommitCase> {};

std::string caseName(const ::testing::TestParamInfo<CommitCase> &info) {
  std::string name;
  for (const char *c = info.param.name; *c != '\0'; ++c)
    name += (*c == ' ') ? '_' : *c;
  return name;
}

TEST_P(CommitFailure, CopyFileReportsTheErrorOfTheFlush) {
  TempRoot root;
  root.write("/tmp/src", std::string(10000, 'n'));
  root.write("/flash/dst", "old");
  uint32_t crc = 0;
  FailNextFsync fail(GetParam().error);
  errno = 0;
  EXPECT_EQ(copyFile("/tmp/src", "/flash/dst", &crc), 0);
  EXPECT_EQ(errno, GetParam().error) << strerror(errno);
  EXPECT_EQ(root.read("/flash/dst"), "old");
  EXPECT_EQ(entriesOf(root, "/flash"), "dst") << "no temporary file is left";
}

// A full flash installs the pending image in place (and then drops it);
// any other failure leaves both images and names its own cause.
TEST_P(CommitFailure, WebImageInstallFallsBackOnlyOnAFullFlash) {
  TempRoot root;
  root.write("/flash/vym.cramfs", "old image");
  root.write("/tmp/tmp.cramfs", "new image");
  bool full = GetParam().error == ENOSPC;
  FailNextFsync fail(GetParam().error);
  ::testing::internal::CaptureStderr();
  int result = installPendingWebImage();
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, full ? 1 : -1);
  EXPECT_EQ(root.read("/flash/vym.cramfs"), full ? "new image" : "old image");
  EXPECT_EQ(root.read("/tmp/tmp.cramfs"), full ? "<missing>" : "new image");
  EXPECT_EQ(log,
            full ? std::string() : std::string("/flash/vym.cramfs: ") + strerror(GetParam().error) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Flush, CommitFailure, ::testing::ValuesIn(kCases), caseName);

} // namespace
