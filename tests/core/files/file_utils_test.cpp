#include <algorithm>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <sched.h>
#include <string.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "support/mount_namespace.h"
#include "support/temp_root.h"
#include "vevevadezi/vym/core/files/file_utils.h"
#include "vevevadezi/vym/core/runtime/local_time.h"
#include "vevevadezi/vym/core/text/crc32.h"

using namespace vym::files;
using namespace vym::runtime;
using namespace vym::platform;
using namespace vym::text;

namespace {

uint32_t crcOf(const std::string &data) {
  uint32_t crc = 0;
  for (char c : data)
    crc = crc32Update(crc, static_cast<uint8_t>(c));
  return crc;
}

TEST(FileSize, SizesTimesAndTheArchiveBit) {
  TempRoot root;
  root.write("/flash/empty", "");
  root.write("/flash/five", "12345");
  root.makeDir("/flash/dir");
  EXPECT_EQ(fileSize("/flash/empty", nullptr, 0, nullptr), 0);
  EXPECT_EQ(fileSize("/flash/five", nullptr, 0, nullptr), 5);
  EXPECT_EQ(fileSize("/flash/dir", nullptr, 0, nullptr), 1);
  EXPECT_EQ(fileSize("/flash/missing", nullptr, 0, nullptr), -1);
  char when[32] = "x";
  EXPECT_EQ(fileSize("/flash/five", when, sizeof when, nullptr), 5);
  EXPECT_EQ(strlen(when), strlen("2026-12-13 08:00")) << when;
  // Not a FAT volume: the request fails and the archive bit stays as it was.
  char archive = 7;
  EXPECT_EQ(fileSize("/flash/five", nullptr, 0, &archive), 5);
  EXPECT_EQ(archive, 7);
}

TEST(IsSymlinkTo, OnlyALinkToTheSameFile) {
  TempRoot root;
  root.write("/flash/target.0", "ca");
  root.write("/flash/other.0", "ca");
  ASSERT_EQ(symlink(root.host("/flash/target.0").c_str(), root.host("/flash/cert_root.pem").c_str()), 0);
  EXPECT_EQ(isSymlinkTo("/flash/cert_root.pem", "/flash/target.0"), 1);
  EXPECT_EQ(isSymlinkTo("/flash/cert_root.pem", "/flash/other.0"), 0);
  EXPECT_EQ(isSymlinkTo("/flash/target.0", "/flash/target.0"), 0) << "not a link";
  EXPECT_EQ(isSymlinkTo("/flash/missing", "/flash/target.0"), 0);
}

TEST(CopyFile, CopiesExactlyWithTheCrcAndTheMode) {
  TempRoot root;
  std::mt19937 random(7);
  std::string data(3 * 4096 + 123, '\0');
  for (char &c : data)
    c = static_cast<char>(random());
  root.write("/tmp/src", data, 0644);
  root.write("/var/dst", std::string(50000, 'o'), 0600); // longer: must end up exactly the source
  uint32_t crc = 1;
  mode_t old = umask(077);
  EXPECT_EQ(copyFile("/tmp/src", "/var/dst", &crc), 1);
  umask(old);
  EXPECT_EQ(root.read("/var/dst"), data);
  EXPECT_EQ(crc, crcOf(data));
  EXPECT_EQ(permissionsOf(root.host("/var/dst")), 0644u) << "readable by others: 0644 whatever the umask";
  chmod(root.host("/tmp/src").c_str(), 0640);
  EXPECT_EQ(copyFile("/tmp/src", "/var/dst", nullptr), 1);
  EXPECT_EQ(permissionsOf(root.host("/var/dst")), 0600u);
  // The umask of the process is left alone.
  mode_t now = umask(022);
  umask(now);
  EXPECT_EQ(now, old);

  root.write("/tmp/empty", "");
  EXPECT_EQ(copyFile("/tmp/empty", "/var/dst", &crc), 1);
  EXPECT_EQ(crc, 0u);
  EXPECT_EQ(root.read("/var/dst"), "");

  EXPECT_EQ(copyFile("/tmp/missing", "/var/dst", &crc), 0);
  EXPECT_EQ(copyFile("/tmp/src", "/nodir/dst", &crc), 0);
}

// A source that hands out fewer bytes than asked (a pipe) is copied to its end.
TEST(CopyFile, ShortReadsAreNotTheEnd) {
  TempRoot root;
  root.makeDir("/tmp");
  ASSERT_EQ(mkfifo(root.host("/tmp/fifo").c_str(), 0600), 0);
  std::string data;
  for (int i = 0; i < 3000; ++i)
    data += "line " + std::to_string(i) + "\n";
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    int fd = open(root.host("/tmp/fifo").c_str(), O_WRONLY);
    // Small pieces: each read of the copy sees less than a block.
    for (size_t at = 0; at < data.size(); at += 100) {
      size_t n = std::min<size_t>(100, data.size() - at);
      if (write(fd, data.data() + at, n) != static_cast<ssize_t>(n))
        _exit(1);
      usleep(100);
    }
    _exit(0);
  }
  uint32_t crc = 0;
  EXPECT_EQ(copyFile("/tmp/fifo", "/tmp/copy", &crc), 1);
  int status = 0;
  waitpid(writer, &status, 0);
  EXPECT_EQ(root.read("/tmp/copy"), data);
  EXPECT_EQ(crc, crcOf(data));
}

TEST(OpenTempFile, AnonymousFileBelowTmp) {
  TempRoot root;
  root.makeDir("/tmp");
  int fd = openTempFile();
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_nlink, 0u);
  close(fd);
  TempRoot noTmp;
  EXPECT_EQ(openTempFile(), -1);
}

TEST(DiskSpace, KibFromTheFileSystem) {
  TempRoot root;
  uint32_t total = 1, free = 1;
  EXPECT_EQ(diskSpaceKb("/", &total, &free), 1);
  EXPECT_GT(total, 0u);
  EXPECT_LE(free, total);
  EXPECT_EQ(diskSpaceKb("/missing", &total, &free), 0);
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(free, 0u);
}

// The modification time in local time, "%Y-%m-%d %H:%M": a day above 12 and
// minutes that differ from the month tell the fields apart, a zone two hours
// east of UTC (the process's zone) tells local time from UTC.
TEST(FileSize, TheModificationTimeInLocalTime) {
  TempRoot root;
  root.write("/flash/dated", "x");
  const time_t mtime = 1615704420; // 2021-03-14 06:47:00 UTC
  struct timeval times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(utimes(root.host("/flash/dated").c_str(), times), 0);
  ASSERT_TRUE(setLocalTimeZone("XST-2"));
  char when[32] = "x";
  EXPECT_EQ(fileSize("/flash/dated", when, sizeof when, nullptr), 1);
  setLocalTimeZone(nullptr);
  EXPECT_STREQ(when, "2021-03-14 08:47");
}

// The sizes of a file system of known size: a 2048 KiB tmpfs, mounted in a
// mount namespace of a child process, before and after a 512 KiB file.
TEST(DiskSpace, KibOfAFileSystemOfKnownSize) {
  if (!forkedChildRuns())
    GTEST_SKIP() << "no forked child runs here";
  TempRoot root;
  root.makeDir("/data");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    if (!privateMountNamespace() ||
        mount("vym-test", root.host("/data").c_str(), "tmpfs", 0, "size=2048k") != 0)
      _exit(77);
    uint32_t sizes[4] = {};
    diskSpaceKb("/data", &sizes[0], &sizes[1]);
    std::string half(512 * 1024, 'h');
    int fd = open(root.host("/data/half").c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd < 0 || write(fd, half.data(), half.size()) != static_cast<ssize_t>(half.size()) || fsync(fd) != 0)
      _exit(1);
    close(fd);
    diskSpaceKb("/data", &sizes[2], &sizes[3]);
    _exit(write(fds[1], sizes, sizeof sizes) == static_cast<ssize_t>(sizeof sizes) ? 0 : 1);
  }
  close(fds[1]);
  uint32_t sizes[4] = {};
  ssize_t got = read(fds[0], sizes, sizeof sizes);
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77)
    GTEST_SKIP() << "no mount namespace for a tmpfs here";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof sizes));
  EXPECT_EQ(sizes[0], 2048u) << "total";
  EXPECT_EQ(sizes[1], 2048u) << "free";
  EXPECT_EQ(sizes[2], 2048u) << "total with the file";
  EXPECT_EQ(sizes[3], 1536u) << "free with the file";
}

TEST(MtdPartition, NamesAreBoundedAndSizesInKib) {
  TempRoot root;
  int size = -1;
  char name[kMtdNameSize + 8];
  memset(name, 'z', sizeof name);
  EXPECT_EQ(readMtdPartition(2, &size, name), 0);
  root.write("/proc/product_params", "mtd0_part1_name=boot\n"
                                     "mtd0_part1_size=00040000\n"
                                     "mtd0_part2_name=" +
                                         std::string(45, 'N') +
                                         "\n"
                                         "mtd0_part2_size=00a00000\n");
  EXPECT_EQ(readMtdPartition(2, &size, name), 1);
  EXPECT_EQ(size, 10240);
  EXPECT_EQ(std::string(name), std::string(32, 'N'));
  EXPECT_EQ(name[kMtdNameSize], 'z') << "nothing written past the name's buffer";
  EXPECT_EQ(readMtdPartition(1, &size, name), 1);
  EXPECT_EQ(size, 256);
  EXPECT_STREQ(name, "boot");
}

TEST(ReadLastLine, TheLastLineOfTheTail) {
  TempRoot root;
  struct Case {
    std::string content;
    int size;
    int result;
    const char *line;
  } const cases[] = {
      {"xxa\nbc\n", 5, 1, "bc\n"}, {"a\nbc\n", 5, 1, "bc\n"},     {"bc\n", 5, 0, ""}, // shorter than size
      {"abcdefg\n", 5, 0, ""},                                    // no line start within the tail
      {"x\nabc\n", 5, 0, ""},                                     // the line fills size - 1
      {"x\nab\n", 5, 1, "ab\n"},   {"first\nlast", 6, 1, "last"}, // no final newline
  };
  for (const Case &c : cases) {
    root.write("/tmp/log", c.content);
    int fd = open(root.host("/tmp/log").c_str(), O_RDONLY);
    char buf[16] = {};
    EXPECT_EQ(readLastLine(fd, buf, c.size), c.result) << c.content;
    if (c.result) {
      EXPECT_STREQ(buf, c.line) << c.content;
    }
    close(fd);
  }
  char buf[8];
  EXPECT_EQ(readLastLine(-1, buf, sizeof buf), 0);
}

} // namespace
