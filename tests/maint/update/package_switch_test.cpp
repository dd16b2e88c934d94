// The switch to a software package and what a start mends after one that
// was cut off: a commit of software.bin that fails after the application was
// swapped puts the installed one back; a start after a kill at each step of
// an installation finds the installed package whole (old or new, never a mix)
// and no leftovers.
#include <errno.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "image_writer_fixture.h"
#include "support/file_sync_trace.h"
#include "vevevadezi/vym/core/files/web_image_paths.h"

using namespace vym::maint;
using namespace vym::maint::testing;

namespace {

class PackageSwitchTest : public FirmwareUpdaterTest {
protected:
  bool exists(const char *path) const {
    struct stat st;
    return lstat(host(path).c_str(), &st) == 0;
  }
  // A package of one application file and a web image.
  std::string package() {
    std::string tree = files.path("T");
    CliResult r = runCli("set -e; rm -rf " + tree + "; mkdir -p " + tree + "/flash/application; cd " + tree +
                         "; echo new > flash/application/bin; echo web > flash/vym.cramfs;"
                         " tar -P --format=ustar --transform 's,^flash,/flash,S' -cf ../pkg.tar flash");
    EXPECT_EQ(r.status, 0) << r.out;
    return image("--type sw --compat-id 0x123 --software-id 42", files.path("pkg.tar"));
  }
};

// The header file's commit fails after the new application took the old
// one's place: the old one is back where it was, and nothing of the package
// stays.
TEST_F(PackageSwitchTest, AFailedCommitAfterTheSwapPutsTheOldApplicationBack) {
  root.write("/flash/application/bin", "old");
  root.write(kSoftwareHeaderFile, "installed package header");
  std::string img = package();
  struct FailHeaderCommit : FileSyncTrace {
    using FileSyncTrace::FileSyncTrace;
    int rename(const char *from, const char *to) override {
      if (to != header)
        return FileSyncTrace::rename(from, to);
      atCommit = readWholeFile(application);
      return EIO;
    }
    std::string header, application, atCommit;
  } failing(root.path());
  failing.header = host(kSoftwareHeaderFile);
  failing.application = host("/flash/application/bin");
  write(img);
  EXPECT_EQ(failing.atCommit, "new\n") << "the commit comes after the swap";
  EXPECT_EQ(updateState(), UpdateError);
  EXPECT_EQ(vym::runtime::exitCode.load(), 0);
  EXPECT_EQ(root.read("/flash/application/bin"), "old");
  EXPECT_EQ(root.read(kSoftwareHeaderFile), "installed package header");
  for (const char *gone : {kReplacedApplication, kStagedApplication, kPendingHeaderFile, kStagedWebImage,
                           vym::files::kPendingWebImageFile})
    EXPECT_FALSE(exists(gone)) << gone;
}

// A kill (or power cut) at each step of an installation, laid out as it
// leaves /flash and /tmp, and the start that follows.
TEST_F(PackageSwitchTest, AStartMendsAnInstallationCutOffAtAnyStep) {
  struct Case {
    const char *what;
    const char *application; // content of application/bin, nullptr: none
    const char *replaced;    // of .application.old/bin
    const char *staged;      // of .application.new/bin
    bool pendingHeader;      // .software.bin.new stands
    bool stagedWebImage;     // /tmp/.tmp.cramfs.new stands
    const char *expected;    // application/bin afterwards, nullptr: none
    bool webImagePending;    // /tmp/tmp.cramfs afterwards
  } cases[] = {
      {"while unpacking", "old", nullptr, "new", true, true, "old", false},
      {"after the old application moved aside", nullptr, "old", "new", true, true, "old", false},
      {"after the new application took its place", "new", "old", nullptr, true, true, "old", false},
      {"with the new one moved back out", nullptr, "old", "new", true, false, "old", false},
      {"after the commit", "new", "old", nullptr, false, true, "new", true},
      {"after the commit of a package without an application", nullptr, "old", nullptr, false, false, nullptr,
       false},
      {"after the old application was removed", "new", nullptr, nullptr, false, true, "new", true},
      {"nothing", "old", nullptr, nullptr, false, false, "old", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    runCli("rm -rf " + root.path() + "/flash/* " + root.path() + "/flash/.[a-z]* " + root.path() + "/tmp/*" +
           " " + root.path() + "/tmp/.[a-z]*");
    // software.bin stands for whatever the commit left: the mending never
    // touches it (the identity is read before it runs).
    root.write(kSoftwareHeaderFile, "header");
    root.write("/flash/.software.bin.Ab12Cd", "a leftover of an interrupted write");
    if (c.application != nullptr)
      root.write("/flash/application/bin", c.application);
    if (c.replaced != nullptr)
      root.write("/flash/.application.old/bin", c.replaced);
    if (c.staged != nullptr)
      root.write("/flash/.application.new/bin", c.staged);
    if (c.pendingHeader)
      root.write(kPendingHeaderFile, "new header");
    if (c.stagedWebImage)
      root.write(kStagedWebImage, "web");
    mendInterruptedInstall();
    if (c.expected != nullptr)
      EXPECT_EQ(root.read("/flash/application/bin"), c.expected);
    else
      EXPECT_FALSE(exists(kApplicationPath));
    EXPECT_EQ(root.read(kSoftwareHeaderFile), "header");
    EXPECT_EQ(exists(vym::files::kPendingWebImageFile), c.webImagePending);
    for (const char *gone : {kReplacedApplication, kStagedApplication, kPendingHeaderFile, kStagedWebImage,
                             "/flash/.software.bin.Ab12Cd"})
      EXPECT_FALSE(exists(gone)) << gone;
  }
}

} // namespace
