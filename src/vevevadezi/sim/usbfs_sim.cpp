/*
 * Keeps the simulated USB host: devices plugged at (bus, devpath) places, their device numbers,
 * the open node files, and the usbfs calls made on those files. plug and unplug update the places
 * map, write or remove the sysfs tree, and (on unplug) delete the /dev node. Files are eventfd
 * descriptors mapped to a SimFile that holds a shared pointer to its device, so a file outlives
 * the device's unplug. read and lseek serve the descriptor bytes, and ioctl hands each request to
 * answerUsbfsRequest. Every public call takes state_->lock, except lockedModel, which expects the
 * caller to hold it through lock().
 */
#include "vevevadezi/sim/usbfs_sim.h"

#include "vevevadezi/sim/usbfs_sim_state.h"

#include <deque>
#include <errno.h>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <map>
#include <mutex>
#include <set>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "vevevadezi/vym/platform/paths.h"

namespace vym::sim {

namespace {

// Numbers run 2 to 127, giving 126 usable numbers per bus.
constexpr int kFirstDeviceNumber = 2; // 1 is the root hub's
constexpr int kLastDeviceNumber = 127;

} // namespace

// Lets the device complete pending requests after its state changed.
void SimUsb::State::pokePending(const std::shared_ptr<SimDevice> &dev) {
  // Completing one transfer can change the model so that a transfer skipped earlier in the round
  // now completes, so rounds repeat while any transfer finishes; the cap of 1000 rounds bounds the
  // loop.
  bool progress = true;
  for (int round = 0; progress && round < 1000; ++round) {
    progress = false;
    for (auto &entry : files) {
      SimFile &f = *entry.second;
      if (f.dev != dev)
        continue;
      for (auto it = f.pending.begin(); it != f.pending.end();) {
        if (dev->model->poll(it->t)) {
          // The record is moved out and erased before complete() so the iterator stays valid.
          SimUrbRecord r = std::move(*it);
          it = f.pending.erase(it);
          complete(f, std::move(r));
          progress = true;
        } else {
          ++it;
        }
      }
    }
  }
}

int SimUsb::State::allocateDevnum(int bus) {
  // Searches round-robin from the bus's next number and skips numbers held by plugged devices;
  // unplugged ones no longer count. Example: next is 127 and 127 is free, so 127 is returned and
  // the next search starts again at 2. Returns -1 when all 126 are taken.
  int start = nextDevnum.count(bus) ? nextDevnum[bus] : kFirstDeviceNumber;
  int span = kLastDeviceNumber - kFirstDeviceNumber + 1;
  for (int k = 0; k < span; ++k) {
    int n = kFirstDeviceNumber + (start - kFirstDeviceNumber + k) % span;
    bool used = false;
    for (auto &p : places)
      used = used || (p.second->bus == bus && p.second->devnum == n);
    if (!used) {
      nextDevnum[bus] = n + 1 > kLastDeviceNumber ? kFirstDeviceNumber : n + 1;
      return n;
    }
  }
  return -1;
}

SimUsb::SimUsb() : state_(new State) {}

SimUsb::~SimUsb() {
  for (auto &f : state_->files)
    ::close(f.first);
}

void SimUsb::lock() {
  state_->lock.lock();
}

void SimUsb::unlock() {
  state_->lock.unlock();
}

SimUsbModel *SimUsb::lockedModel(int bus, const std::string &devpath) {
  auto it = state_->places.find({bus, devpath});
  return it != state_->places.end() ? it->second->model.get() : nullptr;
}

int SimUsb::plug(std::unique_ptr<SimUsbModel> model, int bus, const std::string &devpath) {
  // The bus must be 1 to 99 and devpath 1 to 60 characters of digits and dots: "1.2" is accepted,
  // "1-2" or "" refused.
  if (!model || bus < 1 || bus > 99 || devpath.empty() || devpath.size() > 60 ||
      devpath.find_first_not_of("0123456789.") != std::string::npos)
    return -1;
  std::lock_guard<std::mutex> guard(state_->lock);
  if (state_->places.count({bus, devpath}))
    return -1;
  int devnum = state_->allocateDevnum(bus);
  if (devnum < 0)
    return -1;
  auto dev = std::make_shared<SimDevice>();
  dev->bus = bus;
  dev->devpath = devpath;
  dev->devnum = devnum;
  dev->model = std::move(model);
  // The sysfs files are written while the lock is held, so a plug and an unplug at the same place
  // cannot interleave their writes.
  writeSimSysfsDevice(*dev->model, bus, devpath, devnum);
  state_->places[{bus, devpath}] = dev;
  return devnum;
}

bool SimUsb::unplug(int bus, const std::string &devpath) {
  std::lock_guard<std::mutex> guard(state_->lock);
  auto it = state_->places.find({bus, devpath});
  if (it == state_->places.end())
    return false;
  // Open files keep their own shared pointer, so the device lives on. With unplugged set, their
  // reads and ioctls fail with ENODEV, except the reap that collects the records below.
  std::shared_ptr<SimDevice> dev = it->second;
  state_->places.erase(it);
  dev->unplugged = true;
  for (auto &entry : state_->files) {
    SimFile &f = *entry.second;
    if (f.dev != dev)
      continue;
    while (!f.pending.empty()) {
      SimUrbRecord r = std::move(f.pending.front());
      f.pending.pop_front();
      // Each pending transfer completes with -ESHUTDOWN and no data, as usbfs reports for a device
      // that left.
      r.t.status = -ESHUTDOWN;
      r.t.actual = 0;
      f.completed.push_back(std::move(r));
    }
    f.claims.clear();
    state_->updateReadiness(f);
  }
  removeSimSysfsDevice(bus, devpath);
  char node[64];
  // Example: bus 1, device 5 gives "/dev/bus/usb/001/005", resolved below the box root.
  snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", bus, dev->devnum);
  unlink(platform::appPath(node).c_str());
  return true;
}

int SimUsb::replug(int bus, const std::string &devpath) {
  std::unique_ptr<SimUsbModel> model;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    auto it = state_->places.find({bus, devpath});
    if (it == state_->places.end())
      return -1;
    // The model moves to the new plug; the old device keeps an empty stand-in
    // so that its open files still answer (ENODEV).
    model = std::move(it->second->model);
    // The copy keeps the descriptors and answers of the moved model.
    it->second->model.reset(new SimUsbModel(*model));
  }
  unplug(bus, devpath);
  // The new number comes from the round-robin search. Example: old device 5 with next number 6
  // comes back as device 6.
  return plug(std::move(model), bus, devpath);
}

std::unique_ptr<SimUsbModel> SimUsb::unplugKeepingModel(int bus, const std::string &devpath) {
  std::unique_ptr<SimUsbModel> model;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    auto it = state_->places.find({bus, devpath});
    // Returns null when nothing is plugged there.
    if (it == state_->places.end())
      return model;
    // As in replug: open files of the old device keep a stand-in model.
    model = std::move(it->second->model);
    it->second->model.reset(new SimUsbModel(*model));
  }
  unplug(bus, devpath);
  return model;
}

std::vector<std::pair<int, std::string>> SimUsb::places() {
  std::vector<std::pair<int, std::string>> out;
  std::lock_guard<std::mutex> guard(state_->lock);
  for (auto &p : state_->places)
    out.push_back(p.first);
  return out;
}

void SimUsb::unplugAll() {
  std::vector<std::pair<int, std::string>> places;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    for (auto &p : state_->places)
      places.push_back(p.first);
  }
  for (auto &p : places)
    unplug(p.first, p.second);
}

int SimUsb::deviceNumber(int bus, const std::string &devpath) {
  std::lock_guard<std::mutex> guard(state_->lock);
  auto it = state_->places.find({bus, devpath});
  return it != state_->places.end() ? it->second->devnum : -1;
}

int SimUsb::controlRequests(int bus, const std::string &devpath) {
  std::lock_guard<std::mutex> guard(state_->lock);
  auto it = state_->places.find({bus, devpath});
  return it != state_->places.end() ? it->second->controlRequests : 0;
}

int SimUsb::stringRequests(int bus, const std::string &devpath, int index) {
  std::lock_guard<std::mutex> guard(state_->lock);
  auto it = state_->places.find({bus, devpath});
  if (it == state_->places.end())
    return 0;
  auto s = it->second->stringRequests.find(index);
  return s != it->second->stringRequests.end() ? s->second : 0;
}

namespace {

// Looks a device up under the lock and applies f to it. Absent places give 0. setResetFails uses
// the same lookup to write a flag.
template <class F>
int deviceCounter(std::mutex &lock, std::map<std::pair<int, std::string>, std::shared_ptr<SimDevice>> &places,
                  int bus, const std::string &devpath, F f) {
  std::lock_guard<std::mutex> guard(lock);
  auto it = places.find({bus, devpath});
  return it != places.end() ? f(*it->second) : 0;
}

} // namespace

int SimUsb::resets(int bus, const std::string &devpath) {
  return deviceCounter(state_->lock, state_->places, bus, devpath, [](SimDevice &d) { return d.resets; });
}

int SimUsb::platformRequests(int bus, const std::string &devpath) {
  return deviceCounter(state_->lock, state_->places, bus, devpath,
                       [](SimDevice &d) { return d.platformRequests; });
}

int SimUsb::configurationRequests(int bus, const std::string &devpath) {
  return deviceCounter(state_->lock, state_->places, bus, devpath,
                       [](SimDevice &d) { return d.configurationRequests; });
}

void SimUsb::setResetFails(int bus, const std::string &devpath, bool fails) {
  deviceCounter(state_->lock, state_->places, bus, devpath, [fails](SimDevice &d) {
    d.resetFails = fails;
    return 0;
  });
}

void SimUsb::holdOutTransfers(int bus, const std::string &devpath, bool hold) {
  std::lock_guard<std::mutex> guard(state_->lock);
  auto it = state_->places.find({bus, devpath});
  if (it == state_->places.end())
    return;
  it->second->model->faults.holdOut = hold;
  // Poking right after the switch lets OUT transfers held so far complete at once when the hold is
  // lifted.
  state_->pokePending(it->second);
}

int SimUsb::liveUrbs() {
  std::lock_guard<std::mutex> guard(state_->lock);
  int n = 0;
  // Only files still in the map count; a released or closed file's records are gone.
  for (auto &f : state_->files)
    n += static_cast<int>(f.second->pending.size() + f.second->completed.size());
  return n;
}

uint64_t SimUsb::memoryInUse() {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->memoryUsage;
}

uint64_t SimUsb::memoryLimit() {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->memoryLimit;
}

void SimUsb::setMemoryLimit(uint64_t bytes) {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->memoryLimit = bytes;
}

int SimUsb::openFiles() {
  std::lock_guard<std::mutex> guard(state_->lock);
  // Released files still count because their descriptor numbers stay open until close.
  return static_cast<int>(state_->files.size() + state_->released.size());
}

void SimUsb::setPlatformRequest(bool supported) {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->platformRequest = supported;
}

void SimUsb::setOpenHook(OpenHook hook) {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->openHook = std::move(hook);
}

int SimUsb::open(const char *path, int flags) {
  OpenHook hook;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    // The hook is copied under the lock and called outside it, so it may call back into SimUsb
    // without deadlocking.
    hook = state_->openHook;
  }
  if (hook)
    hook(path, flags);
  // The node's bus and device numbers are its last two path components.
  const char *slash = strrchr(path, '/');
  if (slash == nullptr || slash == path)
    return simFail(ENOENT);
  const char *prev = slash - 1;
  while (prev > path && *prev != '/')
    --prev;
  int bus = atoi(*prev == '/' ? prev + 1 : prev);
  int devnum = atoi(slash + 1);
  std::lock_guard<std::mutex> guard(state_->lock);
  std::shared_ptr<SimDevice> dev;
  for (auto &p : state_->places)
    if (p.second->bus == bus && p.second->devnum == devnum)
      dev = p.second;
  // A hub's node is not served.
  if (!dev || dev->model->sysfs.hub)
    return simFail(ENOENT);
  // An eventfd gives each file a real descriptor number that a caller can wait on; updateReadiness
  // drives it from the file's state.
  int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0)
    return -1;
  std::unique_ptr<SimFile> f(new SimFile);
  f->fd = fd;
  f->dev = dev;
  // A read-only file can still read descriptors, but ioctl refuses it with EPERM.
  f->readOnly = (flags & O_ACCMODE) == O_RDONLY;
  state_->updateReadiness(*f);
  state_->files[fd] = std::move(f);
  return fd;
}

int SimUsb::release(int fd) {
  std::lock_guard<std::mutex> guard(state_->lock);
  auto it = state_->files.find(fd);
  if (it == state_->files.end())
    return simFail(EBADF);
  // As with usbfs: the file's requests and claims go with it, never to be
  // reaped; the number now names a dead descriptor until it is closed.
  state_->files.erase(it);
  state_->released.insert(fd);
  return platform::releaseDescriptor(fd);
}

int SimUsb::close(int fd) {
  std::lock_guard<std::mutex> guard(state_->lock);
  // A released number is closed without a SimFile lookup, since its file already left the map.
  if (state_->released.erase(fd) != 0)
    return ::close(fd);
  auto it = state_->files.find(fd);
  if (it == state_->files.end())
    return simFail(EBADF);
  // The file's requests and claims go with it.
  state_->files.erase(it);
  return ::close(fd);
}

ssize_t SimUsb::read(int fd, void *buf, size_t count) {
  std::lock_guard<std::mutex> guard(state_->lock);
  SimFile *f = state_->file(fd);
  if (f == nullptr)
    return simFail(EBADF);
  if (f->dev->unplugged)
    return simFail(ENODEV);
  const std::vector<uint8_t> &d = f->dev->model->descriptors;
  // Example: a 50-byte descriptor set read at offset 40 with count 64 returns 10 bytes; at offset
  // 50 or beyond it returns 0.
  if (f->offset >= static_cast<off_t>(d.size()))
    return 0;
  size_t n = d.size() - static_cast<size_t>(f->offset);
  if (n > count)
    n = count;
  memcpy(buf, d.data() + f->offset, n);
  f->offset += static_cast<off_t>(n);
  return static_cast<ssize_t>(n);
}

off_t SimUsb::lseek(int fd, off_t offset, int whence) {
  std::lock_guard<std::mutex> guard(state_->lock);
  SimFile *f = state_->file(fd);
  if (f == nullptr)
    return simFail(EBADF);
  // Unknown whence values give base -1, which fails with EINVAL. Offsets past the end are allowed
  // and then read as end of file. Example: SEEK_END with -2 on 50 bytes gives 48.
  off_t base = whence == SEEK_SET   ? 0
               : whence == SEEK_CUR ? f->offset
               : whence == SEEK_END ? static_cast<off_t>(f->dev->model->descriptors.size())
                                    : -1;
  if (base < 0 || base + offset < 0)
    return simFail(EINVAL);
  f->offset = base + offset;
  return f->offset;
}

int SimUsb::ioctl(int fd, unsigned long request, void *arg) {
  // A unique_lock rather than a lock_guard because it travels inside SimRequest, so the handler
  // can drop it around a model's control(), which runs without the simulator's lock.
  std::unique_lock<std::mutex> guard(state_->lock);
  SimFile *f = state_->file(fd);
  if (f == nullptr)
    return simFail(state_->released.count(fd) != 0 ? ENOTTY : EBADF);
  // usbfs refuses every request on a descriptor opened without write access.
  if (f->readOnly)
    return simFail(EPERM);
  std::shared_ptr<SimDevice> dev = f->dev;
  // Reaping stays allowed after unplug so the -ESHUTDOWN records moved to completed can still be
  // collected.
  if (dev->unplugged && request != USBDEVFS_REAPURBNDELAY)
    return simFail(ENODEV);

  SimRequest r{*state_, *f, dev, arg, guard};
  return answerUsbfsRequest(request, r);
}

} // namespace vym::sim
