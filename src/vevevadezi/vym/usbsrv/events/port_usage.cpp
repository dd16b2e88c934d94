/*
 * Keeps the device hooks' shared counters in one process-wide PortUsageState behind a single
 * mutex, and each port's power deadline outside it as an atomic. A port's usage packs devices as
 * hundreds and holding clients as units, so two devices and three clients read 203. switchPortOff
 * cuts a port's output and records when its power returns. Each call of checkPortPowerTimers
 * switches back on every port whose deadline has passed. clearPortUsage resets both the counters
 * and the deadlines.
 */
#include "vevevadezi/vym/usbsrv/events/port_usage.h"

#include <atomic>

#include "vevevadezi/vym/core/board/gpio_device.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"

namespace vym::usbsrv {

namespace {
// When each port's power comes back; 0 while powered.
std::atomic<int64_t> deadlines[kUsbPorts];
} // namespace

PortUsageState &portUsageState() {
  // Allocated once and never deleted, so the state stays usable however late a caller runs.
  static PortUsageState *state = new PortUsageState;
  return *state;
}

int32_t PortUsageState::addDevice(int index) {
  std::lock_guard<std::mutex> guard(lock_);
  // A device adds 100, so the hundreds count devices. An index outside 0 to kUsbPorts-1 returns 0
  // and changes nothing.
  return validPort(index) ? portUsage_[index] += 100 : 0;
}

int32_t PortUsageState::removeDevice(int index) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!validPort(index))
    return 0;
  int32_t &u = portUsage_[index];
  // Example: 205 (two devices, five users) becomes 105. 150 becomes 50 and then 0, since users
  // left without any device are dropped.
  u = u >= 100 ? u - 100 : 0;
  if (u <= 99)
    u = 0;
  return u;
}

int32_t PortUsageState::addUser(int index) {
  std::lock_guard<std::mutex> guard(lock_);
  return validPort(index) ? portUsage_[index] += 1 : 0;
}

int32_t PortUsageState::removeUser(int index) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!validPort(index))
    return 0;
  int32_t &u = portUsage_[index];
  // Only the units are decremented. At 300 (three devices, no users) nothing changes, so a stray
  // release never takes from the device count.
  if (u % 100 != 0)
    --u;
  return u;
}

int32_t PortUsageState::usage(int index) {
  std::lock_guard<std::mutex> guard(lock_);
  return validPort(index) ? portUsage_[index] : 0;
}

int32_t PortUsageState::addUserInUse() {
  std::lock_guard<std::mutex> guard(lock_);
  // This count serves products without per-port LEDs. It has no upper bound, and removeUserInUse
  // never lets it go below 0.
  return ++usersInUse_;
}

int32_t PortUsageState::removeUserInUse() {
  std::lock_guard<std::mutex> guard(lock_);
  if (usersInUse_ > 0)
    --usersInUse_;
  return usersInUse_;
}

int32_t PortUsageState::inUse() {
  std::lock_guard<std::mutex> guard(lock_);
  return usersInUse_;
}

void PortUsageState::setAttached(int row, RowAttach how) {
  std::lock_guard<std::mutex> guard(lock_);
  if (validRow(row)) {
    // A fresh attach also clears connected_, so a connect left over from the row's previous device
    // cannot make the next release count.
    attached_[row] = how;
    connected_[row] = false;
  }
}

RowAttach PortUsageState::takeAttached(int row) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!validRow(row))
    return RowAttach::None;
  RowAttach how = attached_[row];
  // Clearing here makes a second removal of the same row read None, so its work is not undone
  // twice.
  attached_[row] = RowAttach::None;
  return how;
}

RowAttach PortUsageState::attached(int row) {
  std::lock_guard<std::mutex> guard(lock_);
  return validRow(row) ? attached_[row] : RowAttach::None;
}

bool PortUsageState::connect(int row) {
  std::lock_guard<std::mutex> guard(lock_);
  // An already connected row returns false, so only the first connect of a row adds a user.
  if (!validRow(row) || connected_[row])
    return false;
  connected_[row] = true;
  return true;
}

bool PortUsageState::release(int row) {
  std::lock_guard<std::mutex> guard(lock_);
  // A row that was never connected, or was already released, returns false, so a repeated release
  // removes no second user.
  if (!validRow(row) || !connected_[row])
    return false;
  connected_[row] = false;
  return true;
}

void PortUsageState::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  for (int32_t &u : portUsage_)
    u = 0;
  usersInUse_ = 0;
  for (int row = 0; row < kUsbTableRows; ++row) {
    attached_[row] = RowAttach::None;
    connected_[row] = false;
  }
}

void clearPortUsage() {
  portUsageState().clear();
  // The deadlines are not under the lock. Zeroing them also cancels any pending power-on in
  // checkPortPowerTimers.
  for (std::atomic<int64_t> &d : deadlines)
    d.store(0);
}

int32_t portUsage(int index) {
  return portUsageState().usage(index);
}

int32_t usersInUse() {
  return portUsageState().inUse();
}

int64_t portPowerDeadline(int index) {
  // An out-of-range index reads as 0, the same value a powered port has.
  return index >= 0 && index < kUsbPorts ? deadlines[index].load() : 0;
}

void switchPortOff(int index, int64_t ticks) {
  if (index < 0 || index >= kUsbPorts)
    return;
  // Ticks count from now. A later call for the same port replaces the earlier deadline instead of
  // adding to it.
  int64_t deadline = runtime::tickCount() + ticks;
  // 0 means "powered"; a deadline that lands on it moves one tick on.
  deadlines[index].store(deadline != 0 ? deadline : 1);
  board::gpioDevice().setOutput(index, 0);
}

void checkPortPowerTimers() {
  int64_t now = runtime::tickCount();
  for (int index = 0; index < kUsbPorts; ++index) {
    // The exchange also fails when switchPortOff stores a new deadline between the load and the
    // exchange, so that newer pause is kept and the port stays off.
    int64_t deadline = deadlines[index].load();
    // Only the pass that clears the deadline switches the power on.
    if (deadline != 0 && now >= deadline && deadlines[index].compare_exchange_strong(deadline, 0))
      board::gpioDevice().setOutput(index, 1);
  }
}

} // namespace vym::usbsrv
