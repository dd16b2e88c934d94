// Software packages through the image writer: unpacked with modes, owners,
// times, links, FIFOs, the renamed web image and libraries; unsafe entries
// refused by the unpacker; a refused or failing package leaving the installed
// one whole; bad and extension headers skipped; the tar fields.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "image_writer_fixture.h"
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
  struct Case {
    const char *what;
    std::string entries; // Python statements after the safe entries
    bool refused = true; // by the checks, before anything is written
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
    write(package(pythonTar(safe + c.entries)));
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
