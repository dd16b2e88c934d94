// The simulated USB host: plugged device models, their sysfs files below the
// box root, and usbfs nodes answered at the usbfs seam.
//
// Plugging a model gives it the next free device number of its bus (1 is the
// root hub's; numbers wrap within 2..127) and writes the sysfs directory the
// kernel would ("<bus>-<devpath>", its interface directories "<bus>-<devpath>:1.<i>",
// and the root hub "usb<bus>"). Opening "/dev/bus/usb/BBB/DDD" through the seam
// gives an eventfd: it polls writable while completions wait to be reaped, and
// stays writable after an unplug so that the reaper learns of it (ENODEV).
//
// The usbfs requests follow the kernel's rules that the server depends on:
// - every request on a read-only open fails with EPERM;
// - SUBMITURB checks type, lengths, packet counts and endpoints, copies OUT
//   data at submit time and claims the interface implicitly;
// - completions (status, actual length, isochronous packets, IN data) are
//   written into the caller's memory at reap time, not before;
// - DISCARDURB only takes a pending request (EINVAL otherwise), which then
//   completes with -ENOENT and must still be reaped;
// - after an unplug, pending requests complete with -ESHUTDOWN, and once those
//   are reaped every request fails with ENODEV; open() fails with ENOENT;
// - SUBMITURB counts each request's data and records against the usbfs memory
//   limit (usbfs_memory_mb, 16 MiB) shared by every file until the request is
//   reaped or dropped with its file, and fails with ENOMEM beyond it;
// - close drops the file's requests and claims silently.
#pragma once

#include <functional>
#include <memory>
#include <stdint.h>
#include <string>
#include <vector>

#include "vevevadezi/sim/usb_models.h"
#include "vevevadezi/vym/platform/usbfs.h"

namespace vym::sim {

class SimUsb : public platform::UsbFs {
public:
  SimUsb();
  ~SimUsb() override;

  // Plugs a model at bus (1..) and devpath ("1", "1.2", ...); writes its
  // sysfs files. The device number, or -1 when the place is taken, the bus is
  // full or the arguments are bad.
  int plug(std::unique_ptr<SimUsbModel> model, int bus, const std::string &devpath);
  // Unplugs the device at that place; false when there is none.
  bool unplug(int bus, const std::string &devpath);
  // Unplugs and plugs the same model again (a new device number).
  int replug(int bus, const std::string &devpath);
  // Unplugs everything.
  void unplugAll();
  // Unplugs the device at a place and hands its model back (to plug it in
  // again later, as a port without power does); null when there is none.
  std::unique_ptr<SimUsbModel> unplugKeepingModel(int bus, const std::string &devpath);
  // The places of the plugged devices.
  std::vector<std::pair<int, std::string>> places();

  // The device number at a place, -1 when none.
  int deviceNumber(int bus, const std::string &devpath);
  // Counters of the device at a place (0 when none).
  int controlRequests(int bus, const std::string &devpath);
  int stringRequests(int bus, const std::string &devpath, int index);
  // USBDEVFS_RESET requests, and 0x551E requests, the device got.
  int resets(int bus, const std::string &devpath);
  int platformRequests(int bus, const std::string &devpath);
  // USBDEVFS_SETCONFIGURATION requests the device got.
  int configurationRequests(int bus, const std::string &devpath);
  // Keeps the device's OUT transfers pending (hold), or lets them complete.
  void holdOutTransfers(int bus, const std::string &devpath, bool hold);
  // Makes USBDEVFS_RESET fail with EIO.
  void setResetFails(int bus, const std::string &devpath, bool fails);
  // Runs f on the model at a place under the simulator's lock; false when none.
  template <class F>
  bool withModel(int bus, const std::string &devpath, F f);
  // Requests submitted and not yet reaped, over all devices.
  int liveUrbs();
  // The usbfs memory those requests hold, and its limit (0: no limit).
  uint64_t memoryInUse();
  uint64_t memoryLimit();
  void setMemoryLimit(uint64_t bytes);
  // Node files open, and released numbers not yet closed, over all devices.
  int openFiles();
  // Makes request 0x551E succeed (release everything) instead of ENOTTY.
  void setPlatformRequest(bool supported);
  // Runs hook(path, flags) at the start of every open of a node, before the
  // simulator's lock is taken, on the opener's thread: a test holds an
  // opener there to force what else may happen meanwhile. Null removes it.
  using OpenHook = std::function<void(const char *path, int flags)>;
  void setOpenHook(OpenHook hook);

  // The usbfs seam.
  int open(const char *path, int flags) override;
  int close(int fd) override;
  int ioctl(int fd, unsigned long request, void *arg) override;
  ssize_t read(int fd, void *buf, size_t count) override;
  off_t lseek(int fd, off_t offset, int whence) override;
  int release(int fd) override;

  struct State;

private:
  SimUsbModel *lockedModel(int bus, const std::string &devpath);
  void lock();
  void unlock();
  std::unique_ptr<State> state_;
};

template <class F>
bool SimUsb::withModel(int bus, const std::string &devpath, F f) {
  lock();
  SimUsbModel *m = lockedModel(bus, devpath);
  if (m != nullptr)
    f(*m);
  unlock();
  return m != nullptr;
}

// The simulator of the process, created on first use.
SimUsb &simUsb();
// In a simulated box: installs the simulator at the usbfs seam and adds the
// "plug", "unplug", "usb-counters", "usb-reset-fails" and "usbfs-memory"
// commands to the control channel. True when it runs.
bool startSimulatedUsb();

// Creates the (empty) sysfs directory of the USB devices below the root, which
// the kernel always has.
void writeSimSysfsBase();
// Writes and removes the sysfs files of a plugged device (an appliance-path
// directory below the root).
void writeSimSysfsDevice(const SimUsbModel &model, int bus, const std::string &devpath, int devnum);
void removeSimSysfsDevice(int bus, const std::string &devpath);

} // namespace vym::sim
