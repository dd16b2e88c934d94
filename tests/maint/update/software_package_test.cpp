// Software packages through the image writer: unpacked with modes, owners,
// times, links, FIFOs, the renamed web image and libraries; unsafe entries
// refused by the unpacker and by the check before it; a directory replacing
// a link that stands; a refused or failing package leaving the installed one
// whole; a full flash logged with its own error; bad and extension headers
// skipped; the tar fields.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "image_writer_fixture.h"
#include "support/mount_namespace.h"
#include "vevevadezi/vym/maint/update/package_switch.h"
#include "vevevadezi/vym/maint/update/untar.h"

using namespace vym::maint;
using namespace vym::maint::testing;

namespace {

class SoftwarePackageTest : public FirmwareUpdaterTest {
protected:
  // A package of GNU tar from the tree below files/S, with /flash names.
  std::string gnuTar(const std::string &format) {
    std::string s = files.path("S");
    CliResult r = runCli(
        "set -e; rm -rf " + s + "; mkdir -p " + s + "/flash/application/sub " + s + "/flash/lib; cd " + s +
        "; echo hi > flash/application/bin; chmod 4755 flash/application/bin;"
        " echo so > flash/lib/a.so; echo img > flash/vym.cramfs; ln -s bin flash/application/link;"
        " ln flash/application/bin flash/application/hard; mkfifo flash/application/fifo;"
        " mkdir flash/applicationX; echo beside > flash/applicationX/f;"
        " mkdir -p flash/" +
        std::string(90, 'd') + "; echo long > flash/" + std::string(90, 'd') + "/" + std::string(60, 'f') +
        "; tar -P --format=" + format +
        " --owner=1234 --group=4321 --numeric-owner --mtime=@1600000000"
        " --transform 's,^flash,/flash,S' -cf ../pkg.tar flash");
    EXPECT_EQ(r.status, 0) << r.out;
    return files.path("pkg.tar");
  }
  // A package of Python's tarfile, entries given as Python statements on `t`.
  std::string pythonTar(const std::string &statements) {
    std::string script = "import io, tarfile\n"
                         "t = tarfile.open('" +
                         files.path("py.tar") +
                         "', 'w', format=tarfile.USTAR_FORMAT)\n"
                         "def add(name, data=b'', **kw):\n"
                         "    i = tarfile.TarInfo(name); i.size = len(data)\n"
                         "    for k, v in kw.items(): setattr(i, k, v)\n"
                         "    t.addfile(i, io.BytesIO(data))\n" +
                         statements + "\nt.close()\n";
    std::string path = files.path("make.py");
    FILE *f = fopen(path.c_str(), "w");
    fputs(script.c_str(), f);
    fclose(f);
    CliResult r = runCli("python3 " + path);
    EXPECT_EQ(r.status, 0) << r.out;
    return files.path("py.tar");
  }
  std::string package(const std::string &tar) {
    return image("--type sw --compat-id 0x123 --software-id 42", tar);
  }
  // The check before the writing, with the writer's own target.
  int check(const std::string &tar) {
    int fd = open(tar.c_str(), O_RDONLY);
    struct stat st {};
    EXPECT_EQ(fstat(fd, &st), 0);
    uint8_t buffer[kImageBufferSize];
    int result =
        checkTarStream(fd, static_cast<uint64_t>(st.st_size), buffer, sizeof buffer, packageTarget());
    close(fd);
    return result;
  }
  // The names in a host folder.
  static std::string folderNames(const std::string &dir) {
    CliResult r = runCli("ls -A " + dir);
    return r.status == 0 ? r.out : "no folder";
  }
  struct stat info(const char *path) {
    struct stat st {};
    EXPECT_EQ(lstat(host(path).c_str(), &st), 0) << path;
    return st;
  }
};

TEST_F(SoftwarePackageTest, GnuTarPackageIsUnpackedWithModesOwnersTimesAndLinks) {
  for (const char *format : {"ustar", "gnu"}) {
    root.write("/flash/application/old", "old application");
    setUpdateState(UpdatePrenatal);
    std::string img = package(gnuTar(format));
    write(img);
    ASSERT_EQ(updateState(), UpdateRestart) << format;
    EXPECT_EQ(vym::runtime::exitCode.load(), 1);
    EXPECT_NE(access(host("/flash/application/old").c_str(), F_OK), 0) << "the old application is removed";
    EXPECT_NE(access(host(kStagedApplication).c_str(), F_OK), 0) << "nothing left staged";
    EXPECT_NE(access(host(kReplacedApplication).c_str(), F_OK), 0);
    EXPECT_EQ(readWholeFile(host("/flash/application/bin")), "hi\n");
    struct stat bin = info("/flash/application/bin");
    EXPECT_EQ(bin.st_mode & 07777, 04755u);
    EXPECT_EQ(bin.st_uid, 1234u);
    EXPECT_EQ(bin.st_gid, 4321u);
    EXPECT_EQ(bin.st_mtime, 1600000000);
    EXPECT_EQ(bin.st_nlink, 2u);
    EXPECT_EQ(bin.st_ino, info("/flash/application/hard").st_ino);
    EXPECT_TRUE(S_ISLNK(info("/flash/application/link").st_mode));
    EXPECT_TRUE(S_ISFIFO(info("/flash/application/fifo").st_mode));
    EXPECT_EQ(readWholeFile(host("/tmp/tmp.cramfs")), "img\n");
    EXPECT_NE(access(host(kStagedWebImage).c_str(), F_OK), 0);
    EXPECT_NE(access(host(kPendingHeaderFile).c_str(), F_OK), 0);
    // Only the application's own folder is staged, not a name that begins
    // like it.
    EXPECT_EQ(readWholeFile(host("/flash/applicationX/f")), "beside\n");
    EXPECT_NE(access(host("/flash/.application.newX").c_str(), F_OK), 0);
    EXPECT_EQ(readWholeFile(host("/tmp/lib/a.so")), "so\n");
    EXPECT_NE(access(host("/flash/lib").c_str(), F_OK), 0);
    std::string longName = "/flash/" + std::string(90, 'd') + "/" + std::string(60, 'f');
    EXPECT_EQ(readWholeFile(host(longName.c_str())), "long\n") << format;
    // The package's header heads software.bin, followed by the tar headers.
    std::string header = readWholeFile(host(kSoftwareHeaderFile));
    ASSERT_GT(header.size(), 128u + 512u);
    EXPECT_EQ(header.substr(0, 128), readWholeFile(img).substr(0, 128));
    EXPECT_EQ(header.size() % 512, 128u);
  }
}

// The unpacker on its own: unsafe entries are refused one by one, nothing is
// written through a link the package made or outside the root, and the safe
// entries are still unpacked (the writer never lets such a package reach it).
TEST_F(SoftwarePackageTest, TheUnpackerRefusesUnsafeEntries) {
  // The symbolic link points at a scratch directory of the test (a host
  // path): should the unpacker ever write through it, only that directory
  // sees it.
  std::string outside = files.path("outside");
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  root.write("/etc/secret", "secret");
  std::string tar = pythonTar("add('/flash/x', type=tarfile.SYMTYPE, linkname='" + outside +
                              "')\n"
                              "add('/flash/x/passwd', b'owned')\n"
                              "add('/flash/h', type=tarfile.LNKTYPE, linkname='/etc/secret')\n"
                              "add('/flash/h', b'overwritten')\n"
                              "add('/flash/../etc/escaped', b'escaped')\n"
                              "add('../../outside', b'outside')\n"
                              "add('/flash/fine', b'fine')\n");
  int fd = open(tar.c_str(), O_RDONLY);
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  uint8_t buffer[kImageBufferSize];
  int percent = 0;
  EXPECT_EQ(checkTarStream(fd, static_cast<uint64_t>(st.st_size), buffer, sizeof buffer), 0);
  EXPECT_NE(access(host("/flash/fine").c_str(), F_OK), 0) << "the check writes nothing";
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  EXPECT_EQ(untarStream(fd, static_cast<uint64_t>(st.st_size), buffer, sizeof buffer, -1, &percent), 0);
  close(fd);
  EXPECT_NE(access((outside + "/passwd").c_str(), F_OK), 0) << "written through the package's link";
  EXPECT_EQ(readWholeFile(host("/etc/secret")), "secret");
  EXPECT_NE(access(host("/etc/escaped").c_str(), F_OK), 0);
  EXPECT_EQ(readWholeFile(host("/flash/h")), "overwritten") << "a new file in place of the link";
  EXPECT_EQ(readWholeFile(host("/flash/fine")), "fine");
  EXPECT_NE(access((root.path() + "/../outside").c_str(), F_OK), 0);
}

// The check of the writer's package, before anything is written: an entry
// that names a place where the writer stages or commits the package (or lies
// below one) is refused, and so is an entry on a way through a link, one the
// package makes (a link it puts into the staging folder included) or one that
// stands. Names that only begin like those places pass, and so does a
// directory where a link stands, with entries below it: the unpacking
// replaces the link.
TEST_F(SoftwarePackageTest, TheCheckRefusesTheWritersOwnPlacesAndWaysThroughLinks) {
  std::string outside = files.path("outside");
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  ASSERT_EQ(symlink(outside.c_str(), host("/flash/left").c_str()), 0);
  const std::string linkOut = "type=tarfile.SYMTYPE, linkname='" + outside + "')\n";
  struct Case {
    const char *what;
    std::string entries;
    int result; // of the check: 1 the package passes
  } cases[] = {
      {"a link at the staging folder's name, then the application",
       "add('/flash/.application.new', " + linkOut + "add('/flash/application/x', b'x')\n", 0},
      {"a link in the staging folder, then an entry below it",
       "add('/flash/application/a', b'a')\nadd('/flash/.application.new/sub', " + linkOut +
           "add('/flash/application/sub/x', b'x')\n",
       0},
      {"a directory at the staging folder's name", "add('/flash/.application.new/', type=tarfile.DIRTYPE)\n",
       0},
      {"a file in the old application's place", "add('/flash/.application.old/bin', b'x')\n", 0},
      {"the pending header file", "add('/flash/.software.bin.new', b'x')\n", 0},
      {"software.bin", "add('/flash/software.bin', b'x')\n", 0},
      {"a link at the web image's staging name, then the web image",
       "add('/tmp/.tmp.cramfs.new', " + linkOut + "add('/flash/vym.cramfs', b'x')\n", 0},
      {"a hard link to the pending header file",
       "add('/flash/h', type=tarfile.LNKTYPE, linkname='/flash/.software.bin.new')\n", 0},
      {"a link in the application's own place", "add('/flash/application', " + linkOut, 0},
      {"a link in the web image's own place", "add('/flash/vym.cramfs', " + linkOut, 0},
      {"a link in the application, then an entry below it",
       "add('/flash/application/sub', " + linkOut + "add('/flash/application/sub/x', b'x')\n", 0},
      {"an entry below a link that stands", "add('/flash/left/x', b'x')\n", 0},
      {"an entry below a link that stands, then a directory there",
       "add('/flash/left/x', b'x')\nadd('/flash/left/', type=tarfile.DIRTYPE)\n", 0},
      {"names that only begin like the writer's places",
       "add('/flash/.application.newer/x', b'x')\nadd('/flash/software.bin.txt', b'x')\n"
       "add('/tmp/.tmp.cramfs.newer', b'x')\nadd('/flash/application/x', b'x')\n",
       1},
      {"a directory where a link stands, then an entry below it",
       "add('/flash/left/', type=tarfile.DIRTYPE)\nadd('/flash/left/x', b'x')\n", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(check(pythonTar(c.entries)), c.result);
  }
  EXPECT_TRUE(S_ISLNK(info("/flash/left").st_mode)) << "the check writes nothing";
  EXPECT_EQ(folderNames(outside), "");
  EXPECT_EQ(folderNames(host("/flash")), "left\n");
}

// A directory entry where an earlier package left a link replaces the link
// with a directory: the package is installed, its entries below go into the
// new directory, and nothing is written through the link (its target keeps
// its mode and stays empty).
TEST_F(SoftwarePackageTest, ADirectoryWhereAnEarlierPackageLeftALinkReplacesTheLink) {
  std::string outside = files.path("outside");
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  ASSERT_EQ(symlink(outside.c_str(), host("/flash/left").c_str()), 0);
  write(package(pythonTar("add('/flash/left/', type=tarfile.DIRTYPE, mode=0o755)\n"
                          "add('/flash/left/f', b'in the package')\n")));
  EXPECT_EQ(updateState(), UpdateRestart);
  struct stat left = info("/flash/left");
  EXPECT_TRUE(S_ISDIR(left.st_mode));
  EXPECT_EQ(left.st_mode & 07777, 0755u);
  EXPECT_EQ(readWholeFile(host("/flash/left/f")), "in the package");
  struct stat target {};
  ASSERT_EQ(stat(outside.c_str(), &target), 0);
  EXPECT_EQ(target.st_mode & 07777, 0700u);
  EXPECT_EQ(folderNames(outside), "");
}

// A package that is refused, or whose unpacking fails, leaves the installed
// application and software.bin exactly as they were, and writes none of its
// own entries (safe ones included; the web image is not left waiting for the
// next mount either); the update ends in error 101 without a restart.
TEST_F(SoftwarePackageTest, ARefusedOrFailingPackageLeavesTheInstalledOne) {
  std::string outside = files.path("outside");
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  root.write("/etc/secret", "secret");
  // A link that an earlier package left in /flash, pointing out of the root.
  ASSERT_EQ(symlink(outside.c_str(), host("/flash/left").c_str()), 0);
  const std::string safe = "add('/flash/application/new', b'new')\nadd('/flash/fine', b'fine')\n"
                           "add('/flash/vym.cramfs', b'web image')\n";
  // The archive cut after `end` bytes (t.offset: where the end blocks begin).
  auto cutAt = [](const std::string &end) {
    return "end = " + end + "\nt.close()\nimport os\nos.truncate(t.name, end)\n";
  };
  // An entry whose size field claims 8 GiB, followed by 1 KiB of data.
  const std::string huge = "i = tarfile.TarInfo('/flash/application/big')\n"
                           "b = bytearray(i.tobuf(tarfile.USTAR_FORMAT))\n"
                           "b[124:136] = b'100000000000'\nb[148:156] = b' ' * 8\n"
                           "b[148:155] = ('%06o' % sum(b)).encode() + b'\\0'\n"
                           "t.fileobj.write(bytes(b) + b'x' * 1024)\nt.offset += 1536\n";
  const std::string linkOut = "type=tarfile.SYMTYPE, linkname='" + outside + "')\n";
  struct Case {
    const char *what;
    std::string entries; // Python statements after the safe entries
    bool refused = true; // by the checks, before anything is written
    std::string first{}; // before the safe entries
  } cases[] = {
      {"a link out, then a write through it", "add('/flash/application/x', type=tarfile.SYMTYPE, linkname='" +
                                                  outside +
                                                  "')\nadd('/flash/application/x/passwd', b'owned')\n"},
      {"a hard link to a file outside the package",
       "add('/flash/h', type=tarfile.LNKTYPE, linkname='../etc/secret')\n"},
      {"a name with ..", "add('/flash/../etc/escaped', b'escaped')\n"},
      {"a relative name out of the root", "add('../../outside', b'outside')\n"},
      {"a device entry", "add('/flash/application/dev', type=tarfile.CHRTYPE)\n"},
      {"a write through a link an earlier package left", "add('/flash/left/passwd', b'owned')\n"},
      {"a link at the staging folder's name, then the application through it",
       "add('/flash/application/passwd', b'owned')\n", true, "add('/flash/.application.new', " + linkOut},
      {"a link in the staging folder, then an entry below it",
       "add('/flash/.application.new/sub', " + linkOut + "add('/flash/application/sub/passwd', b'owned')\n"},
      {"a hard link through a link an earlier package left",
       "add('/flash/h', type=tarfile.LNKTYPE, linkname='/flash/left/x')\n"},
      {"an archive cut within an entry's data",
       "add('/flash/application/app.bin', b'a' * 100000)\n" + cutAt("60000")},
      {"an archive without its end blocks",
       "add('/flash/application/app.bin', b'a' * 1000)\n" + cutAt("t.offset")},
      {"an archive cut between its end blocks", cutAt("t.offset + 512")},
      {"an entry whose size claims 8 GiB", huge},
      // Passes every check, fails while writing: a directory below a file.
      {"a write that fails", "add('/flash/application/f', b'file')\nadd('/flash/application/f/g', b'g')\n",
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    root.write("/flash/application/old", "old application");
    root.write(kSoftwareHeaderFile, "installed package header");
    setUpdateState(UpdatePrenatal);
    write(package(pythonTar(c.first + safe + c.entries)));
    EXPECT_EQ(updateState(), UpdateError);
    EXPECT_EQ(updateErrorCode(), UpdateErrNotAccessible);
    EXPECT_EQ(vym::runtime::exitCode.load(), 0);
    EXPECT_EQ(readWholeFile(host("/flash/application/old")), "old application");
    EXPECT_NE(access(host("/flash/application/new").c_str(), F_OK), 0);
    EXPECT_EQ(readWholeFile(host(kSoftwareHeaderFile)), "installed package header");
    EXPECT_NE(access(host(kStagedApplication).c_str(), F_OK), 0) << "the staging folder is cleared";
    EXPECT_NE(access(host("/tmp/tmp.cramfs").c_str(), F_OK), 0) << "no web image waits for the mount";
    EXPECT_NE(access(host(kStagedWebImage).c_str(), F_OK), 0);
    EXPECT_NE(access(host(kPendingHeaderFile).c_str(), F_OK), 0);
    EXPECT_NE(access(host(kReplacedApplication).c_str(), F_OK), 0);
    if (c.refused) {
      EXPECT_NE(access(host("/flash/fine").c_str(), F_OK), 0) << "a refused package writes nothing";
    }
    EXPECT_EQ(readWholeFile(host("/etc/secret")), "secret");
    EXPECT_NE(access((outside + "/passwd").c_str(), F_OK), 0);
    EXPECT_NE(access(host("/etc/escaped").c_str(), F_OK), 0);
  }
}

// The flash fills up while a package is unpacked (/flash a 64 KiB tmpfs of a
// child process): the writer fails, the installed application and
// software.bin stay, and the first line it logs names the failed write's own
// reason, not an error that an earlier step left behind.
TEST_F(SoftwarePackageTest, AFullFlashIsLoggedWithTheErrorOfTheFailedWrite) {
  if (!forkedChildRuns())
    GTEST_SKIP() << "no forked child runs here";
  std::string img = package(pythonTar("add('/flash/application/big', b'b' * 204800)\n"));
  std::string log = files.path("stderr");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!privateMountNamespace() || mount("vym-test", host("/flash").c_str(), "tmpfs", 0, "size=64k") != 0)
      _exit(77);
    auto put = [this](const char *path, const char *text) {
      FILE *f = fopen(host(path).c_str(), "w");
      return f != nullptr && fputs(text, f) >= 0 && fclose(f) == 0;
    };
    int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err < 0 || dup2(err, 2) != 2 || mkdir(host("/flash/application").c_str(), 0755) != 0 ||
        !put("/flash/application/old", "old application") || !put(kSoftwareHeaderFile, "installed"))
      _exit(1);
    auto *writer = new FirmwareUpdater(open(img.c_str(), O_RDONLY), false);
    writer->run();
    bool failed = updateState() == UpdateError;
    delete writer;
    bool kept = readWholeFile(host("/flash/application/old")) == "old application" &&
                readWholeFile(host(kSoftwareHeaderFile)) == "installed";
    _exit(!failed ? 2 : !kept ? 3 : 0);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77)
    GTEST_SKIP() << "no mount namespace for a tmpfs here";
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: no set-up, 2: the writer did not fail, 3: the installed package changed";
  std::string text = readWholeFile(log);
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "fullWrite(/flash/application/big): " + std::string(strerror(ENOSPC)))
      << text;
}

TEST_F(SoftwarePackageTest, BadHeadersAndExtensionHeadersAreSkipped) {
  // A mode of 0000758 makes the header bad; its data then reads as blocks
  // without a name. A pax header is skipped with its data.
  std::string tar = pythonTar("add('/flash/bad', b'x' * 600, mode=0o755)\n"
                              "add('/flash/good', b'good', mode=0o640)\n");
  std::string data = readWholeFile(tar);
  size_t mode = data.find("0000755");
  ASSERT_NE(mode, std::string::npos);
  data.replace(mode, 7, "0000758");
  FILE *f = fopen(tar.c_str(), "w");
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
  write(package(tar));
  EXPECT_EQ(updateState(), UpdateRestart);
  EXPECT_NE(access(host("/flash/bad").c_str(), F_OK), 0);
  EXPECT_EQ(info("/flash/good").st_mode & 07777, 0640u);

  setUpdateState(UpdatePrenatal);
  std::string pax = files.path("pax.tar");
  CliResult r = runCli("python3 -c \"import io, tarfile\nt = tarfile.open('" + pax +
                       "', 'w', format=tarfile.PAX_FORMAT)\ni = tarfile.TarInfo('/flash/p')\ni.size = 3\n"
                       "i.pax_headers = {'comment': 'c'}\nt.addfile(i, io.BytesIO(b'pax'))\nt.close()\"");
  ASSERT_EQ(r.status, 0) << r.out;
  write(package(pax));
  EXPECT_EQ(updateState(), UpdateRestart);
  EXPECT_EQ(readWholeFile(host("/flash/p")), "pax");
}

TEST(TarFields, OctalFieldsAndNames) {
  struct Case {
    std::string field; // the 8 bytes of a mode field
    bool ok;
    uint64_t value;
  };
  const Case cases[] = {
      {std::string("000755 \0", 8), true, 0755},
      {"0000755 ", true, 0755},
      {std::string("  644\0\0\0", 8), true, 0644},
      {std::string("0000758\0", 8), false, 0},
      {std::string(" \0\0\0\0\0\0\0", 8), false, 0},
      {std::string(8, '\0'), false, 0},
      {"12 3    ", false, 0},
      {"77777777", true, 077777777},
  };
  for (const Case &c : cases) {
    uint64_t value = 0;
    EXPECT_EQ(parseTarOctal(reinterpret_cast<const uint8_t *>(c.field.data()), 8, &value), c.ok) << c.field;
    EXPECT_EQ(value, c.value) << c.field;
  }
  struct Name {
    const char *in;
    const char *out;
  };
  const Name names[] = {
      {"/flash/vym.cramfs", "/tmp/tmp.cramfs"},
      {"/flash/lib", "/tmp/lib"},
      {"/flash/lib/a.so", "/tmp/lib/a.so"},
      {"/flash/library.txt", "/flash/library.txt"},
      {"flash/./x//y/", "/flash/x/y"},
      {"/flash/../etc", ""},
      {"..", ""},
      {"./", "/"},
  };
  for (const Name &n : names)
    EXPECT_EQ(mapTarName(n.in), n.out) << n.in;
}

} // namespace
