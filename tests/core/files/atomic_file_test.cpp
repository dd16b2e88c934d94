#include <algorithm>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/file_sync_trace.h"
#include "support/temp_root.h"
#include "vevevadezi/vym/core/files/atomic_file.h"

using namespace vym::files;
using namespace vym::platform;

namespace {

std::vector<std::string> entriesOf(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr)
    return names;
  while (dirent *e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
      names.push_back(e->d_name);
  closedir(d);
  return names;
}

TEST(AtomicFile, ReplacesWithExactlyTheModeAskedWhateverTheUmask) {
  TempRoot root;
  root.write("/etc/x.dat", "old", 0644);
  // A umask that would strip the group and other bits must not matter (this
  // test process has no other threads).
  mode_t old = umask(077);
  int rc = replaceFileAtomically("/etc/x.dat", "new content\n", 0644);
  umask(old);
  ASSERT_EQ(rc, 1);
  EXPECT_EQ(root.read("/etc/x.dat"), "new content\n");
  EXPECT_EQ(permissionsOf(root.host("/etc/x.dat")), 0644u);
  ASSERT_EQ(replaceFileAtomically("/etc/x.dat", "", 0600), 1);
  EXPECT_EQ(root.read("/etc/x.dat"), "");
  EXPECT_EQ(permissionsOf(root.host("/etc/x.dat")), 0600u);
  // Nothing but the target is left in the directory.
  EXPECT_EQ(entriesOf(root.host("/etc")), std::vector<std::string>{"x.dat"});
}

TEST(AtomicFile, FailureKeepsTheOldFileAndLeavesNoTemporary) {
  TempRoot root;
  root.write("/etc/x.dat", "old");
  // The directory is missing: nothing can be made.
  errno = 0;
  EXPECT_EQ(replaceFileAtomically("/nodir/x.dat", "new", 0600), 0);
  EXPECT_EQ(errno, ENOENT);
  // The target is a directory: the rename fails after the data was written.
  root.makeDir("/etc/sub");
  root.write("/etc/sub/keep", "k");
  EXPECT_EQ(replaceFileAtomically("/etc/sub", "new", 0600), 0);
  EXPECT_EQ(root.read("/etc/sub/keep"), "k");
  std::vector<std::string> names = entriesOf(root.host("/etc"));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"sub", "x.dat"}));
}

TEST(AtomicFile, WriterDiscardsWithoutCommit) {
  TempRoot root;
  root.write("/etc/x.dat", "old");
  {
    AtomicFileWriter w;
    ASSERT_TRUE(w.open("/etc/x.dat", 0600));
    ASSERT_TRUE(w.write("partial"));
    // The temporary file has a hidden name beside the target.
    std::vector<std::string> names = entriesOf(root.host("/etc"));
    ASSERT_EQ(names.size(), 2u);
  }
  EXPECT_EQ(root.read("/etc/x.dat"), "old");
  EXPECT_EQ(entriesOf(root.host("/etc")), std::vector<std::string>{"x.dat"});
}

TEST(AtomicFile, AWriteFailureFailsTheCommit) {
  TempRoot root;
  root.write("/etc/x.dat", "old");
  AtomicFileWriter w;
  ASSERT_TRUE(w.open("/etc/x.dat", 0600));
  // A descriptor that cannot be written stands for a full or broken medium.
  int saved = dup(w.fd());
  ASSERT_GE(saved, 0);
  int ro = open("/dev/null", O_RDONLY);
  ASSERT_GE(ro, 0);
  ASSERT_EQ(dup2(ro, w.fd()), w.fd());
  EXPECT_FALSE(w.write("data"));
  EXPECT_NE(w.error(), 0);
  EXPECT_FALSE(w.commit());
  close(ro);
  close(saved);
  EXPECT_EQ(root.read("/etc/x.dat"), "old");
}

// The order that makes a replacement survive a power cut at any moment: the new
// file is complete on the medium before it is renamed over the old one, and the
// directory is flushed after the rename. What each step finds on disk is what a
// power cut at that step would leave.
TEST(AtomicFile, FlushesTheNewFileThenRenamesThenFlushesTheDirectory) {
  TempRoot root;
  root.write("/etc/x.dat", "old");
  FileSyncTrace trace(root.path());
  std::vector<std::string> seen;
  trace.onCall = [&](const FileSyncCall &c) {
    if (c.kind == FileSyncCall::SyncFile)
      seen.push_back("file sync: " + root.read(c.path.c_str()) + ", target " + root.read("/etc/x.dat"));
    if (c.kind == FileSyncCall::Rename)
      seen.push_back("rename: " + root.read(c.path.c_str()) + ", target " + root.read("/etc/x.dat"));
    if (c.kind == FileSyncCall::SyncDirectory)
      seen.push_back("directory sync: target " + root.read("/etc/x.dat"));
  };
  ASSERT_EQ(replaceFileAtomically("/etc/x.dat", "new", 0600), 1);
  std::vector<FileSyncCall> calls = trace.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].kind, FileSyncCall::SyncFile);
  EXPECT_EQ(calls[1].kind, FileSyncCall::Rename);
  EXPECT_EQ(calls[1].path, calls[0].path) << "the flushed file is the one renamed";
  EXPECT_EQ(calls[1].path.rfind("/etc/.x.dat.", 0), 0u) << calls[1].path;
  EXPECT_EQ(calls[1].to, "/etc/x.dat");
  EXPECT_EQ(calls[2].kind, FileSyncCall::SyncDirectory);
  EXPECT_EQ(calls[2].path, "/etc");
  EXPECT_EQ(seen, (std::vector<std::string>{"file sync: new, target old", "rename: new, target old",
                                            "directory sync: target new"}));
}

// A writer with a fixed temporary name: whatever stands there is replaced (a
// link is never written through), and a commit that fails keeps the file,
// which marks the write unfinished, until the writer discards it.
TEST(AtomicFile, AFixedTemporaryStaysAfterAFailedCommitUntilDiscarded) {
  TempRoot root;
  root.write("/etc/x.dat", "old");
  root.write("/etc/elsewhere", "kept");
  ASSERT_EQ(symlink(root.host("/etc/elsewhere").c_str(), root.host("/etc/.x.dat.new").c_str()), 0);
  struct FailRename : FileSyncTrace {
    using FileSyncTrace::FileSyncTrace;
    int rename(const char *, const char *) override { return EIO; }
  } failing(root.path());
  AtomicFileWriter w;
  ASSERT_TRUE(w.open("/etc/x.dat", 0644, "/etc/.x.dat.new"));
  ASSERT_TRUE(w.write("new"));
  EXPECT_FALSE(w.commit());
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(root.read("/etc/elsewhere"), "kept");
  EXPECT_EQ(root.read("/etc/.x.dat.new"), "new") << "kept until discarded";
  EXPECT_EQ(permissionsOf(root.host("/etc/.x.dat.new")), 0644u);
  w.discard();
  EXPECT_EQ(access(root.host("/etc/.x.dat.new").c_str(), F_OK), -1);
  EXPECT_EQ(root.read("/etc/x.dat"), "old");
}

// At start: the temporary files of interrupted writes go, and nothing else
// (other hidden names, a directory or a link of that name, the targets).
TEST(AtomicFile, InterruptedWritesAreRemovedAndNothingElse) {
  TempRoot root;
  root.write("/flash/software.bin", "header");
  root.write("/flash/.software.bin.a1B2c3", std::string(1000, 'x'));
  root.write("/flash/.cert_srv.pem.ZZ09zz", "half");
  const std::vector<std::string> kept = {".application.new", ".cert.pem.abc",     ".config.abcdefg",
                                         ".link.Abc123",     ".software.bin.new", ".x.ab-12c",
                                         "plain.abc123",     "software.bin"};
  root.makeDir("/flash/.application.new");
  root.write("/flash/.cert.pem.abc", "");
  root.write("/flash/.config.abcdefg", "");
  root.write("/flash/.software.bin.new", "");
  root.write("/flash/.x.ab-12c", "");
  root.write("/flash/plain.abc123", "");
  ASSERT_EQ(symlink("software.bin", root.host("/flash/.link.Abc123").c_str()), 0);
  removeInterruptedWrites("/flash");
  std::vector<std::string> names = entriesOf(root.host("/flash"));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, kept);
}

} // namespace
