#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_root.h"
#include "vevevadezi/vym/core/files/dir_listing.h"

using namespace vym::files;
using namespace vym::platform;

namespace {

std::vector<std::string> names(const DirListing &l) {
  std::vector<std::string> out;
  for (int i = 0; const char *n = l.entryName(i); ++i)
    out.push_back(n);
  return out;
}

TEST(DirListing, DirectoriesFirstWithoutDotEntries) {
  TempRoot root;
  root.write("/flash/b.pem", "");
  root.write("/flash/a.pem", "");
  root.write("/flash/.hidden", "");
  root.makeDir("/flash/zdir");
  root.makeDir("/flash/adir");
  DirListing l;
  EXPECT_EQ(l.scanDirsFirst("/flash"), 4);
  EXPECT_EQ(names(l), (std::vector<std::string>{"adir", "zdir", "a.pem", "b.pem"}));
  EXPECT_EQ(l.entryName(4), nullptr);
  EXPECT_EQ(l.entryName(-1), nullptr);
  // A rescan by the holder replaces the result; a missing directory gives 0.
  EXPECT_EQ(l.scan("/missing", alphasort), 0);
  EXPECT_EQ(l.entryName(0), nullptr);
  l.release();
  EXPECT_EQ(l.count(), -1);
}

// A second thread waits until the holder is done; it can neither read nor free
// the holder's entries.
TEST(DirListing, TwoThreadsTakeTurns) {
  TempRoot root;
  root.write("/flash/one", "");
  root.write("/var/two", "");
  root.write("/var/three", "");
  DirListing l;
  ASSERT_EQ(l.scan("/flash", alphasort), 1);
  std::promise<void> started;
  std::atomic<bool> scanned{false};
  std::vector<std::string> seen;
  std::thread other([&] {
    EXPECT_EQ(l.entryName(0), nullptr) << "not the holder";
    l.release(); // not the holder: nothing happens
    started.set_value();
    EXPECT_EQ(l.scan("/var", alphasort), 2);
    scanned.store(true);
    seen = names(l);
    l.release();
  });
  started.get_future().wait();
  // The other thread is blocked in scan as long as this one holds the listing.
  EXPECT_STREQ(l.entryName(0), "one");
  EXPECT_FALSE(scanned.load());
  l.release();
  other.join();
  EXPECT_EQ(seen, (std::vector<std::string>{"three", "two"}));
  // Free again for this thread.
  EXPECT_EQ(l.scan("/flash", alphasort), 1);
}

} // namespace
