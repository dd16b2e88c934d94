// "Image Writer": a firmware image written byte for byte through the
// partition seam, and every failure ending in state 1 with nothing claimed as
// written: a bad checksum, an incompatible image, a missing partition (never
// created), a write failing midway; two writers started at once write once;
// the display held only by an accepted image. Software packages are in
// software_package_test.cpp.
#include "vevevadezi/vym/maint/firmware_updater.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "image_writer_fixture.h"
#include "support/recording_display.h"
#include "support/task_test_support.h"

using namespace vym::maint;
using namespace vym::maint::testing;

namespace {

TEST_F(FirmwareUpdaterTest, FirmwareIsWrittenByteForByteAndAsksForExitCode2) {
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

// "DL" holds the display only for an image that passed every check: a
// refused image never shows it (the display keeps its codes and power
// alarms), a failed write gives the display back, a written image keeps it
// until the restart.
TEST_F(FirmwareUpdaterTest, OnlyAnAcceptedImageHoldsTheDisplay) {
  RecordingDisplay front;
  struct Case {
    const char *options;
    bool partition;    // the partition exists
    int64_t failAfter; // partition writes fail past this many bytes (-1 never)
    std::vector<std::string> calls;
  } cases[] = {
      {"--type fw --compat-id 0x123 --crc 0x1234", true, -1, {}},
      {"--type fw --compat-id 0x023", true, -1, {}},
      {"--type fw --compat-id 0x123", false, -1, {"show(DL,0x30)", "release(DL)"}},
      {"--type fw --compat-id 0x123", true, 500, {"show(DL,0x30)", "release(DL)"}},
      {"--type fw --compat-id 0x123", true, -1, {"show(DL,0x30)"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.options) + (c.partition ? "" : ", no partition") +
                 (c.failAfter >= 0 ? ", failing write" : ""));
    unlink(host("/dev/mtdblock2").c_str());
    if (c.partition)
      root.write("/dev/mtdblock2", "");
    partition.failAfter = c.failAfter;
    setUpdateState(UpdatePrenatal);
    front.clearLog();
    write(image(c.options, firmwarePayload(1000)));
    EXPECT_EQ(front.log(), c.calls);
  }
}

} // namespace
