/*
 * Wraps the board's GPIO driver in one process-wide GpioDevice. open() takes the "/dev/gpio"
 * descriptor and decides once whether the board has the extended interface. init() then runs the
 * start-up: LEDs, start beep, buttons and port power. Most other methods are single driver
 * requests through ioctl(), which holds lock_ and returns -1 while the device is closed. Beeps are
 * played by a detached thread that takes its requests from an atomic word, so the caller never
 * waits for a tone. Once open, the runtime's tick counter is read through the driver.
 */
#include "vevevadezi/vym/core/board/gpio_device.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string>
#include <time.h>

#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/product_table.h"
#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/runtime/alt_signal_stack.h"
#include "vevevadezi/vym/core/runtime/display_port.h"
#include "vevevadezi/vym/core/runtime/process_state.h"
#include "vevevadezi/vym/core/runtime/sys_utils.h"
#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/platform/gpio_driver.h"

namespace vym::board {

namespace {
// The single instance that gpioDevice() hands out; beeperMain gets its address as the thread
// argument.
GpioDevice device;

// init() writes these two values to the single-LED interface, in this order, on boards without the
// extended interface.
constexpr uint32_t kSingleLedInit1 = 0x228;
constexpr uint32_t kSingleLedInit2 = 0x3000000;
// configureButtons() stores these in words 2 and 3 of the button configuration it read back.
constexpr uint32_t kButtonTime1 = 5000;
constexpr uint32_t kButtonTime2 = 5050;

// A wait of the set-up: on the task's pipe (messages are served meanwhile),
// or a plain sleep without a task.
void waitTicksOn(runtime::Task *task, int64_t ticks) {
  if (task != nullptr)
    task->waitTicks(ticks, -1);
  else
    runtime::sleepMs(static_cast<long>(runtime::ticksToMs(ticks)));
}

// Installed as the runtime's tick counter reader by open(); false while the descriptor is closed,
// since ioctl() then returns -1.
bool tickReader(int64_t *ticks) {
  return device.ticks(ticks);
}

// Products that switch a port's power on when its kiv_poff_ parameter does
// not exist.
bool powersMissingPorts(uint32_t productId) {
  // Used only by switchPortPower(); on the other products a port without its parameter is left as
  // the driver has it.
  switch (productId) {
  case 326:
  case 346:
  case 357:
  case 365:
  case 366:
  case 367:
    return true;
  default:
    return false;
  }
}

// Products that give a short start beep on the first start (KickOff 0).
bool beepsAtFirstStart(uint32_t productId) {
  return productId == 336 || productId == 349 || productId == 353;
}

// Boards with the one LED of the single-LED interface.
bool singleLedBoard(uint32_t project) {
  return project == 209 || project == 212 || project == 271 || project == 283;
}

int usbPorts() {
  // Capped at 64 ports, whatever the product information says.
  uint32_t ports = config::productInfo().usb_ports_phy;
  return ports > 64 ? 64 : static_cast<int>(ports);
}
} // namespace

GpioDevice &gpioDevice() {
  return device;
}

int GpioDevice::open() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A second open() returns 1 at once and does not probe the board again.
    if (fd_.load() >= 0)
      return 1;
    int fd = platform::gpioDriver().open("/dev/gpio", O_RDWR);
    if (fd < 0)
      return 0;
    fd_.store(fd);
  }
  // Decided here, once, so that nobody ever sees a half-made decision.
  if (config::boardTraits().displayBoard) {
    extended_.store(true);
  } else {
    int answer = 0;
    extended_.store(ioctl(platform::GpioRequest::Probe, reinterpret_cast<long>(&answer)) != 0);
  }
  runtime::setTickCounterReader(tickReader);
  return 1;
}

int GpioDevice::init(runtime::Task *task) {
  // Returns 0 before open(), and ready_ stays false.
  if (!isOpen())
    return 0;
  const config::ProductInfo &product = config::productInfo();
  // Without the extended interface the whole start-up is the two single-LED writes.
  if (!isExtended()) {
    singleLedWrite(kSingleLedInit1);
    singleLedWrite(kSingleLedInit2);
    ready_.store(true);
    return 1;
  }
  if (!config::boardTraits(product.gpio_hw_project).displayBoard) {
    platform::LedPatternRecord config = {0xffffffffu, 0, 0, 0, 0};
    int hardware = 0;
    // Either request failing ends init() with 0, and the board is never marked ready; ledMask_
    // comes from the record the driver filled.
    if (ioctl(platform::GpioRequest::LedConfig, reinterpret_cast<long>(&config)) != 0 ||
        ioctl(platform::GpioRequest::HardwareWord, reinterpret_cast<long>(&hardware)) != 0)
      return 0;
    ledMask_.store(config.leds);
  }
  if (runtime::KickOff.load() == 0 && beepsAtFirstStart(product.product_id))
    beep(0);
  int ports = usbPorts();
  // The sweep needs a task, because it waits between steps, and is skipped on single-LED boards.
  if (task != nullptr && !singleLedBoard(product.gpio_hw_project))
    sweepPortLeds(task, ports);
  configureButtons();
  switchPortPower(task, ports);
  // ready_ is set only after port power has been switched, including all of its waits.
  ready_.store(true);
  return 1;
}

// The port LEDs light from the middle outwards, first the second LEDs, then
// the first ones, while the display counts the steps.
void GpioDevice::sweepPortLeds(runtime::Task *task, int ports) {
  runtime::DisplayPort &front = runtime::displayPort();
  auto sweepStep = [&front](int i) { front.sweepStep(i); };
  // With 8 ports (half 4), the in-use LEDs light at 3 and 4, then 2 and 5, 1 and 6, 0 and 7 (steps
  // 0 to 3). Ten steps of pause follow (4 to 13), then the present LEDs light in the same pairs
  // (14 to 17). With an odd count, such as 5, the last port is not lit.
  int half = ports / 2;
  for (int p = 0; p < ports; ++p)
    setPortLed(p, kPortLedOff, 0);
  int stepIndex = 0;
  for (unsigned which : {kPortLedInUse, kPortLedPresent}) {
    for (int i = 0; i < half; ++i) {
      setPortLed(half - 1 - i, which, 0);
      setPortLed(half + i, which, 0);
      sweepStep(stepIndex++);
      waitTicksOn(task, 10);
    }
    if (which == kPortLedInUse) {
      for (int i = 0; i < 10; ++i) {
        sweepStep(stepIndex++);
        waitTicksOn(task, 10);
      }
    }
  }
  // -1 ends the count on the display; the LEDs stay lit for 150 ticks before going dark.
  sweepStep(-1);
  waitTicksOn(task, 150);
  for (int p = 0; p < ports; ++p)
    setPortLed(p, kPortLedOff, 0);
  front.showIdle();
}

void GpioDevice::configureButtons() {
  platform::GpioDriver &driver = platform::gpioDriver();
  // A descriptor of its own, closed again at the end; when "/dev/button" does not open, the
  // buttons keep the driver's settings and buttonMask_ stays as it was.
  int fd = driver.open("/dev/button", O_RDWR);
  if (fd < 0)
    return;
  platform::ButtonConfigRecord config = {{0xffffffffu, 0, 0, 0, 0}};
  if (driver.ioctl(fd, platform::GpioRequest::ButtonConfigRead, reinterpret_cast<long>(&config)) == 0) {
    buttonMask_.store(config.words[0]);
    // Written back only when it was read: the driver's other words stay theirs.
    config.words[2] = kButtonTime1;
    config.words[3] = kButtonTime2;
    // The write's result is not checked.
    driver.ioctl(fd, platform::GpioRequest::ButtonConfigWrite, reinterpret_cast<long>(&config));
  }
  driver.close(fd);
}

// Port power in k = max(1, n/4) rounds, 50 ticks apart, so that the ports'
// inrush currents do not all come at once.
void GpioDevice::switchPortPower(runtime::Task *task, int ports) {
  config::SettingsSource &s = config::settings();
  bool powerMissing = powersMissingPorts(config::productInfo().product_id);
  // With 8 ports there are 2 rounds: ports 0, 2, 4, 6 first, then 1, 3, 5, 7. Fewer than 8 ports
  // give a single round.
  int rounds = ports / 4 > 1 ? ports / 4 : 1;
  for (int r = 0; r < rounds; ++r) {
    for (int p = r; p < ports; p += rounds) {
      // The parameter is numbered from 1, so kiv_poff_1 belongs to port 0; when it is on, the
      // port's output is driven to 0.
      std::string name = config::indexedName("kiv_poff_", p + 1);
      if (s.exists(name.c_str()))
        setOutput(p, s.isOn(name.c_str()) ? 0 : 1);
      else if (powerMissing)
        setOutput(p, 1);
    }
    // A wait follows every round, including the last.
    waitTicksOn(task, 50);
  }
}

int GpioDevice::close() {
  std::lock_guard<std::mutex> guard(lock_);
  int fd = fd_.load();
  if (fd < 0)
    return 0;
  platform::GpioDriver &driver = platform::gpioDriver();
  // On extended boards, one last LED pattern goes to the LEDs in ledMask_. It is sent through the
  // driver directly because lock_ is already held here.
  if (extended_.load()) {
    platform::LedPatternRecord flash = {ledMask_.load(), 1, 3, 0, 300};
    driver.ioctl(fd, platform::GpioRequest::LedPattern, reinterpret_cast<long>(&flash));
  }
  driver.close(fd);
  fd_.store(-1);
  return 1;
}

void GpioDevice::resetForTesting() {
  // Called before taking lock_, since close() takes it itself.
  close();
  std::lock_guard<std::mutex> guard(lock_);
  extended_.store(false);
  ready_.store(false);
  ledMask_.store(0);
  buttonMask_.store(0);
  for (std::atomic<int> &count : buttonCounts)
    count.store(0);
}

void GpioDevice::setBoardForTesting(bool extended, uint32_t ledMask) {
  // Sets the values without lock_, leaving the descriptor and ready_ alone.
  extended_.store(extended);
  ledMask_.store(ledMask);
}

int GpioDevice::ioctl(unsigned long request, long arg) {
  // Holding lock_ over the driver call keeps each request apart from open() and close() on other
  // threads.
  std::lock_guard<std::mutex> guard(lock_);
  int fd = fd_.load();
  if (fd < 0)
    return -1;
  return platform::gpioDriver().ioctl(fd, request, arg);
}

bool GpioDevice::ticks(int64_t *out) {
  int64_t value = 0;
  if (ioctl(platform::GpioRequest::Counter, reinterpret_cast<long>(&value)) != 0)
    return false;
  *out = value;
  return true;
}

int GpioDevice::setOutput(int bit, int on) {
  // Returns 0 on a board without the extended interface, while closed, and for bits outside 0..31;
  // otherwise 1 only when the driver accepts the request.
  if (!isExtended() || !isOpen() || bit < 0 || bit > 31)
    return 0;
  // A one-bit mask: bit 5 gives 0x20, and only that output is switched.
  int mask = static_cast<int>(1u << bit);
  unsigned long request = on ? platform::GpioRequest::OutputsOn : platform::GpioRequest::OutputsOff;
  return ioctl(request, reinterpret_cast<long>(&mask)) == 0;
}

int GpioDevice::setRelay(int on) {
  if (!config::productHas(config::kFeatureRelay))
    return 0;
  // Inverted: switching the relay on drives its output to 0. Products without the relay feature
  // get 0.
  return setOutput(kRelayBit, !on);
}

int GpioDevice::beeperBit() const {
  return config::boardTraits().beeperBit;
}

int GpioDevice::beep(int kind) {
  // Without the extended interface there is no beeper to switch.
  if (!isExtended() || !isOpen())
    return 0;
  // Kind 2 gives two tones of 100 ms, kind 1 one tone of 400 ms, any other kind one tone of 100
  // ms. Kind 2 packs to 0x20064, with the count above bit 16 and the milliseconds below.
  uint32_t tones = kind == 2 ? 2 : 1;
  uint32_t ms = kind == 1 ? 400 : 100;
  // A request that was not yet played is overwritten, so only the latest one plays.
  beepRequest_.store(tones << 16 | ms);
  bool idle = false;
  if (!beeperRunning_.compare_exchange_strong(idle, true))
    return 1; // the running beeper plays it next
  // The beeper thread takes no signal that the daemon's tasks handle.
  sigset_t blocked, previous;
  sigfillset(&blocked);
  // The new thread inherits the full mask; the caller's own mask is restored right after the
  // create.
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, beeperMain, this);
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // When the thread cannot start, the flag is cleared so that the next beep() tries again; the
  // stored request stays unplayed until then.
  if (rc != 0) {
    beeperRunning_.store(false);
    return 0;
  }
  return 1;
}

void *GpioDevice::beeperMain(void *self) {
  GpioDevice *gpio = static_cast<GpioDevice *>(self);
  pthread_setname_np(pthread_self(), "Beeper");
  runtime::installAltSignalStack();
  for (;;) {
    // exchange(0) takes the request and empties the word in one step, so a request is never played
    // twice.
    uint32_t request = gpio->beepRequest_.exchange(0);
    if (request != 0) {
      gpio->playBeep(request);
      continue;
    }
    // No request: the thread ends, unless one came after the look above and
    // its maker saw the thread still running.
    gpio->beeperRunning_.store(false);
    if (gpio->beepRequest_.load() == 0)
      break;
    bool idle = false;
    if (!gpio->beeperRunning_.compare_exchange_strong(idle, true))
      break; // a new beeper thread took over
  }
  runtime::releaseAltSignalStack();
  return nullptr;
}

void GpioDevice::playBeep(uint32_t request) {
  // The count sits above bit 16 and the length in milliseconds below it, as beep() packed them.
  int tones = static_cast<int>(request >> 16);
  long ms = static_cast<long>(request & 0xffff);
  int bit = beeperBit();
  for (int i = 0; i < tones; ++i) {
    setOutput(bit, 1);
    runtime::sleepMs(ms);
    setOutput(bit, 0);
    // Tones are 250 ms apart, with no pause after the last one.
    if (i + 1 < tones)
      runtime::sleepMs(250);
  }
}

int GpioDevice::sendPattern(const platform::LedPatternRecord &record) {
  // The driver gets the address of a local copy, not the caller's record.
  platform::LedPatternRecord copy = record;
  return ioctl(platform::GpioRequest::LedPattern, reinterpret_cast<long>(&copy)) == 0;
}

int GpioDevice::fixedPattern(const platform::LedPatternRecord &record) {
  // Returns 1 on an extended board even while closed or when the driver refuses; 0 only without
  // the extended interface.
  if (!isExtended())
    return 0;
  if (isOpen())
    sendPattern(record);
  return 1;
}

int GpioDevice::flashActivityLed() {
  return fixedPattern({1, 1, 3, 0, 100});
}

int GpioDevice::showAddressOk() {
  return fixedPattern({2, 5, 1023, 1, 250});
}

int GpioDevice::showAddressMissing() {
  return fixedPattern({2, 21, 1023, 1, 250});
}

int GpioDevice::showWlanState(int state) {
  // States 1 to 3 each have their own pattern; any other state sends the pattern with every field
  // but the first set to 0.
  switch (state) {
  case 1:
    return fixedPattern({8, 0xCC, 255, 1, 0});
  case 2:
    return fixedPattern({8, 8, 0, 0, 0});
  case 3:
    return fixedPattern({8, 0xAA, 255, 1, 0});
  default:
    return fixedPattern({8, 0, 0, 0, 0});
  }
}

int GpioDevice::singleLedWrite(uint32_t value) {
  // The value itself is the request's argument, not a pointer to it.
  return ioctl(platform::GpioRequest::SingleLed, static_cast<long>(value)) == 0;
}

bool GpioDevice::powerInputs(uint32_t *inputs) {
  int value = 0;
  // *inputs is left unchanged when the request fails.
  if (ioctl(platform::GpioRequest::PowerInputs, reinterpret_cast<long>(&value)) != 0)
    return false;
  *inputs = static_cast<uint32_t>(value);
  return true;
}

bool GpioDevice::cardPresent(bool *present) {
  int value = 0;
  // *present is left unchanged when the request fails; any non-zero answer means a card is in.
  if (ioctl(platform::GpioRequest::CardPresent, reinterpret_cast<long>(&value)) != 0)
    return false;
  *present = value != 0;
  return true;
}

} // namespace vym::board
