// Certificates and updates in the simulated box: a first start without any
// key generates the pair and then serves HTTPS and KIV over TLS to openssl
// and curl in "lan"; a firmware image written through the partition seam
// byte for byte ends the daemon with exit code 2; a write that fails midway
// is reported as failed and the daemon keeps running; a start after a software
// installation that was cut off puts the installed application back.
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "box_harness.h"
#include "support/test_certs.h"

namespace {

class MaintBox : public ::testing::Test {
protected:
  void TearDown() override {
    if (HasFailure())
      std::cerr << "box " << box.name() << ":\n" << box.logTail();
    box.stop();
  }
  bool start(FixtureCopy &fixture) {
    BoxOptions options;
    options.fixture = fixture.path();
    if (!box.start(options)) {
      ADD_FAILURE() << box.startOutput();
      return false;
    }
    bool up = box.waitForStderr(kBanner, kBannerMs).has_value();
    EXPECT_TRUE(up) << "no start banner";
    return up;
  }
  CommandResult inLan(const std::vector<std::string> &args, int seconds = 30) {
    std::vector<std::string> argv = {"ip", "netns", "exec", box.lanNamespace()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, seconds);
  }
  // The handshake of openssl s_client with the box at port, at the client's
  // own security level (the generated key has 2048 bits).
  CommandResult handshake(int port) {
    return inLan(
        {"bash", "-c",
         "openssl s_client -connect 192.0.2.10:" + std::to_string(port) + " -brief </dev/null 2>&1"});
  }
  static long fileSize(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
  }
  Box box;
};

TEST_F(MaintBox, AFirstStartGeneratesThePairAndServesHttpsAndKivOverTls) {
  FixtureCopy fixture;
  ASSERT_TRUE(start(fixture));
  std::string cert = box.root() + "/flash/cert_srv.pem";
  ASSERT_TRUE(box.waitFor([&] { return fileSize(cert) > 0; }, kGenerationMs)) << "no certificate generated";
  std::string subject = TestCerts::x509(cert, "-subject -nameopt compat");
  EXPECT_NE(subject.find("/C=DE/ST=Germany/L="), std::string::npos) << subject;
  EXPECT_NE(subject.find("/CN=nus-plain"), std::string::npos) << subject;
  std::string text = TestCerts::x509(cert, "-text");
  EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos) << text;
  EXPECT_NE(text.find("Not After : May  1 00:00:00 2029 GMT"), std::string::npos) << text;
  for (int port : {443, 9443}) {
    // The listener takes up the new pair when it is (re)opened after the
    // generation: wait for the first handshake that gets through.
    CommandResult tls;
    EXPECT_TRUE(box.waitFor(
        [&] {
          tls = handshake(port);
          return tls.output.find("Protocol version: TLSv1.2") != std::string::npos;
        },
        kGenerationMs))
        << port << ": " << tls.output;
    EXPECT_NE(tls.output.find("CN = nus-plain"), std::string::npos) << port << ": " << tls.output;
  }
  CommandResult page = inLan({"curl", "-sS", "-k", "--max-time", "10", "-o", "/dev/null", "-w",
                              "%{http_code}", "https://192.0.2.10/start.html"});
  EXPECT_EQ(page.output, "200") << page.output;
}

class UpdateBox : public MaintBox {
protected:
  // An image of the project's tool, in the box's /tmp, with a firmware of
  // `size` bytes; returns its host path.
  std::string firmwareImage(int size) {
    std::string payload = box.root() + "/tmp/fw.bin", image = box.root() + "/tmp/fw.img";
    CommandResult made =
        runCommand({"bash", "-c",
                    "head -c " + std::to_string(size) + " /dev/urandom > " + payload + " && " +
                        toolPath("make-update-image") +
                        " --type fw --compat-id 0xffffffff --compat-level 99 " + payload + " " + image},
                   30);
    EXPECT_EQ(made.status, 0) << made.output;
    return image;
  }
};

TEST_F(UpdateBox, AFirmwareImageIsWrittenByteForByteAndTheDaemonEndsWithExitCode2) {
  FixtureCopy fixture;
  ASSERT_TRUE(fixture.addCertificatePair("update-box"));
  ASSERT_TRUE(fixture.write("dev/mtdblock2", "old firmware"));
  ASSERT_TRUE(start(fixture));
  std::string image = firmwareImage(100000);
  EXPECT_EQ(box.control({"update-file", "/tmp/fw.img"}), "result=0");
  std::optional<int> status = box.waitForExit(60000);
  ASSERT_TRUE(status.has_value()) << box.control({"update-state"});
  EXPECT_EQ(*status, 2);
  EXPECT_EQ(readWholeFile(box.root() + "/dev/mtdblock2"), readWholeFile(image));
}

TEST_F(UpdateBox, AWriteFailingMidwayIsReportedAndNothingRestarts) {
  FixtureCopy fixture;
  ASSERT_TRUE(fixture.addCertificatePair("update-box"));
  ASSERT_TRUE(fixture.write("dev/mtdblock2", ""));
  ASSERT_TRUE(start(fixture));
  std::string image = firmwareImage(100000);
  EXPECT_EQ(box.control({"partition-fail", "40000"}), "ok");
  EXPECT_EQ(box.control({"update-file", "/tmp/fw.img"}), "result=0");
  std::string state;
  EXPECT_TRUE(box.waitFor(
      [&] {
        state = box.control({"update-state"});
        return state.find("state=1 ") == 0;
      },
      60000))
      << state;
  EXPECT_NE(state.find("error=101"), std::string::npos) << state;
  EXPECT_NE(state.find("text=Error:101%20Done:32"), std::string::npos) << state;
  EXPECT_TRUE(box.running());
  EXPECT_FALSE(box.waitForExit(5000).has_value()) << "no restart after a failed write";
  // A corrupt image is refused at the pre-check's successor: the checksum.
  EXPECT_EQ(box.control({"partition-fail", "off"}), "ok");
  // The payload is random: a byte is inverted, never overwritten with a fixed
  // value it may already hold.
  std::string corrupt = readWholeFile(image);
  ASSERT_GT(corrupt.size(), 5000u);
  corrupt[5000] = static_cast<char>(~corrupt[5000]);
  std::ofstream(image, std::ios::binary | std::ios::trunc) << corrupt;
  ASSERT_EQ(readWholeFile(image), corrupt);
  EXPECT_EQ(box.control({"update-file", "/tmp/fw.img"}), "result=0");
  EXPECT_TRUE(
      box.waitFor([&] { return box.control({"update-state"}).find("error=7 ") != std::string::npos; }, 60000))
      << box.control({"update-state"});
  EXPECT_EQ(box.control({"partition-log"}).find("opens=1 "), 0u) << box.control({"partition-log"});
}

// A kill between the swap of the application and the commit of software.bin
// left the new application in place, the old one aside, the header file
// pending and a temporary file of an interrupted write: the start puts the
// old application back and leaves nothing of the rest.
TEST_F(UpdateBox, AStartAfterAnInstallationCutOffPutsTheInstalledApplicationBack) {
  FixtureCopy fixture;
  ASSERT_TRUE(fixture.addCertificatePair("update-box"));
  ASSERT_TRUE(fixture.write("flash/application/bin", "new application"));
  ASSERT_TRUE(fixture.write("flash/.application.old/bin", "old application"));
  ASSERT_TRUE(fixture.write("flash/software.bin", "installed package header"));
  ASSERT_TRUE(fixture.write("flash/.software.bin.new", "new package header"));
  ASSERT_TRUE(fixture.write("flash/.software.bin.k3Xq9Z", std::string(100000, 'x')));
  ASSERT_TRUE(start(fixture));
  std::string flash = box.root() + "/flash/";
  EXPECT_EQ(readWholeFile(flash + "application/bin"), "old application");
  EXPECT_EQ(readWholeFile(flash + "software.bin"), "installed package header");
  for (const char *gone :
       {".application.old", ".application.new", ".software.bin.new", ".software.bin.k3Xq9Z"})
    EXPECT_NE(access((flash + gone).c_str(), F_OK), 0) << gone;
}

// The partition as a block device: a loop device over a scratch file, reached
// through the box's "/dev/mtdblock2" (a link to it), so that the writer's
// synchronous writes go through a real block device. The scratch file's start
// equals the image afterwards.
class LoopUpdateBox : public UpdateBox {
protected:
  void TearDown() override {
    UpdateBox::TearDown();
    if (!loopDevice.empty())
      runCommand({"losetup", "-d", loopDevice}, 30);
    if (!backing.empty())
      unlink(backing.c_str());
  }
  // Attaches a loop device over a new scratch file of 1 MiB; false when
  // loop devices cannot be had here.
  bool attach(const std::string &file) {
    backing = file;
    CommandResult r = runCommand(
        {"bash", "-c", "truncate -s 1M '" + file + "' && losetup --find --show '" + file + "'"}, 30);
    if (r.status != 0 || r.output.compare(0, 9, "/dev/loop") != 0)
      return false;
    loopDevice = r.output.substr(0, r.output.find('\n'));
    return true;
  }
  std::string loopDevice, backing;
};

TEST_F(LoopUpdateBox, AFirmwareImageIsWrittenThroughABlockDevice) {
  FixtureCopy fixture;
  ASSERT_TRUE(fixture.addCertificatePair("update-box"));
  if (!attach(fixture.path() + ".partition"))
    GTEST_SKIP() << "no loop device here";
  ASSERT_TRUE(fixture.write("dev/.keep", ""));
  ASSERT_EQ(symlink(loopDevice.c_str(), (fixture.path() + "/dev/mtdblock2").c_str()), 0);
  ASSERT_TRUE(start(fixture));
  struct stat st {};
  ASSERT_EQ(stat((box.root() + "/dev/mtdblock2").c_str(), &st), 0);
  ASSERT_TRUE(S_ISBLK(st.st_mode)) << "the box's partition is no block device";
  std::string image = readWholeFile(firmwareImage(100000));
  EXPECT_EQ(box.control({"update-file", "/tmp/fw.img"}), "result=0");
  std::optional<int> status = box.waitForExit(60000);
  ASSERT_TRUE(status.has_value()) << box.control({"update-state"});
  EXPECT_EQ(*status, 2);
  ASSERT_EQ(runCommand({"losetup", "-d", loopDevice}, 30).status, 0);
  loopDevice.clear();
  std::string written = readWholeFile(backing);
  ASSERT_EQ(written.size(), 1u << 20);
  EXPECT_TRUE(written.compare(0, image.size(), image) == 0) << "the partition's start differs from the image";
}

} // namespace
