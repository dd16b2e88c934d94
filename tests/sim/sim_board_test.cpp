// The simulated PHYs and the simulated board's control-channel commands.
#include "vevevadezi/sim/sim_board.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/temp_root.h"
#include "vevevadezi/sim/control_channel.h"
#include "vevevadezi/sim/sim_gpio.h"
#include "vevevadezi/sim/sim_phy.h"
#include "vevevadezi/sim/sim_vlan.h"
#include "vevevadezi/vym/core/board/gpio_device.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/platform/gpio_driver.h"
#include "vevevadezi/vym/platform/phy_access.h"
#include "vevevadezi/vym/platform/vlan_control.h"

using namespace vym::board;
using namespace vym::config;
using namespace vym::platform;
using namespace vym::sim;

namespace {

TEST(SimPhy, RegistersClause45MapAndInjectedFailures) {
  SimPhy phy;
  uint16_t value = 0;
  ASSERT_EQ(phy.read(-1, "lo", 4, 0, &value), 0);
  EXPECT_EQ(value, 0x1140);
  ASSERT_EQ(phy.write(-1, "lo", 4, 0, 0x5140), 0);
  ASSERT_EQ(phy.read(-1, "lo", 4, 0, &value), 0);
  EXPECT_EQ(value, 0x5140); // stored
  ASSERT_EQ(phy.read(-1, "lo", 5, 0, &value), 0);
  EXPECT_EQ(value, 0x1140); // every PHY has its own registers

  // Device 7, register 61 through registers 13 and 14; then written back.
  auto mmd = [&](uint16_t reg, bool write, uint16_t *v) {
    return phy.write(-1, "lo", 4, 13, 7) == 0 && phy.write(-1, "lo", 4, 14, reg) == 0 &&
           phy.write(-1, "lo", 4, 13, 0x4007) == 0 &&
           (write ? phy.write(-1, "lo", 4, 14, *v) : phy.read(-1, "lo", 4, 14, v)) == 0;
  };
  ASSERT_TRUE(mmd(61, false, &value));
  EXPECT_EQ(value, 0x0006);
  uint16_t changed = 0x0002;
  ASSERT_TRUE(mmd(0x8000, true, &changed));
  ASSERT_TRUE(mmd(0x8000, false, &value));
  EXPECT_EQ(value, 0x0002);

  phy.clearReads();
  phy.failReads(2);
  EXPECT_EQ(phy.read(-1, "lo", 4, 17, &value), -1);
  EXPECT_EQ(phy.read(-1, "lo", 4, 17, &value), -1);
  EXPECT_EQ(phy.read(-1, "lo", 4, 17, &value), 0);
  std::vector<SimPhy::Read> reads = phy.reads();
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_TRUE(reads[0].failed);
  EXPECT_FALSE(reads[2].failed);
}

TEST(SimPhy, TheLinkBitFollowsTheCarrierUnlessForced) {
  SimPhy phy;
  uint16_t value = 0;
  ASSERT_EQ(phy.read(-1, "lo", 4, 17, &value), 0);
  EXPECT_EQ(value, SimPhy::kLinkBit); // the loopback interface always has carrier
  phy.setLink(4, SimPhy::Link::Down);
  ASSERT_EQ(phy.read(-1, "lo", 4, 17, &value), 0);
  EXPECT_EQ(value, 0);
  phy.setLink(4, SimPhy::Link::Up);
  ASSERT_EQ(phy.read(-1, "nosuch0", 4, 17, &value), 0);
  EXPECT_EQ(value, SimPhy::kLinkBit);
  phy.setLink(4, SimPhy::Link::Carrier);
  EXPECT_EQ(phy.read(-1, "nosuch0", 4, 17, &value), -1); // no interface to ask
}

// The counter runs ahead by what is skipped, and keeps running from there.
TEST(SimGpio, TheCounterRunsAheadByTheSkippedTicks) {
  SimGpio gpio;
  int fd = gpio.open("/dev/gpio", O_RDWR);
  ASSERT_GE(fd, 0);
  int64_t before = 0, after = 0;
  ASSERT_EQ(gpio.ioctl(fd, vym::platform::GpioRequest::Counter, reinterpret_cast<long>(&before)), 0);
  gpio.skipCounter(36000);
  ASSERT_EQ(gpio.ioctl(fd, vym::platform::GpioRequest::Counter, reinterpret_cast<long>(&after)), 0);
  EXPECT_GE(after - before, 36000);
  EXPECT_LT(after - before, 36000 + 500);
  EXPECT_EQ(gpio.skippedTicks(), 36000);
  gpio.close(fd);
}

TEST(SimGpio, BoardsByHardwareProjectAndProduct) {
  for (uint32_t single : {209u, 212u, 271u, 283u})
    EXPECT_TRUE(SimGpio::boardFor(single, 340).singleLed) << single;
  for (uint32_t extended : {248u, 253u, 278u, 340u})
    EXPECT_FALSE(SimGpio::boardFor(extended, 340).singleLed) << extended;
}

// A simulated box root with the board installed and the channel running.
class SimBoardTest : public ::testing::Test {
protected:
  void SetUp() override {
    saved = productInfo();
    productInfo().gpio_hw_project = 340;
    root.write("/sim/box", "unit-test\n");
    root.makeDir("/dev");
    ASSERT_TRUE(installSimulatedBoard());
    ASSERT_TRUE(startSimControlChannel());
  }
  void TearDown() override {
    stopSimControlChannel();
    simGpio().closeButtonFifos();
    setGpioDriver(nullptr);
    setPhyAccess(nullptr);
    setVlanControl(nullptr);
    productInfo() = saved;
  }

  std::string command(const std::string &line) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", root.host("/sim/control.sock").c_str());
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0) {
      close(fd);
      return "<no connection>";
    }
    std::string text = line + "\n";
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    std::string answer;
    while (answer.find('\n') == std::string::npos) {
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0)
        break;
      char buffer[4096];
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0)
        break;
      answer.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    if (!answer.empty() && answer.back() == '\n')
      answer.pop_back();
    return answer;
  }

  TempRoot root;
  ProductInfo saved;
};

TEST_F(SimBoardTest, InstallsTheSeamsAndTheButtons) {
  EXPECT_EQ(&gpioDriver(), static_cast<GpioDriver *>(&simGpio()));
  EXPECT_EQ(&phyAccess(), static_cast<PhyAccess *>(&simPhy()));
  EXPECT_EQ(&vlanControl(), static_cast<VlanControl *>(&simVlan()));
  struct stat st;
  ASSERT_EQ(stat(root.host("/dev/button0").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // A reader of the button sees the presses in order and never a hang-up.
  int reader = open(root.host("/dev/button0").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(command("button 0 1"), "ok");
  EXPECT_EQ(command("button 0 0"), "ok");
  char pressed[4] = {};
  EXPECT_EQ(read(reader, pressed, sizeof pressed), 2);
  EXPECT_EQ(std::string(pressed, 2), "10");
  struct pollfd p = {reader, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0); // no POLLHUP while nothing is written
  close(reader);
  EXPECT_EQ(command("button 3 1").rfind("error:", 0), 0u); // the board has button 0 only
}

// The board installed for a product answers the card-detect request only on
// the product with the built-in card reader, as that product's driver alone
// does; every other product's driver refuses it, card input or not.
TEST_F(SimBoardTest, OnlyTheCardReaderProductsBoardAnswersCardDetect) {
  struct Case {
    uint32_t product;
    uint32_t project;
    bool answers;
  } cases[] = {{337, 337, true}, {353, 353, false}, {340, 340, false}, {365, 278, false}, {357, 357, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.product);
    productInfo().product_id = c.product;
    productInfo().gpio_hw_project = c.project;
    ASSERT_TRUE(installSimulatedBoard());
    simGpio().setCardPresent(true);
    gpioDevice().resetForTesting();
    ASSERT_EQ(gpioDevice().open(), 1);
    bool present = false;
    EXPECT_EQ(gpioDevice().cardPresent(&present), c.answers);
    EXPECT_EQ(present, c.answers);
    gpioDevice().resetForTesting();
    simGpio().setCardPresent(false);
  }
}

TEST_F(SimBoardTest, CommandsReadAndSetTheBoard) {
  gpioDevice().resetForTesting();
  ASSERT_EQ(gpioDevice().open(), 1);
  EXPECT_EQ(command("gpio-inputs 1"), "inputs=0x00000001");
  uint32_t inputs = 0;
  EXPECT_TRUE(gpioDevice().powerInputs(&inputs));
  EXPECT_EQ(inputs, 1u);
  EXPECT_EQ(command("gpio-inputs 9").rfind("error:", 0), 0u);
  EXPECT_EQ(command("gpio-card 1"), "card=1");
  EXPECT_EQ(command("gpio-card"), "card=1");

  EXPECT_EQ(command("gpio-fail 80040aae 1"), "ok");
  EXPECT_FALSE(gpioDevice().powerInputs(&inputs));
  EXPECT_TRUE(gpioDevice().powerInputs(&inputs));

  ASSERT_EQ(gpioDevice().setOutput(3, 1), 1);
  EXPECT_EQ(command("gpio-outputs"), "outputs=0x00000008");
  gpioDevice().setBoardForTesting(true, 0xffffffff);
  ASSERT_EQ(gpioDevice().showAddressOk(), 1);
  EXPECT_EQ(command("gpio-leds").rfind("lit=0x00000002 ", 0), 0u);
  std::string log = command("gpio-log");
  EXPECT_NE(log.find("0x40040ac2 0x00000008 =0"), std::string::npos) << log;
  EXPECT_NE(log.find("0x80040aae =-1"), std::string::npos) << log;
  // (A skip that is taken moves this process's tick clock: see SimGpio below.)
  EXPECT_EQ(command("gpio-counter-skip 0").rfind("error:", 0), 0u);
  EXPECT_EQ(command("gpio-counter-skip -5").rfind("error:", 0), 0u);
  gpioDevice().resetForTesting();

  EXPECT_EQ(command("phy-link 4 down"), "ok");
  uint16_t value = 0xffff;
  ASSERT_EQ(phyAccess().read(-1, "lo", 4, 17, &value), 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(command("phy-link 4 carrier"), "ok");
  EXPECT_EQ(command("phy-link 40 up").rfind("error:", 0), 0u);
  EXPECT_EQ(command("phy-fail 1"), "ok");
  EXPECT_EQ(phyAccess().read(-1, "lo", 4, 17, &value), -1);
  std::string reads = command("phy-log");
  EXPECT_NE(reads.find(" 4 17 0x0000"), std::string::npos) << reads;
  EXPECT_NE(reads.find(" 4 17 fail"), std::string::npos) << reads;
}

} // namespace
