// The GPIO device against the simulated board: the requests and LED masks of
// each board, outputs, the set-up sequences and their timing (read from the
// board's request log), the beeper and the close.
#include "vevevadezi/vym/core/board/gpio_device.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

#include "support/fake_settings.h"
#include "support/task_test_support.h"
#include "vevevadezi/sim/sim_gpio.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/runtime/process_state.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"

using namespace vym::board;
using namespace vym::config;
using namespace vym::runtime;
using namespace vym::sim;

namespace {

// The simulated board behind the seam, a product identity, and the device
// opened on them; everything is put back afterwards.
class Board {
public:
  // Copies the whole product record before overwriting the project, product id and physical port
  // count (product 340 and 4 ports unless given). It then installs the simulated board as the
  // driver and resets the device, so each test opens a fresh device on just these values.
  Board(uint32_t project, uint32_t product = 340, uint32_t ports = 4, SimGpio::Board board = SimGpio::Board())
      : saved(productInfo()), sim(board) {
    productInfo().gpio_hw_project = project;
    productInfo().product_id = product;
    productInfo().usb_ports_phy = ports;
    setGpioDriver(&sim);
    gpioDevice().resetForTesting();
  }
  // Resets the device while the simulated driver is still installed, then detaches the driver,
  // because sim is destroyed right after this body. The saved product record is put back last, so
  // the next test sees the original values.
  ~Board() {
    gpioDevice().resetForTesting();
    vym::platform::setGpioDriver(nullptr);
    productInfo() = saved;
  }
  // Expects the open to succeed, then clears the log so a test sees only the requests its own
  // calls send, not those of the open, such as the Probe request a single-LED board logs.
  GpioDevice &open() {
    EXPECT_EQ(gpioDevice().open(), 1);
    sim.clearRequests();
    return gpioDevice();
  }
  // The requests of one number, in order.
  std::vector<SimGpio::Request> of(unsigned long request) const {
    std::vector<SimGpio::Request> out;
    for (const SimGpio::Request &r : sim.requests())
      if (r.request == request)
        out.push_back(r);
    return out;
  }
  // Gives the words of the newest logged request with this number, or an empty vector when none
  // was logged, so a test can read the last value a request set.
  std::vector<uint32_t> lastWords(unsigned long request) const {
    std::vector<SimGpio::Request> all = of(request);
    return all.empty() ? std::vector<uint32_t>() : all.back().words;
  }

  // The product record as it stood before the constructor, restored by the destructor.
  ProductInfo saved;
  // The simulated board logs each request it gets with its number, its words and its time in ms,
  // in the order sent.
  SimGpio sim;
};

TEST(GpioDevice, PortLedMasksPerBoard) {
  struct Case {
    uint32_t project;
    uint32_t ledMask;
    int port;
    uint32_t first;
    uint32_t second;
  };
  // On projects 248, 254 and 262 each port has two bits, 2p and 2p+1: port 2 gives 0x10 and 0x20,
  // and port 16 would need bits 32 and 33. On project 340 the LEDs sit in two banks, 0x100 << p
  // and 0x10000 << p. There, port 15 gives 0x800000 and 0x80000000, port 16 keeps only its first
  // bit, and port 24 keeps neither. An LED mask of 0 limits nothing on that project.
  const Case cases[] = {
      {248, 0xffffffff, 0, 0x1, 0x2},
      {248, 0xffffffff, 2, 0x10, 0x20},
      {254, 0xffffffff, 15, 0x40000000, 0x80000000},
      {262, 0xffffffff, 16, 0, 0}, // bits 32 and 33: no LED
      {248, 0x0000000f, 2, 0, 0},  // limited to the board's LEDs
      {267, 0xffffffff, 1, 0x2, 0x8},
      {267, 0xffffffff, 2, 0x10, 0x20},
      {253, 0xffffffff, 0, 0x4, 0x8},
      {263, 0xffffffff, 14, 0x40000000, 0x80000000},
      {253, 0xffffffff, 15, 0, 0},
      {209, 0xffffffff, 0, 0x2, 0},
      {283, 0xffffffff, 1, 0, 0},
      {340, 0, 0, 0x100, 0x10000},
      {340, 0, 15, 0x800000, 0x80000000},
      {340, 0, 16, 0x1000000, 0}, // 0x10000 << 16 leaves the word
      {340, 0, 24, 0, 0},
      {340, 0, -1, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "project " << c.project << " port " << c.port);
    // A fresh Board for each case, so one case's project never carries over into the next.
    Board board(c.project);
    gpioDevice().setBoardForTesting(true, c.ledMask);
    // Both start at 0xdead, so a case that expects 0 shows the method wrote the mask rather than
    // leaving the variable alone.
    uint32_t first = 0xdead;
    uint32_t second = 0xdead;
    // The pointer for the second LED is passed before the one for the first. The result is 1 even
    // when a port has no LED and both masks come back 0.
    EXPECT_EQ(gpioDevice().portLedMasks(c.port, &second, &first), 1);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, c.second);
  }
}

TEST(GpioDevice, PortLedRecordsPerBoard) {
  struct Case {
    const char *what;
    uint32_t project;
    uint32_t ledMask;
    int port;
    unsigned which;
    int hz;
    int result;
    unsigned long request;
    std::vector<uint32_t> words;
  };
  // The pattern record starts with the mask of the port's LEDs, then the lit ones. Port 2 on
  // project 248 covers 0x30, and lighting both LEDs sets 0x30 again, while off keeps the mask but
  // lights nothing. On project 340 port 1 the mask is 0x200 | 0x20000, and only 0x20000 is lit for
  // the second LED. For 6 Hz the last word is 166, which is 1000 / 6 with the fraction dropped.
  const Case cases[] = {
      {"both steady",
       248,
       0xffffffff,
       2,
       3,
       0,
       1,
       vym::platform::GpioRequest::LedPattern,
       {0x30, 0x30, 0, 0, 0}},
      {"off", 248, 0xffffffff, 2, 0, 0, 1, vym::platform::GpioRequest::LedPattern, {0x30, 0, 0, 0, 0}},
      {"first blinking at 6 Hz",
       248,
       0xffffffff,
       2,
       1,
       6,
       1,
       vym::platform::GpioRequest::LedPattern,
       {0x10, 1, 3, 1, 166}},
      {"second on the default board",
       340,
       0xffffffff,
       1,
       2,
       0,
       1,
       vym::platform::GpioRequest::LedPattern,
       {0x20200, 0x20000, 0, 0, 0}},
      {"which above 3", 248, 0xffffffff, 2, 4, 0, 0, 0, {}},
      {"LEDs outside the board's mask", 248, 0x0000000f, 2, 3, 0, 0, 0, {}},
      {"project 278, group 0",
       278,
       0,
       2,
       1,
       0,
       1,
       vym::platform::GpioRequest::PortLedMasks,
       {1u << 10 | 1u << 18, 0, 0, 1u << 10, 0, 0, 0, 0, 0}},
      {"project 278, group 1, both is the second",
       278,
       0,
       6,
       3,
       0,
       1,
       vym::platform::GpioRequest::PortLedMasks,
       {0, 1u << 1 | 1u << 17, 0, 0, 1u << 17, 0, 0, 0, 0}},
      {"project 278, which above 3", 278, 0, 0, 4, 0, 0, 0, {}},
  };
  // Project 278 sends a nine-word PortLedMasks record instead. Port 2 sits in the first word with
  // bits 10 and 18, and port 6 in the second word with bits 1 and 17. The lit bits go three words
  // further on, and asking port 6 for both LEDs lights only bit 17.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Board board(c.project);
    GpioDevice &gpio = board.open();
    gpio.setBoardForTesting(true, c.ledMask);
    EXPECT_EQ(gpio.setPortLed(c.port, c.which, c.hz), c.result);
    // A request number of 0 marks a refused call: a which above 3, or LEDs outside the board's
    // mask, must return 0 and send nothing to the driver.
    if (c.request == 0) {
      EXPECT_TRUE(board.sim.requests().empty());
    } else {
      ASSERT_EQ(board.sim.requests().size(), 1u);
      EXPECT_EQ(board.sim.requests()[0].request, c.request);
      EXPECT_EQ(board.sim.requests()[0].words, c.words);
    }
  }
}

TEST(GpioDevice, PortLedStateReadsTheLitLedsAndNothingOnAFailedRequest) {
  Board board(248);
  GpioDevice &gpio = board.open();
  gpio.setBoardForTesting(true, 0xffffffff);
  const struct {
    unsigned which;
    int state;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
  // Each which value lights its LEDs on port 1, and the state read back is the same number: 0
  // none, 1 first, 2 second, 3 both.
  for (const auto &c : cases) {
    ASSERT_EQ(gpio.setPortLed(1, c.which, 0), 1);
    EXPECT_EQ(gpio.portLedState(1), c.state) << c.which;
  }
  // Both lit, but the request fails: its record still holds the asked bits,
  // which are no answer.
  board.sim.failRequest(vym::platform::GpioRequest::LedState, 1);
  EXPECT_EQ(gpio.portLedState(1), 0);
  // Only one LedState request was made to fail, so the next reading succeeds and sees both LEDs
  // lit again.
  EXPECT_EQ(gpio.portLedState(1), 3);
}

TEST(GpioDevice, OutputsStayInsideTheWord) {
  Board board(340);
  GpioDevice &gpio = board.open();
  // Output n is bit n of the output word the simulated board keeps. 31 is the highest bit that
  // fits, and 32 or a negative number must be refused.
  EXPECT_EQ(gpio.setOutput(31, 1), 1);
  EXPECT_EQ(board.sim.outputs(), 0x80000000u);
  EXPECT_EQ(gpio.setOutput(32, 1), 0);
  EXPECT_EQ(gpio.setOutput(-1, 1), 0);
  EXPECT_EQ(board.sim.requests().size(), 1u); // the refused bits never reached the driver
  EXPECT_EQ(gpio.setOutput(31, 0), 1);
  EXPECT_EQ(board.sim.outputs(), 0u);
}

TEST(GpioDevice, TheRelayIsDrivenInvertedOnProductsThatHaveIt) {
  Board board(278, 365);
  // Bit 0x400000 of sw_features enables the relay. Setting the feature to 0 later makes setRelay
  // refuse on the same open device, so the setting is checked at each call, not only at open.
  FakeSettings settings({{"sw_features", "0x400000"}});
  GpioDevice &gpio = board.open();
  EXPECT_EQ(gpio.setRelay(1), 1);
  EXPECT_EQ(board.sim.outputs() & (1u << 29), 0u);
  EXPECT_EQ(gpio.setRelay(0), 1);
  EXPECT_EQ(board.sim.outputs() & (1u << 29), 1u << 29);
  settings.set("sw_features", "0");
  EXPECT_EQ(gpio.setRelay(1), 0);
}

TEST(GpioDevice, ASingleLedBoardGetsOnlyTheTwoStateWrites) {
  SimGpio::Board single;
  single.singleLed = true;
  Board board(209, 340, 4, single);
  // Opened directly rather than through Board::open, which would clear the log before the Probe
  // request of the open could be counted.
  EXPECT_EQ(gpioDevice().open(), 1);
  EXPECT_FALSE(gpioDevice().isExtended());
  EXPECT_EQ(board.of(vym::platform::GpioRequest::Probe).size(), 1u);
  board.sim.clearRequests();
  EXPECT_EQ(gpioDevice().init(nullptr), 1);
  std::vector<SimGpio::Request> requests = board.sim.requests();
  // On this board init sends just two SingleLed writes, 0x228 and then 0x3000000. The second one's
  // request number is not checked.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].request, vym::platform::GpioRequest::SingleLed);
  EXPECT_EQ(requests[0].words, std::vector<uint32_t>{0x228});
  EXPECT_EQ(requests[1].words, std::vector<uint32_t>{0x3000000});
  EXPECT_TRUE(gpioDevice().isReady());
  // Nothing of the extended interface is sent.
  EXPECT_EQ(gpioDevice().setOutput(1, 1), 0);
  EXPECT_EQ(gpioDevice().showAddressOk(), 0);
  EXPECT_EQ(board.sim.requests().size(), 2u);
}

TEST(GpioDevice, AFailedLedConfigurationLeavesTheDeviceNotReady) {
  // Each of the two requests init needs fails once, in turn. Either failure must leave the device
  // not ready and keep init from switching any port power on.
  for (unsigned long failing :
       {vym::platform::GpioRequest::LedConfig, vym::platform::GpioRequest::HardwareWord}) {
    Board board(340);
    board.open();
    board.sim.failRequest(failing, 1);
    EXPECT_EQ(gpioDevice().init(nullptr), 0);
    EXPECT_FALSE(gpioDevice().isReady());
    EXPECT_TRUE(board.of(vym::platform::GpioRequest::OutputsOn).empty());
  }
  // Board's constructor resets the device, so without open it stays closed, and init on it must
  // return 0.
  Board closed(340);
  EXPECT_EQ(gpioDevice().init(nullptr), 0); // never opened
}

TEST(GpioDevice, PortPowerComesInRoundsFiftyTicksApart) {
  // Eight ports: two rounds, ports 0 2 4 6 then 1 3 5 7. kiv_poff_3 on
  // switches port 2 off; port 8 has no parameter.
  Board board(340, 340, 8);
  // kiv_poff_1 to kiv_poff_7 cover ports 0 to 6; kiv_poff_8, for port 7, stays unset.
  FakeSettings settings;
  for (int p = 1; p <= 7; ++p)
    settings.set("kiv_poff_" + std::to_string(p), p == 3 ? "on" : "off");
  board.open();
  ASSERT_EQ(gpioDevice().init(nullptr), 1);
  std::vector<std::pair<int64_t, uint32_t>> switched; // time, +mask on / -mask off (as bit index)
  std::vector<int> order;
  std::vector<int64_t> times;
  for (const SimGpio::Request &r : board.sim.requests()) {
    if (r.request != vym::platform::GpioRequest::OutputsOn &&
        r.request != vym::platform::GpioRequest::OutputsOff)
      continue;
    // Each power request switches one output, read as the lowest set bit of its first word.
    int bit = __builtin_ctz(r.words[0]);
    // An off request is stored as -bit - 100, so switching output 0 off gives -100. A plain -bit
    // would make that 0, the same as switching output 0 on.
    order.push_back(r.request == vym::platform::GpioRequest::OutputsOn ? bit : -bit - 100);
    times.push_back(r.ms);
  }
  // Port 2 goes off (-102); port 7 (kiv_poff_8 missing) is left alone on product 340.
  EXPECT_EQ(order, (std::vector<int>{0, -102, 4, 6, 1, 3, 5}));
  ASSERT_EQ(times.size(), 7u);
  // Index 3 is port 6, the last of the first round, and index 4 is port 1, the first of the second
  // round.
  EXPECT_GE(times[4] - times[3], 490); // the pause between the rounds
  EXPECT_LT(times[3] - times[0], 200); // one round goes out at once
  EXPECT_TRUE(gpioDevice().isReady());
}

TEST(GpioDevice, PortsWithoutParameterArePoweredOnSomeProducts) {
  Board board(278, 365, 3);
  FakeSettings settings;
  board.open();
  ASSERT_EQ(gpioDevice().init(nullptr), 1);
  // Product 365 powers ports that have no kiv_poff parameter, while product 340 leaves them alone.
  // With three ports all go in one round, bits 0 to 2.
  EXPECT_EQ(board.sim.outputs(), 0x7u); // one round, all three on
}

TEST(GpioDevice, InitSweepsThePortLedsFromTheMiddleAndSetsUpTheButtons) {
  Board board(340, 340, 4);
  FakeSettings settings({{"sw_features", "0x400000"}, {"relay_ctrl", "fix"}, {"relay_on", "on"}});
  board.open();
  auto probe = std::make_shared<TaskProbe>();
  // Init runs inside a task here, unlike the tests that pass nullptr, and the probe carries its
  // result back to this thread.
  auto *task = new LambdaTask("GPio", probe,
                              [](LambdaTask &self) { self.probe->setResult(gpioDevice().init(&self)); });
  ASSERT_GT(task->start(Task::kDefaultStack), 0);
  // The 15 s bound leaves room for the sweep, whose pattern changes alone span at least 2.8 s.
  ASSERT_TRUE(probe->waitFor([&] { return probe->result >= 0; }, 15000));
  EXPECT_EQ(probe->result, 1);
  // Waiting for the task to finish ensures init has sent everything before the log is read.
  ASSERT_TRUE(probe->waitFinished());

  // The LED patterns by port: second LEDs 1, 2, then 0, 3; first LEDs the same
  // way; all off before and after.
  std::vector<std::string> steps;
  for (const SimGpio::Request &r : board.of(vym::platform::GpioRequest::LedPattern)) {
    // On project 340, port p's first LED is bit 8 + p of the mask, so the lowest set bit minus 8
    // gives the port. A lit word with bits at 16 or above is the second LED.
    int port = __builtin_ctz(r.words[0]) - 8;
    const char *what = r.words[1] == 0 ? "off" : (r.words[1] >> 16 ? "second" : "first");
    steps.push_back(std::to_string(port) + what);
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"0off", "1off", "2off", "3off", "1second", "2second", "0second",
                                             "3second", "1first", "2first", "0first", "3first", "0off",
                                             "1off", "2off", "3off"}));
  // The sweep waits 10 ticks per step (2 + 10 + 2 steps) and 150 ticks at the end.
  std::vector<SimGpio::Request> patterns = board.of(vym::platform::GpioRequest::LedPattern);
  EXPECT_GE(patterns.back().ms - patterns.front().ms, 2800);

  // Buttons: the mask read, the time values written back.
  EXPECT_EQ(gpioDevice().buttonMask(), 0x1u);
  vym::platform::ButtonConfigRecord config = board.sim.buttonConfig();
  EXPECT_EQ(config.words[2], 5000u);
  EXPECT_EQ(config.words[3], 5050u);
  // The relay "fix" with relay_on: output 29 off (driven inverted).
  std::vector<uint32_t> last = board.lastWords(vym::platform::GpioRequest::OutputsOff);
  EXPECT_EQ(last, std::vector<uint32_t>{1u << 29});
  EXPECT_EQ(board.sim.openDescriptors(), 1); // the button node was closed again
}

// Waits (bounded) until the beeper has played everything asked of it.
void waitForBeeper(Board &board) {
  // Up to 100 rounds, each waiting at most 50 ms for one more request, so the wait stays near 5 s
  // at most. It ends as soon as the beeper is idle.
  for (int i = 0; i < 100 && gpioDevice().isBeeping(); ++i)
    board.sim.waitForRequests(board.sim.requests().size() + 1, 50);
  ASSERT_FALSE(gpioDevice().isBeeping());
}

// Kind 1 is one tone of 400 ms, kind 2 two tones of 100 ms 250 ms apart, any
// other kind one tone of 100 ms.
TEST(GpioDevice, BeepKindsAreTheirTonesWithTheirLengthsAndPauses) {
  // Each tone logs an OutputsOn, then an OutputsOff, of the beeper bit, which is 0x1 on product
  // 340, so kind 2 logs four requests.
  struct Case {
    int kind;
    size_t tones;
    int64_t toneMs;
  } cases[] = {{1, 1, 400}, {2, 2, 100}, {0, 1, 100}, {3, 1, 100}};
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << c.kind);
    Board board(340);
    GpioDevice &gpio = board.open();
    EXPECT_EQ(gpio.beep(c.kind), 1);
    ASSERT_TRUE(board.sim.waitForRequests(2 * c.tones, 5000));
    waitForBeeper(board);
    std::vector<SimGpio::Request> r = board.sim.requests();
    ASSERT_EQ(r.size(), 2 * c.tones);
    for (size_t i = 0; i < r.size(); ++i) {
      EXPECT_EQ(r[i].request,
                i % 2 == 0 ? vym::platform::GpioRequest::OutputsOn : vym::platform::GpioRequest::OutputsOff);
      EXPECT_EQ(r[i].words, std::vector<uint32_t>{0x1});
    }
    for (size_t t = 0; t < c.tones; ++t) {
      // A tone's length is the time from its on request to its off request. The window allows it
      // to be 5 ms short and up to 250 ms long.
      int64_t on = r[2 * t + 1].ms - r[2 * t].ms;
      EXPECT_GE(on, c.toneMs - 5) << "tone " << t;
      EXPECT_LT(on, c.toneMs + 250) << "tone " << t;
      if (t > 0) {
        // The gap from the previous tone's off to this tone's on must reach the 250 ms pause, less
        // 5 ms.
        EXPECT_GE(r[2 * t].ms - r[2 * t - 1].ms, 245) << "pause before tone " << t;
      }
    }
  }
}

TEST(GpioDevice, BeepsFromManyThreadsNeverOverlap) {
  Board board(278, 365); // the beeper is bit 31 here
  GpioDevice &gpio = board.open();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&gpio] { gpio.beep(0); });
  for (std::thread &t : threads)
    t.join();
  // Requests that come while a tone plays wait for it (the newest wins), so
  // two to four tones play, one after the other.
  for (int i = 0; i < 100 && gpio.isBeeping(); ++i)
    board.sim.waitForRequests(board.sim.requests().size() + 1, 50);
  ASSERT_FALSE(gpio.isBeeping());
  std::vector<SimGpio::Request> r = board.sim.requests();
  // Four beeps from four threads may give as few as one tone, so two to eight requests, always in
  // on and off pairs.
  ASSERT_GE(r.size(), 2u);
  ASSERT_LE(r.size(), 8u);
  // An even count with on and off strictly alternating shows that no tone started before the
  // previous one ended.
  ASSERT_EQ(r.size() % 2, 0u);
  for (size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].request,
              i % 2 == 0 ? vym::platform::GpioRequest::OutputsOn : vym::platform::GpioRequest::OutputsOff)
        << i;
    EXPECT_EQ(r[i].words, std::vector<uint32_t>{0x80000000u});
  }
  EXPECT_EQ(board.sim.outputs(), 0u);
}

TEST(GpioDevice, CloseFlashesAllLedsOnceAndLaterRequestsFailHarmlessly) {
  Board board(340);
  GpioDevice &gpio = board.open();
  gpio.setBoardForTesting(true, 0x00ff00ff);
  EXPECT_EQ(gpio.close(), 1);
  ASSERT_EQ(board.sim.requests().size(), 1u);
  // The close sends one pattern record whose first word is the LED mask set for this board above,
  // so the flash covers just those LEDs.
  EXPECT_EQ(board.sim.requests()[0].words, (std::vector<uint32_t>{0x00ff00ff, 1, 3, 0, 300}));
  EXPECT_EQ(board.sim.openDescriptors(), 0);
  // A second close finds nothing open and returns 0. Each later call fails: -1 for the raw ioctl,
  // 0 or false for the others.
  EXPECT_EQ(gpio.close(), 0);
  EXPECT_EQ(gpio.ioctl(vym::platform::GpioRequest::PowerInputs, 0), -1);
  EXPECT_EQ(gpio.setPortLed(0, 1, 0), 0);
  EXPECT_EQ(gpio.beep(0), 0);
  EXPECT_FALSE(gpio.isBeeping());
  uint32_t inputs = 0;
  EXPECT_FALSE(gpio.powerInputs(&inputs));
}

TEST(GpioDevice, InputsCounterAndFixedPatterns) {
  SimGpio::Board cardReader;
  cardReader.cardDetect = true;
  // Project 337 with the card-detect input, so cardPresent has something to read.
  Board board(337, 337, 4, cardReader);
  GpioDevice &gpio = board.open();
  board.sim.setPowerInputs(0x2);
  board.sim.setCardPresent(true);
  uint32_t inputs = 0;
  bool card = false;
  EXPECT_TRUE(gpio.powerInputs(&inputs));
  EXPECT_EQ(inputs, 0x2u);
  EXPECT_TRUE(gpio.cardPresent(&card));
  EXPECT_TRUE(card);
  board.sim.setCounter(123456);
  int64_t ticks = 0;
  EXPECT_TRUE(gpio.ticks(&ticks));
  EXPECT_EQ(ticks, 123456);
  board.sim.setCounterFails(true);
  EXPECT_FALSE(gpio.ticks(&ticks));

  // Clearing the log leaves just the records of the five fixed-pattern calls below, compared in
  // call order.
  board.sim.clearRequests();
  EXPECT_EQ(gpio.showAddressOk(), 1);
  EXPECT_EQ(gpio.showAddressMissing(), 1);
  EXPECT_EQ(gpio.flashActivityLed(), 1);
  EXPECT_EQ(gpio.showWlanState(1), 1);
  EXPECT_EQ(gpio.showWlanState(7), 1); // behaves as 0
  std::vector<std::vector<uint32_t>> records;
  for (const SimGpio::Request &r : board.sim.requests())
    records.push_back(r.words);
  EXPECT_EQ(records, (std::vector<std::vector<uint32_t>>{{2, 5, 1023, 1, 250},
                                                         {2, 21, 1023, 1, 250},
                                                         {1, 1, 3, 0, 100},
                                                         {8, 0xCC, 255, 1, 0},
                                                         {8, 0, 0, 0, 0}}));
}

TEST(GpioDevice, WlanLedPatterns) {
  struct Case {
    int state;
    std::vector<uint32_t> record;
  } cases[] = {
      {0, {8, 0, 0, 0, 0}},      {1, {8, 0xCC, 255, 1, 0}}, {2, {8, 8, 0, 0, 0}},
      {3, {8, 0xAA, 255, 1, 0}}, {4, {8, 0, 0, 0, 0}},      {-1, {8, 0, 0, 0, 0}},
  };
  // One board serves all cases, and the log is cleared before each call, so exactly the one record
  // of that state is compared. States 4 and -1 send the same record as state 0.
  Board board(340);
  GpioDevice &gpio = board.open();
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "state " << c.state);
    board.sim.clearRequests();
    EXPECT_EQ(gpio.showWlanState(c.state), 1);
    ASSERT_EQ(board.sim.requests().size(), 1u);
    EXPECT_EQ(board.sim.requests()[0].request, vym::platform::GpioRequest::LedPattern);
    EXPECT_EQ(board.sim.requests()[0].words, c.record);
  }
}

// Products 336, 349 and 353 give one short beep when they start for the first
// time (KickOff 0); other products, and later starts, stay silent.
TEST(GpioDevice, TheFirstStartBeepsOnItsProductsOnly) {
  struct Case {
    uint32_t product;
    int kickOff;
    size_t tones;
  } cases[] = {{336, 0, 1}, {349, 0, 1}, {353, 0, 1}, {340, 0, 0}, {356, 0, 0}, {365, 0, 0}, {353, 1, 0}};
  // KickOff is process-wide, so its value is saved here and put back after the cases.
  int savedKickOff = KickOff.load();
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "product " << c.product << " KickOff " << c.kickOff);
    KickOff.store(c.kickOff);
    Board board(340, c.product, 0); // no ports: only the beeper switches outputs
    FakeSettings settings;
    board.open();
    ASSERT_EQ(gpioDevice().init(nullptr), 1);
    // The beep is waited out before counting, so its off request is in the log.
    waitForBeeper(board);
    std::vector<SimGpio::Request> on = board.of(vym::platform::GpioRequest::OutputsOn);
    std::vector<SimGpio::Request> off = board.of(vym::platform::GpioRequest::OutputsOff);
    ASSERT_EQ(on.size(), c.tones);
    ASSERT_EQ(off.size(), c.tones);
    if (c.tones > 0) {
      EXPECT_EQ(on[0].words, std::vector<uint32_t>{0x1});
      // Below 350 ms rules out the 400 ms tone of kind 1.
      EXPECT_LT(off[0].ms - on[0].ms, 350) << "a short beep";
    }
  }
  KickOff.store(savedKickOff);
}

TEST(GpioDevice, TheTickClockReadsTheCounterUntilItFails) {
  // A fresh clock on a fallback that tests drive.
  static int64_t fallback = 5000;
  resetTickClockForTesting(nullptr, [] { return fallback; });
  {
    Board board(340);
    board.sim.setCounter(1000);
    board.open();              // registers the counter
    EXPECT_EQ(tickCount(), 0); // the first reading is the zero point
    board.sim.setCounter(1250);
    EXPECT_EQ(tickCount(), 250);
    // The counter fails: the fallback continues from the last value.
    board.sim.setCounterFails(true);
    EXPECT_EQ(tickCount(), 250);
    fallback += 30;
    // 250 from the counter plus the 30 the fallback advanced gives 280.
    EXPECT_EQ(tickCount(), 280);
    // It stays on the fallback, whatever the counter does later.
    board.sim.setCounterFails(false);
    board.sim.setCounter(99999);
    EXPECT_EQ(tickCount(), 280);
  }
  // Resetting again leaves later tests a fresh clock without this test's fallback.
  resetTickClockForTesting(nullptr, nullptr);
}

TEST(GpioDevice, AMissingDeviceDoesNotOpen) {
  SimGpio::Board absent;
  absent.present = false;
  Board board(340, 340, 4, absent);
  EXPECT_EQ(gpioDevice().open(), 0);
  EXPECT_FALSE(gpioDevice().isOpen());
}

} // namespace
