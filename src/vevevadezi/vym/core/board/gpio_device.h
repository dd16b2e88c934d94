// GpioDevice: the board, driven through the GPIO driver "/dev/gpio".
//
// LEDs by pattern, the port LEDs of each board, output bits (USB port power,
// beeper, relay), inputs (power supplies, memory card), the button driver's
// set-up and the free-running counter the tick clock reads. Boards differ in
// how their LEDs are wired; the device chooses by the product identity's
// gpio_hw_project. Every request runs under one lock (shared with the status
// display); requests on a closed device fail harmlessly (-1 or 0).
//
// The device registers its counter with the tick clock when it opens. The
// tick clock reads it under the device lock: code that holds the lock must
// not read the tick clock.
#pragma once

#include <atomic>
#include <mutex>
#include <stdint.h>

#include "vevevadezi/vym/core/config/product_ids.h"

#include "vevevadezi/vym/platform/gpio_requests.h"

namespace vym::runtime {
class Task;
} // namespace vym::runtime

namespace vym::board {

// What a port's two LEDs show: the first lights while a device is present,
// the second while a client holds one.
enum PortLed : unsigned {
  kPortLedOff = 0,
  kPortLedPresent = 1, // the first LED
  kPortLedInUse = 2,   // the second LED
  kPortLedBoth = 3,
};

class GpioDevice {
public:
  // Output bits.
  static constexpr int kRelayBit = 29; // driven inverted: output on = relay off
  // The output bits are off at power-up, so the relay is closed until it is
  // first switched.
  static constexpr bool kRelayClosedAtPowerUp = true;

  GpioDevice() = default;
  GpioDevice(const GpioDevice &) = delete;
  GpioDevice &operator=(const GpioDevice &) = delete;

  // Opens "/dev/gpio" read-write (1 when open) and finds out whether the
  // driver offers the extended interface (the display board always does;
  // any other board is asked with the probe request, which only the
  // single-LED interface answers). Registers the counter with the tick clock.
  int open();
  // The board's set-up on the "GPio" task (task is used for its waits; null
  // waits with plain sleeps and skips the LED sweep). 1 done, 0 not open or
  // the LED configuration failed (the device then stays not ready).
  int init(runtime::Task *task);
  // On the extended interface one 300 ms flash of all LEDs; then closes.
  // 0 when not open, else 1.
  int close();

  // One driver request under the lock; -1 when not open.
  int ioctl(unsigned long request, long arg);
  // The free-running counter in 1/100 s; false when it cannot be read.
  bool ticks(int64_t *out);

  // Output bit on or off; 1 when the driver accepted. 0 without the extended
  // interface, while closed, or for a bit outside 0..31.
  int setOutput(int bit, int on);
  // The relay (output bit 29, inverted) on products with the relay feature.
  // Only the relay's one switch calls it (notify::setRelayOutput).
  int setRelay(int on);
  // kind 1 one tone of 400 ms, kind 2 two tones of 100 ms, others one tone of
  // 100 ms. One beeper thread plays the requests in turn; a request made while
  // a beep plays waits for it (the newest one wins). 1 when accepted; 0
  // while the device is closed or offers only the single-LED interface.
  int beep(int kind);

  // The LED bits of a port's two LEDs on this board (0: none). Always 1.
  int portLedMasks(int port, uint32_t *second, uint32_t *first) const;
  // which: a PortLed; blinkHz > 0 blinks the LEDs it lights. 1 when a record
  // was sent and accepted.
  int setPortLed(int port, unsigned which, int blinkHz);
  // The PortLed that is lit (kPortLedOff also when the request fails).
  int portLedState(int port);

  // Fixed patterns (extended interface only, else 0; 1 otherwise, the record
  // being sent while the device is open).
  int flashActivityLed();
  int showAddressOk();
  int showAddressMissing();
  int showWlanState(int state);

  // The single-LED interface's state word (by value).
  int singleLedWrite(uint32_t value);
  // Power supply inputs (bit set: supply present); false when the request
  // fails.
  bool powerInputs(uint32_t *inputs);
  // Memory card presence; false when the request fails.
  bool cardPresent(bool *present);

  bool isOpen() const { return fd_.load() >= 0; }
  bool isExtended() const { return extended_.load(); }
  bool isReady() const { return ready_.load(); }
  // Whether the beeper thread still plays or has requests waiting.
  bool isBeeping() const { return beeperRunning_.load() || beepRequest_.load() != 0; }
  uint32_t ledMask() const { return ledMask_.load(); }
  uint32_t buttonMask() const { return buttonMask_.load(); }
  // The lock of every request; the status display sends under it too.
  std::mutex &requestLock() { return lock_; }

  // Per button 0 to 3 the count of '0' reports, then of '1' reports.
  std::atomic<int> buttonCounts[8] = {};

  // Tests only: forgets the state of an earlier open (closed, not ready).
  void resetForTesting();
  // Tests only: the interface and LED mask an init would have found.
  void setBoardForTesting(bool extended, uint32_t ledMask);

private:
  int sendPattern(const platform::LedPatternRecord &record);
  int fixedPattern(const platform::LedPatternRecord &record);
  int beeperBit() const;
  void sweepPortLeds(runtime::Task *task, int ports);
  void configureButtons();
  void switchPortPower(runtime::Task *task, int ports);
  static void *beeperMain(void *self);
  void playBeep(uint32_t request);

  std::mutex lock_;
  std::atomic<int> fd_{-1};
  std::atomic<uint32_t> ledMask_{0};
  std::atomic<bool> extended_{false};
  std::atomic<uint32_t> buttonMask_{0};
  std::atomic<bool> ready_{false};
  // The pending beep: tones << 16 | milliseconds per tone; 0 none.
  std::atomic<uint32_t> beepRequest_{0};
  std::atomic<bool> beeperRunning_{false};
};

// The process-wide device.
GpioDevice &gpioDevice();

} // namespace vym::board
