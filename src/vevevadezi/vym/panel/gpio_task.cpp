/*
 * Runs the "GPio" task: board set-up, the network LED, then an endless poll over the button nodes
 * of the device's button mask. Each readable button is read once; its '0' and '1' bytes are added
 * to the device's per-button counters and to the button_cnt parameter. A press then starts the
 * factory reset, otherwise a release runs the installed release action.
 */
#include "vevevadezi/vym/panel/gpio_task.h"

#include <atomic>
#include <fcntl.h>
#include <stdio.h>
#include <string>
#include <sys/epoll.h>
#include <unistd.h>

#include "vevevadezi/vym/core/board/gpio_device.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/product_table.h"
#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/net/sock_address.h"
#include "vevevadezi/vym/core/runtime/process_state.h"
#include "vevevadezi/vym/core/runtime/shutdown_task.h"
#include "vevevadezi/vym/notify/relay_output.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::panel {

namespace {
constexpr int kPollMs = 6000;
constexpr int kResetBlinkPorts = 32;
constexpr int kResetBlinkHz = 6;
constexpr int kResetExitCode = 2;
constexpr long kButtonCountLimit = 0x7fffffff;

std::atomic<ButtonReleaseFn> releaseAction{nullptr};

void showNetworkLed(board::GpioDevice &gpio) {
  net::SockAddress address;
  if (address.initText(config::settings().text("ip_addr").c_str()) && address.isSet() &&
      !address.isLinkLocal())
    gpio.showAddressOk();
  else
    gpio.showAddressMissing();
}
} // namespace

ButtonReports countButtonReports(const char *data, ssize_t n) {
  ButtonReports r;
  // A full read carries no terminator: the walk ends at the bytes read.
  for (ssize_t i = 0; i < n && data[i] != '\0'; ++i) {
    ++r.walked;
    if (data[i] == '0')
      ++r.releases;
    else if (data[i] == '1')
      ++r.presses;
  }
  return r;
}

GpioTask::GpioTask() : Task("GPio") {}

GpioTask::~GpioTask() {
  for (int &fd : buttonFds_) {
    if (fd >= 0) {
      // The watch is removed before its fd is closed, so the poller is not left holding a closed
      // descriptor.
      removeWatch(fd);
      ::close(fd);
      fd = -1;
    }
  }
}

void GpioTask::run() {
  board::GpioDevice &gpio = board::gpioDevice();
  if (gpio.init(this) == 1)
    notify::setUpRelay();
  showNetworkLed(gpio);
  // Without buttons the task ends here, after the set-up and the LED.
  if (gpio.buttonMask() == 0)
    return;
  openButtons();
  for (;;)
    pollEvents(kPollMs);
}

void GpioTask::openButtons() {
  uint32_t mask = board::gpioDevice().buttonMask();
  for (int n = 0; n < kButtons; ++n) {
    if (!(mask & (1u << n)))
      continue;
    std::string path = platform::appPath(("/dev/button" + std::to_string(n)).c_str());
    // Not blocking: a button node that is a FIFO without a writer must not
    // hold up the task.
    buttonFds_[n] = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // The watch lives in the member array, so its address stays valid while registered; a node
    // that fails to open is reported and left unwatched.
    buttonWatches_[n] = runtime::FdWatch{this, buttonCallback, buttonFds_[n]};
    if (buttonFds_[n] < 0 || addWatch(&buttonWatches_[n], EPOLLIN) < 0)
      fprintf(stderr, "GPio: button %d cannot be watched\n", n);
  }
}

int GpioTask::buttonCallback(runtime::FdWatch *watch, uint32_t) {
  if (watch->owner == nullptr)
    return -1;
  static_cast<GpioTask *>(watch->owner)->onButton(watch->fd);
  return 0;
}

void GpioTask::onButton(int fd) {
  char data[kReadSize];
  ssize_t n = ::read(fd, data, sizeof data);
  ButtonReports reports = countButtonReports(data, n);
  board::GpioDevice &gpio = board::gpioDevice();
  for (int b = 0; b < kButtons; ++b) {
    if (buttonFds_[b] == fd) {
      gpio.buttonCounts[2 * b] += reports.releases;
      gpio.buttonCounts[2 * b + 1] += reports.presses;
      break;
    }
  }
  // button_cnt grows by every byte walked, not only by reports; a total outside 0 to 0x7fffffff is
  // not recorded and the parameter keeps its old value.
  long total = config::settings().intValue("button_cnt") + reports.walked;
  if (total >= 0 && total <= kButtonCountLimit)
    config::settings().record("button_cnt", std::to_string(total).c_str());
  // A press wins: with "01" in one read the reset starts and the release action does not run.
  if (reports.presses > 0) {
    factoryReset();
    return;
  }
  ButtonReleaseFn action = releaseAction.load();
  if (reports.releases > 0 && action != nullptr)
    action();
}

void setButtonReleaseAction(ButtonReleaseFn action) {
  releaseAction.store(action);
}

bool buttonReleaseActionInstalled() {
  return releaseAction.load() != nullptr;
}

// A button press: back to the factory settings and a restart with them.
void GpioTask::factoryReset() {
  fprintf(stderr, "GPio: reset button pressed, back to the factory settings\n");
  board::GpioDevice &gpio = board::gpioDevice();
  gpio.beep(0);
  for (int port = 0; port < kResetBlinkPorts; ++port)
    gpio.setPortLed(port, board::kPortLedInUse, kResetBlinkHz);
  // The shut-down task starts last, after the defaults are written and the exit code is set; one
  // that cannot start is deleted.
  runtime::Task *shutDown = new runtime::ShutDownTask(1);
  if (params::paramTable() != nullptr)
    params::paramTable()->resetToDefaults();
  if (!config::boardTraits().keepsExitCode)
    runtime::exitCode = kResetExitCode;
  if (shutDown->start(runtime::Task::kDefaultStack) < 0)
    delete shutDown;
}

void startGpioTask() {
  runtime::Task *task = new GpioTask;
  if (task->start(runtime::Task::kDefaultStack) < 0)
    delete task;
}

} // namespace vym::panel
