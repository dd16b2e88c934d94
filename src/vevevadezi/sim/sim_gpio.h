// The simulated board behind the GPIO driver seam: an in-process model of
// "/dev/gpio" and "/dev/button" that answers the drivers' requests.
//
// It keeps the LEDs (the last pattern of each LED bit, the single-LED state
// word, the port LED groups of hardware project 278), the output word (port
// power, relay, beeper), the power inputs, the memory card, the display
// record, the button driver's configuration and the free-running counter, and
// logs every request (the counter reads aside) with the time it arrived.
// Failures can be injected per request. The buttons themselves are FIFOs
// below the box root ("/dev/button0" to "/dev/button3"): writing '1' presses
// one, '0' releases it.
//
// All methods may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdint.h>
#include <string>
#include <vector>

#include "vevevadezi/vym/platform/gpio_driver.h"
#include "vevevadezi/vym/platform/gpio_requests.h"

namespace vym::sim {

class SimGpio : public platform::GpioDriver {
public:
  static constexpr size_t kLogLimit = 4096;
  static constexpr int kButtons = 4;

  // What the board offers.
  struct Board {
    bool present = true;    // "/dev/gpio" exists
    bool singleLed = false; // only the single-LED interface (answers the probe)
    uint32_t ledMask = 0xffffffffu;
    uint32_t buttonMask = 0x1; // the factory reset button
    bool cardDetect = false;   // answers the memory card request
  };
  // The board of a product: single-LED on hardware projects 209, 212, 271
  // and 283; card detect only on the product with the built-in card reader
  // (its driver alone knows the request).
  static Board boardFor(uint32_t gpioHwProject, uint32_t productId);

  // One request as the driver saw it.
  struct Request {
    int64_t ms; // CLOCK_MONOTONIC
    unsigned long request;
    std::vector<uint32_t> words; // the payload after the request (the value
                                 // itself for by-value requests)
    int result;                  // 0, or -1 for a failed request
  };

  SimGpio();
  explicit SimGpio(const Board &board);
  ~SimGpio() override;

  // The seam.
  int open(const char *path, int flags) override;
  int ioctl(int fd, unsigned long request, long arg) override;
  int close(int fd) override;

  void setBoard(const Board &board);
  // Called with the mask of every accepted output request (on: switched on),
  // on the requesting thread, which may hold the device's lock: keep it short.
  using OutputsListener = void (*)(bool on, uint32_t mask);
  void setOutputsListener(OutputsListener listener);
  // Inputs.
  void setPowerInputs(uint32_t inputs);
  void setCardPresent(bool present);
  uint32_t powerInputs() const;
  bool cardPresent() const;
  // The counter: the monotonic clock in 1/100 s, unless a value is set
  // (setCounter), or reads fail (setCounterFails); moved ahead by what
  // skipCounter added, so that a test can let the daemon's time pass at once.
  void setCounter(int64_t ticks);
  void setCounterFails(bool fails);
  void skipCounter(int64_t ticks);
  // The ticks skipped so far.
  int64_t skippedTicks() const;
  // The next `count` requests of this number fail with EIO (-1: every one,
  // 0: none again).
  void failRequest(unsigned long request, int count);

  // State.
  uint32_t outputs() const;
  // LED bits lit by steady or endlessly repeated patterns.
  uint32_t litLeds() const;
  // The last pattern sent for an LED bit (all zero when none).
  platform::LedPatternRecord pattern(int bit) const;
  uint32_t singleLedWord() const;
  // The lit bits of the three port LED groups of hardware project 278.
  uint32_t portLedGroup(int group) const;
  platform::DisplayRecord display() const;
  // The display as text: the two characters, each followed by '.' when its dot
  // is lit.
  std::string displayText() const;
  platform::ButtonConfigRecord buttonConfig() const;
  int openDescriptors() const;

  std::vector<Request> requests() const;
  void clearRequests();
  // Waits until the log holds at least `count` requests; false after timeoutMs.
  bool waitForRequests(size_t count, int timeoutMs) const;

  // Makes the button FIFOs below the root for the board's buttons and keeps a
  // read-write end of each open, so that a reader never sees a hang-up.
  bool createButtonFifos();
  // Writes '1' (pressed) or '0' (released) into button n's FIFO.
  bool pressButton(int n, bool pressed);
  // Writes the reports ('0' and '1') into button n's FIFO in one write.
  bool sendButtonReports(int n, const std::string &reports);
  void closeButtonFifos();

private:
  enum class Node { Gpio, Button };
  int gpioRequest(unsigned long request, long arg, std::vector<uint32_t> &words);
  int buttonRequest(unsigned long request, long arg, std::vector<uint32_t> &words);
  void applyPattern(const platform::LedPatternRecord &record);
  uint32_t litLocked() const;
  void log(unsigned long request, const std::vector<uint32_t> &words, int result);

  mutable std::mutex lock_;
  mutable std::condition_variable logged_;
  Board board_;
  std::map<int, Node> open_;
  OutputsListener outputsListener_ = nullptr;
  uint32_t outputs_ = 0;
  uint32_t powerInputs_ = 0x3;
  bool cardPresent_ = false;
  bool counterSet_ = false;
  int64_t counter_ = 0;
  std::atomic<int64_t> counterSkipped_{0};
  bool counterFails_ = false;
  std::map<unsigned long, int> failures_;
  platform::LedPatternRecord patterns_[32] = {};
  uint32_t singleLedWord_ = 0;
  uint32_t portGroups_[3] = {};
  platform::DisplayRecord display_ = {};
  platform::ButtonConfigRecord buttonConfig_ = {};
  // Oldest first; a deque, so that dropping the oldest costs nothing.
  std::deque<Request> requests_;
  int buttonFds_[kButtons] = {-1, -1, -1, -1};
};

} // namespace vym::sim
