// The cache of web image files: what it holds, and everything that makes it
// read a file again. The statuses are made up, so no test waits for a
// file's change time to settle.
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <time.h>

#include "support/fake_mounter.h"
#include "support/temp_root.h"
#include "vevevadezi/vym/core/files/image_file_cache.h"
#include "vevevadezi/vym/core/files/web_image.h"

using namespace vym::files;

namespace {

// A regular file last changed long ago.
struct stat settledFile(ino_t inode, off_t size) {
  struct stat st = {};
  st.st_mode = S_IFREG | 0644;
  st.st_dev = 7;
  st.st_ino = inode;
  st.st_size = size;
  st.st_mtim = {1000, 5};
  st.st_ctim = {1000, 5};
  return st;
}

TEST(ImageFileCache, HoldsASettledFileUntilItChanges) {
  ImageFileCache cache;
  const struct stat st = settledFile(11, 5);
  std::string text;
  EXPECT_FALSE(cache.find(st, text));
  cache.keep(st, "hello");
  ASSERT_TRUE(cache.find(st, text));
  EXPECT_EQ(text, "hello");
  struct Change {
    const char *what;
    void (*apply)(struct stat &);
  };
  const Change changes[] = {
      {"size", [](struct stat &s) { s.st_size = 6; }},
      {"modification time", [](struct stat &s) { s.st_mtim.tv_nsec++; }},
      {"change time", [](struct stat &s) { s.st_ctim.tv_sec++; }},
      {"another inode", [](struct stat &s) { s.st_ino++; }},
      {"another device", [](struct stat &s) { s.st_dev++; }},
      {"a pipe", [](struct stat &s) { s.st_mode = S_IFIFO | 0600; }},
  };
  for (const Change &c : changes) {
    struct stat changed = st;
    c.apply(changed);
    text = "unread";
    EXPECT_FALSE(cache.find(changed, text)) << c.what;
    EXPECT_EQ(text, "unread") << c.what;
  }
  EXPECT_TRUE(cache.find(st, text));
}

TEST(ImageFileCache, HoldsNothingItCannotTrust) {
  ImageFileCache cache;
  std::string text;
  // Changed a moment ago: a change within the same clock tick would keep
  // its times.
  struct stat recent = settledFile(1, 3);
  clock_gettime(CLOCK_REALTIME, &recent.st_ctim);
  recent.st_mtim = recent.st_ctim;
  cache.keep(recent, "new");
  EXPECT_FALSE(cache.find(recent, text));
  // The text read is not the size the status had: changed during the read.
  struct stat grown = settledFile(2, 3);
  cache.keep(grown, "four");
  EXPECT_FALSE(cache.find(grown, text));
  // Too large to be held.
  std::string large(ImageFileCache::kMaxFileSize + 1, 'x');
  struct stat big = settledFile(3, static_cast<off_t>(large.size()));
  cache.keep(big, large);
  EXPECT_FALSE(cache.find(big, text));
  // A pipe's text is gone once read.
  struct stat pipe = settledFile(4, 3);
  pipe.st_mode = S_IFIFO | 0600;
  cache.keep(pipe, "abc");
  EXPECT_FALSE(cache.find(pipe, text));
  EXPECT_EQ(cache.heldBytes(), 0u);
}

TEST(ImageFileCache, StartsAgainEmptyPastItsTotal) {
  ImageFileCache cache;
  const std::string piece(ImageFileCache::kMaxFileSize, 'p');
  const ino_t count = ImageFileCache::kMaxTotal / piece.size() + 2;
  for (ino_t i = 1; i <= count; i++) {
    cache.keep(settledFile(i, static_cast<off_t>(piece.size())), piece);
    EXPECT_LE(cache.heldBytes(), ImageFileCache::kMaxTotal);
  }
  std::string text;
  EXPECT_TRUE(cache.find(settledFile(count, static_cast<off_t>(piece.size())), text));
  EXPECT_FALSE(cache.find(settledFile(1, static_cast<off_t>(piece.size())), text));
}

TEST(ImageFileCache, AMountOrUnmountOfTheImageForgetsEverything) {
  TempRoot root;
  root.makeDir("/flash");
  FakeMounter fake;
  vym::platform::setMounter(&fake);
  ImageFileCache cache;
  const struct stat st = settledFile(9, 2);
  std::string text;
  cache.keep(st, "ab");
  ASSERT_TRUE(cache.find(st, text));
  unmountImage();
  EXPECT_FALSE(cache.find(st, text)) << "after the unmount";
  cache.keep(st, "ab");
  ASSERT_TRUE(cache.find(st, text));
  EXPECT_EQ(mountImage(), 1);
  EXPECT_FALSE(cache.find(st, text)) << "after the mount";
  vym::platform::setMounter(nullptr);
  resetWebImageForTesting();
}

} // namespace
