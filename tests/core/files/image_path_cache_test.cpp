// The files of the mounted web image by path: held from the first look until
// the image is mounted again, and never anything that is not the image's.
// The fake mounter leaves the tree below "/romfs" writable, so a test can
// change a file behind the cache's back, as a new image would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/fake_mounter.h"
#include "support/temp_root.h"
#include "vevevadezi/vym/core/files/image_path_cache.h"
#include "vevevadezi/vym/core/files/web_image.h"
#include "vevevadezi/vym/platform/mounter.h"

using namespace vym::files;

namespace {

class ImagePathCacheTest : public ::testing::Test {
protected:
  void SetUp() override {
    root.makeDir("/flash");
    root.write("/romfs/templates/inc/head.html", "one");
    vym::platform::setMounter(&mounter);
    ASSERT_EQ(mountImage(), 1);
  }
  void TearDown() override {
    unmountImage();
    vym::platform::setMounter(nullptr);
    resetWebImageForTesting();
  }
  // The held text of a path, "<none>" when it is not answered, "<missing>"
  // when it is answered as missing.
  std::string text(const std::string &path) {
    ImagePathInfo info;
    if (!cache.lookup(path, info))
      return "<none>";
    if (!info.exists)
      return "<missing>";
    return info.text != nullptr ? *info.text : "<no text>";
  }
  TempRoot root;
  FakeMounter mounter;
  ImagePathCache cache;
};

// No look at the file system per request: what a path held stays until the
// next mount, also when an unmount lies between.
TEST_F(ImagePathCacheTest, APathHoldsItsFileUntilTheImageIsMountedAgain) {
  EXPECT_EQ(text("/romfs/templates/inc/head.html"), "one");
  EXPECT_EQ(text("/romfs/templates/inc/new.html"), "<missing>");
  root.write("/romfs/templates/inc/head.html", "two");
  root.write("/romfs/templates/inc/new.html", "new");
  EXPECT_EQ(text("/romfs/templates/inc/head.html"), "one");
  EXPECT_EQ(text("/romfs/templates/inc/new.html"), "<missing>");
  unmountImage();
  EXPECT_EQ(text("/romfs/templates/inc/head.html"), "<none>") << "nothing mounted";
  ASSERT_EQ(mountImage(), 1);
  EXPECT_EQ(text("/romfs/templates/inc/head.html"), "two");
  EXPECT_EQ(text("/romfs/templates/inc/new.html"), "new");
  // A mount that fails leaves no image whose files could be held.
  mounter.mountResult = EINVAL;
  EXPECT_EQ(mountImage(), 0);
  EXPECT_EQ(text("/romfs/templates/inc/head.html"), "<none>");
}

TEST_F(ImagePathCacheTest, AnswersOnlyForTheImage) {
  root.write("/tmp/outside.html", "out");
  // A file with text on another file system than the root's (a memory one).
  char other[] = "/dev/shm/vym-image-test-XXXXXX";
  int fd = mkstemp(other);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "other", 5), 5);
  close(fd);
  struct stat otherStatus, rootStatus;
  ASSERT_EQ(stat(other, &otherStatus), 0);
  ASSERT_EQ(stat(root.host("/romfs").c_str(), &rootStatus), 0);
  ASSERT_NE(otherStatus.st_dev, rootStatus.st_dev);
  ASSERT_EQ(symlink(other, root.host("/romfs/templates/other.html").c_str()), 0);
  struct Case {
    const char *path;
    const char *answer;
  };
  const Case cases[] = {
      {"/tmp/outside.html", "<none>"},
      {"/romfs", "<none>"},
      {"/romfsx/templates/inc/head.html", "<none>"},
      {"/romfs/../tmp/outside.html", "<none>"},
      {"/romfs/templates/inc/../../../tmp/outside.html", "<none>"},
      {"/romfs/templates/..", "<none>"},
      // Another device than the image's: a link out of it.
      {"/romfs/templates/other.html", "<none>"},
      {"/romfs/templates/inc/head.html", "one"},
      {"/romfs/templates/inc/..head.html", "<missing>"},
      {"/romfs/templates/inc/head.html/x", "<missing>"},
      {"/romfs/templates/inc", "<no text>"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(text(c.path), c.answer) << c.path;
  unlink(other);
  ImagePathInfo info;
  ASSERT_TRUE(cache.lookup("/romfs/templates/inc", info));
  EXPECT_TRUE(S_ISDIR(info.mode));
}

TEST_F(ImagePathCacheTest, HoldsSmallFilesWithinItsBounds) {
  std::string large(ImagePathCache::kMaxFileSize + 1, 'x');
  root.write("/romfs/templates/large.html", large);
  ImagePathInfo info;
  ASSERT_TRUE(cache.lookup("/romfs/templates/large.html", info));
  EXPECT_TRUE(info.exists && S_ISREG(info.mode));
  EXPECT_EQ(info.size, static_cast<off_t>(large.size()));
  EXPECT_EQ(info.text, nullptr) << "too large to be held";
  // Paths asked for without end (missing pages a client makes up) never
  // grow the cache past its bound.
  for (size_t i = 0; i < ImagePathCache::kMaxPaths + 10; i++) {
    EXPECT_EQ(text("/romfs/templates/none" + std::to_string(i)), "<missing>");
    ASSERT_LE(cache.heldPaths(), ImagePathCache::kMaxPaths);
  }
  // Nor the bytes held past theirs.
  std::string piece(ImagePathCache::kMaxFileSize, 'p');
  for (size_t i = 0; i < ImagePathCache::kMaxTotal / piece.size() + 2; i++) {
    root.write(("/romfs/templates/piece" + std::to_string(i)).c_str(), piece);
    EXPECT_EQ(text("/romfs/templates/piece" + std::to_string(i)), piece);
    ASSERT_LE(cache.heldBytes(), ImagePathCache::kMaxTotal);
  }
}

} // namespace
