// Update images: the pre-check's codes and size arithmetic, the
// compatibility rules and texts, and the state texts of the update pages.
// Images are built by tools/make-update-image.
#include "vevevadezi/vym/maint/update/image_header.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "support/test_certs.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/maint/update_state.h"

using namespace vym::maint;

namespace {

class UpdateImageTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(dir.dir().empty());
    savedProduct = vym::config::productInfo();
    savedFirmware = vym::config::firmwareInfo();
    vym::config::productInfo().compat_id = 0x123;
    vym::config::productInfo().software_id = 42;
    vym::config::firmwareInfo().compat_level = 5;
    setUpdateState(UpdatePrenatal);
  }
  void TearDown() override {
    vym::config::productInfo() = savedProduct;
    vym::config::firmwareInfo() = savedFirmware;
    setUpdateState(UpdatePrenatal);
  }
  // An image of the tool with a payload of `size` bytes, then `extra` bytes
  // cut off (negative) or appended.
  std::string image(const std::string &options, int size = 1000, int extra = 0) {
    std::string payload = dir.path("payload"), out = dir.path("image");
    std::string data(static_cast<size_t>(size), 'p');
    FILE *f = fopen(payload.c_str(), "w");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    CliResult r =
        runCli(std::string(VYM_TOOLS_DIR) + "/make-update-image " + options + " " + payload + " " + out);
    EXPECT_EQ(r.status, 0) << r.out;
    if (extra != 0) {
      EXPECT_EQ(truncate(out.c_str(), 128 + size + extra), 0);
    }
    return out;
  }
  int precheck(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY);
    int result = precheckUpdateFile(fd);
    close(fd);
    return result;
  }
  std::string compatibility(const std::string &path, int *code) {
    ImageHeader h;
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_EQ(read(fd, h.bytes, sizeof h.bytes), 128);
    close(fd);
    std::string text;
    *code = h.checkCompatibility(&text);
    return text;
  }

  TestCerts dir;
  vym::config::ProductInfo savedProduct;
  vym::config::FirmwareInfo savedFirmware;
};

TEST_F(UpdateImageTest, PrecheckCodes) {
  EXPECT_EQ(precheck(image("")), PrecheckOk);
  EXPECT_EQ(precheck(image("", 1000, -1)), PrecheckTruncated);
  EXPECT_EQ(precheck(image("", 1000, 50)), PrecheckOk);
  EXPECT_EQ(precheck(image("", 0, -28)), PrecheckShort) << "100 bytes";
  EXPECT_EQ(precheck(image("--magic LBPQ")), PrecheckBadMagic);
  // A length near 2^32 must not wrap to a small size.
  EXPECT_EQ(precheck(image("--length 0xFFFFFFC0")), PrecheckTruncated);
  EXPECT_EQ(precheckUpdateFile(-1), PrecheckBadFd);
  EXPECT_EQ(precheckUpdateFile(0), PrecheckBadFd);
}

TEST_F(UpdateImageTest, PrecheckRefusesWhileAWriterOwnsTheUpdateAndResetsAnError) {
  std::string good = image("");
  for (int state : {UpdateAlive, UpdateVerifying, UpdateWorking, UpdateWaitingForRestart, UpdateRestart}) {
    setUpdateState(state);
    EXPECT_EQ(precheck(good), PrecheckBusy) << state;
    EXPECT_EQ(updateState(), state);
  }
  setUpdateState(UpdateError);
  setUpdateErrorCode(UpdateErrBadImage);
  setUpdatePercentDone(40);
  setUpdateResultText("incompatible");
  EXPECT_EQ(precheck(good), PrecheckOk);
  EXPECT_EQ(updateState(), UpdatePrenatal);
  EXPECT_EQ(updateErrorCode(), 0);
  EXPECT_EQ(updatePercentDone(), 0);
  EXPECT_EQ(updateResultText(), "");
  // Only one claim wins.
  EXPECT_TRUE(claimUpdate());
  EXPECT_FALSE(claimUpdate());
}

TEST_F(UpdateImageTest, CompatibilityRulesAndTexts) {
  struct Case {
    const char *options;
    int code;
    const char *text;
  };
  const Case cases[] = {
      {"--type fw --compat-id 0x123 --compat-level 5", 0, "firmware 123.5"},
      {"--type fw --compat-id 0xf123 --compat-level 9", 0, "firmware f123.9"},
      {"--type fw --compat-id 0x122 --compat-level 5", 255, "incompatible firmware id"},
      {"--type fw --compat-id 0x123 --compat-level 4", 255, "incompatible firmware level"},
      {"--type sw --compat-id 0x123 --software-id 42 --version 3.2.1", 0, "Software: 123.42 Version: 3.2.1"},
      {"--type sw --compat-id 0x123 --software-id 41", 255, "incompatible software id"},
      {"--type sw --compat-id 0x23 --software-id 42", 255, "incompatible software/product id"},
      {"--type serb", 0, "serboard"},
      {"--type fpga", 0, "fpga image info not supported"},
      {"--magic XBPR", 255, "incompatible"},
  };
  for (const Case &c : cases) {
    int code = -1;
    EXPECT_EQ(compatibility(image(c.options), &code), c.text) << c.options;
    EXPECT_EQ(code, c.code) << c.options;
  }
  ImageHeader odd(kImageMagic, 0x61626364);
  std::string text;
  EXPECT_EQ(odd.checkCompatibility(&text), 255);
  EXPECT_EQ(text, "incompatible type:1633837924");
}

TEST_F(UpdateImageTest, StateTexts) {
  const char *texts[] = {"Prenatal", nullptr, "Alive", "Verifying", "Working", "Waiting for Restart",
                         "Restart"};
  char buf[64];
  for (int s = 0; s <= UpdateRestart; ++s) {
    if (texts[s] == nullptr)
      continue;
    setUpdateState(s);
    EXPECT_STREQ(updateStateText(buf, sizeof buf), texts[s]);
    EXPECT_STREQ(updateStateText(buf, static_cast<int>(strlen(texts[s]))), "") << "no room for the NUL";
  }
  setUpdateState(9);
  EXPECT_STREQ(updateStateText(buf, sizeof buf), "Unexpected!?");
  setUpdateState(UpdateError);
  setUpdateErrorCode(UpdateErrBadImage);
  setUpdatePercentDone(0);
  EXPECT_STREQ(updateStateText(buf, 33), "Error:7 Done:0");
  EXPECT_STREQ(updateStateText(buf, 32), "");
  EXPECT_EQ(updateStateText(nullptr, 32), nullptr);
}

} // namespace
