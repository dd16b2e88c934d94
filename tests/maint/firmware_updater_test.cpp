// "Image Writer": a firmware image written byte for byte through the
// partition seam, a software package unpacked (modes, owners, times, links,
// FIFOs, the renamed web image and libraries), and every failure ending in
// state 1 with nothing claimed as written: a bad checksum, an incompatible
// image, a missing partition (never created), a write failing midway, an
// unsafe package; two writers started at once write once.
#include "vevevadezi/vym/maint/firmware_updater.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/recording_display.h"
#include "support/task_test_support.h"
#include "support/temp_root.h"
#include "support/test_certs.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/runtime/process_state.h"
#include "vevevadezi/vym/maint/untar.h"
#include "vevevadezi/vym/maint/update_state.h"
#include "vevevadezi/vym/platform/firmware_partition.h"

using namespace vym::maint;
namespace platform = vym::platform;

namespace {

// The kernel's partition, counting opens, failing writes past a limit.
class CountingPartition : public platform::FirmwarePartition {
public:
  int open() override {
    ++opens;
    written = 0;
    return platform::kernelFirmwarePartition().open();
  }
  ssize_t write(int fd, const void *data, size_t n) override {
    if (failAfter >= 0 && written + static_cast<int64_t>(n) > failAfter) {
      errno = EIO;
      return -1;
    }
    written += static_cast<int64_t>(n);
    return platform::kernelFirmwarePartition().write(fd, data, n);
  }
  int close(int fd) override { return platform::kernelFirmwarePartition().close(fd); }

  std::atomic<int> opens{0};
  int64_t written = 0;
  int64_t failAfter = -1;
};

class FirmwareUpdaterTest : public ::testing::Test {
protected:
  void SetUp() override {
    saved = vym::config::productInfo();
    vym::config::productInfo().compat_id = 0x123;
    vym::config::productInfo().software_id = 42;
    setUpdateState(UpdatePrenatal);
    vym::runtime::exitCode.store(0);
    root.makeDir("/dev");
    root.makeDir("/flash");
    root.makeDir("/tmp");
    platform::setFirmwarePartition(&partition);
  }
  void TearDown() override {
    platform::setFirmwarePartition(nullptr);
    vym::config::productInfo() = saved;
    setUpdateState(UpdatePrenatal);
    vym::runtime::exitCode.store(0);
  }
  std::string image(const std::string &options, const std::string &payload) {
    std::string out = files.path("image");
    CliResult r =
        runCli(std::string(VYM_TOOLS_DIR) + "/make-update-image " + options + " " + payload + " " + out);
    EXPECT_EQ(r.status, 0) << r.out;
    return out;
  }
  std::string firmwarePayload(size_t size) {
    std::string path = files.path("firmware");
    std::string data;
    for (size_t i = 0; i < size; ++i)
      data += static_cast<char>(i * 7 + i / 251);
    FILE *f = fopen(path.c_str(), "w");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    return path;
  }
  // Runs a writer on this thread, without the restart.
  void write(const std::string &path) {
    auto *writer = new FirmwareUpdater(open(path.c_str(), O_RDONLY), false);
    writer->run();
    EXPECT_EQ(updateState() == UpdateWaitingForRestart || updateState() == UpdateError, true)
        << updateState();
    delete writer;
  }
  std::string host(const char *path) const { return root.host(path); }

  TempRoot root;
  TestCerts files;
  CountingPartition partition;
  vym::config::ProductInfo saved;
};

TEST_F(FirmwareUpdaterTest, FirmwareIsWrittenByteForByteAndAsksForExitCode2) {
  RecordingDisplay front;
  root.write("/dev/mtdblock2", std::string(70000, 'x'));
  // Three pieces of the work buffer and a short one.
  std::string img = image("--type fw --compat-id 0x123", firmwarePayload(3 * 16384 + 1000 - 128));
  write(img);
  EXPECT_EQ(updateState(), UpdateRestart) << "5 becomes 6 when the writer is gone";
  EXPECT_EQ(updateErrorCode(), 0);
  EXPECT_EQ(updatePercentDone(), 100);
  EXPECT_EQ(updateResultText(), "firmware 123.0");
  EXPECT_EQ(readWholeFile(host("/dev/mtdblock2")), readWholeFile(img));
  EXPECT_EQ(vym::runtime::exitCode.load(), 2);
  // "DL", locked and blinking, while the flash is written.
  EXPECT_EQ(front.log(), std::vector<std::string>{"show(DL,0x30)"});
}

TEST_F(FirmwareUpdaterTest, RefusedImagesWriteNothingAndSetNoExitCode) {
  struct Case {
    const char *options;
    int error;
  };
  const Case cases[] = {
      {"--type fw --compat-id 0x123 --crc 0x1234", UpdateErrBadImage},
      {"--type fw --compat-id 0x123 --length 5000", UpdateErrBadImage}, // shorter than the header says
      {"--type fw --compat-id 0x023", UpdateErrIncompatible},
      {"--type sw --compat-id 0x123 --software-id 7", UpdateErrIncompatible},
  };
  for (const Case &c : cases) {
    root.write("/dev/mtdblock2", "old firmware");
    setUpdateState(UpdatePrenatal);
    write(image(c.options, firmwarePayload(1000)));
    EXPECT_EQ(updateState(), UpdateError) << c.options;
    EXPECT_EQ(updateErrorCode(), c.error) << c.options;
    EXPECT_EQ(partition.opens.load(), 0) << c.options;
    EXPECT_EQ(readWholeFile(host("/dev/mtdblock2")), "old firmware");
    EXPECT_EQ(vym::runtime::exitCode.load(), 0) << c.options;
  }
}

TEST_F(FirmwareUpdaterTest, AMissingPartitionIsNeverCreated) {
  write(image("--type fw --compat-id 0x123", firmwarePayload(1000)));
  EXPECT_EQ(updateState(), UpdateError);
  EXPECT_EQ(updateErrorCode(), UpdateErrNotAccessible);
  EXPECT_NE(access(host("/dev/mtdblock2").c_str(), F_OK), 0);
  EXPECT_EQ(vym::runtime::exitCode.load(), 0);
}

TEST_F(FirmwareUpdaterTest, AWriteFailingMidwayIsReportedAsFailed) {
  root.write("/dev/mtdblock2", "");
  partition.failAfter = 20000;
  write(image("--type fw --compat-id 0x123", firmwarePayload(50000)));
  EXPECT_EQ(updateState(), UpdateError);
  EXPECT_EQ(updateErrorCode(), UpdateErrNotAccessible);
  EXPECT_EQ(vym::runtime::exitCode.load(), 0);
  char text[64];
  EXPECT_STREQ(updateStateText(text, sizeof text), "Error:101 Done:32");
}

TEST_F(FirmwareUpdaterTest, TwoWritersStartedAtOnceWriteOnce) {
  root.write("/dev/mtdblock2", "");
  std::string img = image("--type fw --compat-id 0x123", firmwarePayload(200000));
  for (int i = 0; i < 2; ++i) {
    auto *writer = new FirmwareUpdater(open(img.c_str(), O_RDONLY), false);
    ASSERT_GT(writer->start(vym::runtime::Task::kDefaultStack), 0);
  }
  ASSERT_TRUE(waitForTaskCount(0, 60000));
  EXPECT_EQ(partition.opens.load(), 1);
  EXPECT_EQ(updateState(), UpdateRestart);
  EXPECT_EQ(readWholeFile(host("/dev/mtdblock2")), readWholeFile(img));
}

TEST_F(FirmwareUpdaterTest, SerboardAndFpgaImagesWriteNothingAndSucceed) {
  for (const char *type : {"serb", "fpga"}) {
    setUpdateState(UpdatePrenatal);
    write(image(std::string("--type ") + type, firmwarePayload(100)));
    EXPECT_EQ(updateState(), UpdateRestart) << type;
    EXPECT_EQ(partition.opens.load(), 0);
    EXPECT_EQ(vym::runtime::exitCode.load(), 0);
  }
}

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

TEST_F(SoftwarePackageTest, UnsafeEntriesAreRefusedAndTheUpdateFails) {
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
  write(package(tar));
  EXPECT_EQ(updateState(), UpdateError);
  EXPECT_EQ(updateErrorCode(), UpdateErrNotAccessible);
  EXPECT_EQ(vym::runtime::exitCode.load(), 0);
  EXPECT_NE(access((outside + "/passwd").c_str(), F_OK), 0) << "written through the package's link";
  EXPECT_EQ(readWholeFile(host("/etc/secret")), "secret");
  EXPECT_NE(access(host("/etc/escaped").c_str(), F_OK), 0);
  EXPECT_EQ(readWholeFile(host("/flash/h")), "overwritten") << "a new file in place of the link";
  EXPECT_EQ(readWholeFile(host("/flash/fine")), "fine");
  EXPECT_NE(access((root.path() + "/../outside").c_str(), F_OK), 0);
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
