#include "vevevadezi/sim/sim_gpio.h"

#include <chrono>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "vevevadezi/vym/core/config/product_table.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::sim {

namespace {
template <class T>
std::vector<uint32_t> wordsOf(const T &record) {
  std::vector<uint32_t> words(sizeof(T) / 4);
  memcpy(words.data(), &record, sizeof(T));
  return words;
}

template <class T>
T recordAt(long arg) {
  T record;
  memcpy(&record, reinterpret_cast<const void *>(arg), sizeof(T));
  return record;
}

uint32_t intAt(long arg) {
  int value;
  memcpy(&value, reinterpret_cast<const void *>(arg), sizeof(value));
  return static_cast<uint32_t>(value);
}

void putInt(long arg, uint32_t value) {
  int v = static_cast<int>(value);
  memcpy(reinterpret_cast<void *>(arg), &v, sizeof(v));
}

std::string buttonPath(int n) {
  return platform::appPath("/dev/button" + std::to_string(n));
}
} // namespace

SimGpio::Board SimGpio::boardFor(uint32_t gpioHwProject, uint32_t productId) {
  Board board;
  board.singleLed =
      gpioHwProject == 209 || gpioHwProject == 212 || gpioHwProject == 271 || gpioHwProject == 283;
  board.cardDetect = config::productTraits(productId).cardReaderRow;
  return board;
}

SimGpio::SimGpio() = default;

SimGpio::SimGpio(const Board &board) : board_(board) {}

SimGpio::~SimGpio() {
  closeButtonFifos();
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto &entry : open_)
    ::close(entry.first);
  open_.clear();
}

void SimGpio::setBoard(const Board &board) {
  std::lock_guard<std::mutex> guard(lock_);
  board_ = board;
}

int SimGpio::open(const char *path, int) {
  std::lock_guard<std::mutex> guard(lock_);
  Node node;
  if (path != nullptr && strcmp(path, "/dev/gpio") == 0 && board_.present)
    node = Node::Gpio;
  else if (path != nullptr && strcmp(path, "/dev/button") == 0 && board_.present && board_.buttonMask != 0)
    node = Node::Button;
  else {
    errno = ENOENT;
    return -1;
  }
  // A real descriptor, so that numbers are unique and a stray close is
  // harmless.
  int fd = eventfd(0, EFD_CLOEXEC);
  if (fd < 0)
    return -1;
  open_[fd] = node;
  return fd;
}

int SimGpio::close(int fd) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = open_.find(fd);
  if (it == open_.end()) {
    errno = EBADF;
    return -1;
  }
  open_.erase(it);
  return ::close(fd);
}

int SimGpio::ioctl(int fd, unsigned long request, long arg) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = open_.find(fd);
  if (it == open_.end()) {
    errno = EBADF;
    return -1;
  }
  std::vector<uint32_t> words;
  auto failure = failures_.find(request);
  if (failure != failures_.end() && failure->second != 0) {
    if (failure->second > 0)
      --failure->second;
    if (request != platform::GpioRequest::Counter)
      log(request, words, -1);
    errno = EIO;
    return -1;
  }
  int result =
      it->second == Node::Gpio ? gpioRequest(request, arg, words) : buttonRequest(request, arg, words);
  int saved = errno;
  if (request != platform::GpioRequest::Counter)
    log(request, words, result);
  bool output = request == platform::GpioRequest::OutputsOn || request == platform::GpioRequest::OutputsOff;
  if (output && result == 0 && outputsListener_ != nullptr)
    outputsListener_(request == platform::GpioRequest::OutputsOn, words[0]);
  errno = saved;
  return result;
}

void SimGpio::setOutputsListener(OutputsListener listener) {
  std::lock_guard<std::mutex> guard(lock_);
  outputsListener_ = listener;
}

int SimGpio::gpioRequest(unsigned long request, long arg, std::vector<uint32_t> &words) {
  bool single = board_.singleLed;
  // The single-LED interface knows only its state word, the probe and the
  // counter; the extended interface everything else.
  bool singleOnly = request == platform::GpioRequest::SingleLed || request == platform::GpioRequest::Probe;
  if (request != platform::GpioRequest::Counter && singleOnly != single) {
    errno = ENOTTY;
    return -1;
  }
  switch (request) {
  case platform::GpioRequest::SingleLed:
    words = {static_cast<uint32_t>(arg)};
    singleLedWord_ = static_cast<uint32_t>(arg);
    return 0;
  case platform::GpioRequest::Probe:
    putInt(arg, 1);
    return 0;
  case platform::GpioRequest::PowerInputs:
    putInt(arg, powerInputs_);
    words = {powerInputs_};
    return 0;
  case platform::GpioRequest::CardPresent:
    if (!board_.cardDetect) {
      errno = ENOTTY;
      return -1;
    }
    putInt(arg, cardPresent_ ? 1 : 0);
    words = {cardPresent_ ? 1u : 0u};
    return 0;
  case platform::GpioRequest::HardwareWord:
    putInt(arg, 0x100);
    return 0;
  case platform::GpioRequest::OutputsOn:
    words = {intAt(arg)};
    outputs_ |= words[0];
    return 0;
  case platform::GpioRequest::OutputsOff:
    words = {intAt(arg)};
    outputs_ &= ~words[0];
    return 0;
  case platform::GpioRequest::LedState: {
    platform::LedPatternRecord record = recordAt<platform::LedPatternRecord>(arg);
    words = wordsOf(record);
    record.leds &= litLocked();
    memcpy(reinterpret_cast<void *>(arg), &record, sizeof(record));
    return 0;
  }
  case platform::GpioRequest::LedConfig: {
    platform::LedPatternRecord record = recordAt<platform::LedPatternRecord>(arg);
    words = wordsOf(record);
    record.leds = board_.ledMask;
    memcpy(reinterpret_cast<void *>(arg), &record, sizeof(record));
    return 0;
  }
  case platform::GpioRequest::LedPattern: {
    platform::LedPatternRecord record = recordAt<platform::LedPatternRecord>(arg);
    words = wordsOf(record);
    applyPattern(record);
    return 0;
  }
  case platform::GpioRequest::Counter: {
    if (counterFails_) {
      errno = EIO;
      return -1;
    }
    int64_t value = (counterSet_ ? counter_ : runtime::monotonicTicks()) + counterSkipped_;
    memcpy(reinterpret_cast<void *>(arg), &value, sizeof(value));
    return 0;
  }
  case platform::GpioRequest::Display:
    display_ = recordAt<platform::DisplayRecord>(arg);
    words = wordsOf(display_);
    return 0;
  case platform::GpioRequest::PortLedMasks: {
    platform::PortLedMaskRecord record = recordAt<platform::PortLedMaskRecord>(arg);
    words = wordsOf(record);
    for (int g = 0; g < 3; ++g)
      portGroups_[g] = (portGroups_[g] & ~record.masks[g]) | (record.values[g] & record.masks[g]);
    return 0;
  }
  default:
    errno = ENOTTY;
    return -1;
  }
}

int SimGpio::buttonRequest(unsigned long request, long arg, std::vector<uint32_t> &words) {
  switch (request) {
  case platform::GpioRequest::ButtonConfigRead: {
    platform::ButtonConfigRecord record = buttonConfig_;
    record.words[0] = board_.buttonMask;
    memcpy(reinterpret_cast<void *>(arg), &record, sizeof(record));
    words = wordsOf(record);
    return 0;
  }
  case platform::GpioRequest::ButtonConfigWrite:
    buttonConfig_ = recordAt<platform::ButtonConfigRecord>(arg);
    words = wordsOf(buttonConfig_);
    return 0;
  default:
    errno = ENOTTY;
    return -1;
  }
}

void SimGpio::applyPattern(const platform::LedPatternRecord &record) {
  for (int bit = 0; bit < 32; ++bit) {
    if (record.leds >> bit & 1)
      patterns_[bit] = record;
  }
}

void SimGpio::log(unsigned long request, const std::vector<uint32_t> &words, int result) {
  if (requests_.size() >= kLogLimit)
    requests_.pop_front();
  requests_.push_back({runtime::monotonicMs(), request, words, result});
  logged_.notify_all();
}

void SimGpio::setPowerInputs(uint32_t inputs) {
  std::lock_guard<std::mutex> guard(lock_);
  powerInputs_ = inputs;
}

void SimGpio::setCardPresent(bool present) {
  std::lock_guard<std::mutex> guard(lock_);
  cardPresent_ = present;
}

uint32_t SimGpio::powerInputs() const {
  std::lock_guard<std::mutex> guard(lock_);
  return powerInputs_;
}

bool SimGpio::cardPresent() const {
  std::lock_guard<std::mutex> guard(lock_);
  return cardPresent_;
}

void SimGpio::setCounter(int64_t ticks) {
  std::lock_guard<std::mutex> guard(lock_);
  counterSet_ = true;
  counter_ = ticks;
}

void SimGpio::skipCounter(int64_t ticks) {
  counterSkipped_ += ticks;
}

int64_t SimGpio::skippedTicks() const {
  return counterSkipped_.load();
}

void SimGpio::setCounterFails(bool fails) {
  std::lock_guard<std::mutex> guard(lock_);
  counterFails_ = fails;
}

void SimGpio::failRequest(unsigned long request, int count) {
  std::lock_guard<std::mutex> guard(lock_);
  failures_[request] = count;
}

uint32_t SimGpio::outputs() const {
  std::lock_guard<std::mutex> guard(lock_);
  return outputs_;
}

uint32_t SimGpio::litLeds() const {
  std::lock_guard<std::mutex> guard(lock_);
  return litLocked();
}

// An LED is lit by a steady pattern that switches it on, or by a pattern that
// repeats without end and has a lit step; a one-time flash leaves it dark.
uint32_t SimGpio::litLocked() const {
  uint32_t lit = 0;
  for (int bit = 0; bit < 32; ++bit) {
    const platform::LedPatternRecord &p = patterns_[bit];
    bool on =
        p.stepMask == 0 ? (p.pattern >> bit & 1) != 0 : (p.repeat != 0 && (p.pattern & p.stepMask) != 0);
    if (on)
      lit |= 1u << bit;
  }
  return lit;
}

platform::LedPatternRecord SimGpio::pattern(int bit) const {
  std::lock_guard<std::mutex> guard(lock_);
  if (bit < 0 || bit > 31)
    return platform::LedPatternRecord{};
  return patterns_[bit];
}

uint32_t SimGpio::singleLedWord() const {
  std::lock_guard<std::mutex> guard(lock_);
  return singleLedWord_;
}

uint32_t SimGpio::portLedGroup(int group) const {
  std::lock_guard<std::mutex> guard(lock_);
  return group >= 0 && group < 3 ? portGroups_[group] : 0;
}

platform::DisplayRecord SimGpio::display() const {
  std::lock_guard<std::mutex> guard(lock_);
  return display_;
}

std::string SimGpio::displayText() const {
  platform::DisplayRecord record = display();
  uint32_t w = record.words[0];
  std::string text;
  auto add = [&text](uint32_t c, uint32_t dot) {
    text.push_back(c != 0 ? static_cast<char>(c) : ' ');
    if (dot != 0)
      text.push_back('.');
  };
  add(w >> 24 & 0xff, w & 0xff);
  add(w >> 8 & 0xff, w >> 16 & 0xff);
  return text;
}

platform::ButtonConfigRecord SimGpio::buttonConfig() const {
  std::lock_guard<std::mutex> guard(lock_);
  return buttonConfig_;
}

int SimGpio::openDescriptors() const {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<int>(open_.size());
}

std::vector<SimGpio::Request> SimGpio::requests() const {
  std::lock_guard<std::mutex> guard(lock_);
  return std::vector<Request>(requests_.begin(), requests_.end());
}

bool SimGpio::waitForRequests(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> guard(lock_);
  return logged_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                          [&] { return requests_.size() >= count; });
}

void SimGpio::clearRequests() {
  std::lock_guard<std::mutex> guard(lock_);
  requests_.clear();
}

bool SimGpio::createButtonFifos() {
  std::lock_guard<std::mutex> guard(lock_);
  bool ok = true;
  for (int n = 0; n < kButtons; ++n) {
    if (!(board_.buttonMask >> n & 1) || buttonFds_[n] >= 0)
      continue;
    std::string path = buttonPath(n);
    unlink(path.c_str());
    if (mkfifo(path.c_str(), 0600) != 0) {
      ok = false;
      continue;
    }
    // Read-write: opening never blocks, and the daemon's reader never sees a
    // hang-up while the simulator holds this end.
    buttonFds_[n] = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (buttonFds_[n] < 0)
      ok = false;
  }
  return ok;
}

bool SimGpio::pressButton(int n, bool pressed) {
  return sendButtonReports(n, pressed ? "1" : "0");
}

bool SimGpio::sendButtonReports(int n, const std::string &reports) {
  std::lock_guard<std::mutex> guard(lock_);
  if (n < 0 || n >= kButtons || buttonFds_[n] < 0 || reports.empty() || reports.size() > PIPE_BUF)
    return false;
  // One write: the reader gets the reports together, as the driver queues
  // them between two reads.
  return ::write(buttonFds_[n], reports.data(), reports.size()) == static_cast<ssize_t>(reports.size());
}

void SimGpio::closeButtonFifos() {
  std::lock_guard<std::mutex> guard(lock_);
  for (int n = 0; n < kButtons; ++n) {
    if (buttonFds_[n] < 0)
      continue;
    ::close(buttonFds_[n]);
    buttonFds_[n] = -1;
    unlink(buttonPath(n).c_str());
  }
}

} // namespace vym::sim
