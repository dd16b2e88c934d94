#include "vevevadezi/sim/usbfs_sim.h"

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

constexpr int kFirstDeviceNumber = 2; // 1 is the root hub's
constexpr int kLastDeviceNumber = 127;
constexpr int kMaxIsoPackets = 128;
constexpr unsigned long kPlatformRelease = _IO('U', 30);
// An eventfd whose counter is at its maximum cannot be written: not writable.
constexpr uint64_t kEventfdFull = 0xfffffffffffffffeULL;

struct SimDevice {
  std::unique_ptr<SimUsbModel> model;
  int bus = 0;
  std::string devpath;
  int devnum = 0;
  bool unplugged = false;
  int controlRequests = 0;
  std::map<int, int> stringRequests;
  std::set<uint8_t> halted;
  int configuration = 0;
  int resets = 0;
  int platformRequests = 0;
  int configurationRequests = 0;
  bool resetFails = false;
};

struct SimUrbRecord {
  usbdevfs_urb *user = nullptr;
  SimTransfer t;
};

struct SimFile {
  int fd = -1;
  std::shared_ptr<SimDevice> dev;
  bool readOnly = false;
  off_t offset = 0;
  std::deque<SimUrbRecord> pending;
  std::deque<SimUrbRecord> completed;
  std::set<unsigned> claims;
};

int fail(int error) {
  errno = error;
  return -1;
}

// The descriptor bytes of configuration index (0-based), empty when none.
std::vector<uint8_t> configurationBytes(const std::vector<uint8_t> &d, int index) {
  size_t i = d.size() >= 18 ? d[0] : d.size();
  int seen = -1;
  while (i + 4 <= d.size() && d[i] >= 2) {
    if (d[i + 1] == 2 && d[i] >= 4 && ++seen == index) {
      size_t total = static_cast<size_t>(d[i + 2] | (d[i + 3] << 8));
      if (total > d.size() - i)
        total = d.size() - i;
      return std::vector<uint8_t>(d.begin() + static_cast<long>(i), d.begin() + static_cast<long>(i + total));
    }
    i += d[i];
  }
  return {};
}

bool hasConfigurationValue(const std::vector<uint8_t> &d, int value) {
  for (int k = 0;; ++k) {
    std::vector<uint8_t> c = configurationBytes(d, k);
    if (c.size() < 6)
      return false;
    if (c[5] == value)
      return true;
  }
}

bool hasInterface(const std::vector<uint8_t> &d, unsigned number, int alt) {
  size_t i = d.size() >= 18 ? d[0] : d.size();
  while (i + 4 <= d.size() && d[i] >= 2) {
    if (d[i + 1] == 4 && d[i] >= 4 && d[i + 2] == number && (alt < 0 || d[i + 3] == alt))
      return true;
    i += d[i];
  }
  return false;
}

} // namespace

// Reaped data buffers kept for reuse: at most this many, of at least this
// capacity.
constexpr size_t kSpareLimit = 64;
constexpr size_t kSpareMinimum = 4096;

struct SimUsb::State {
  std::mutex lock;
  std::map<std::pair<int, std::string>, std::shared_ptr<SimDevice>> places;
  std::map<int, std::unique_ptr<SimFile>> files;
  std::map<int, int> nextDevnum;
  // Numbers whose file was released and which now name dead descriptors.
  std::set<int> released;
  // Data buffers of reaped transfers, kept for the next OUT transfer so that
  // the simulator does not measure the allocator.
  std::vector<std::vector<uint8_t>> spare;
  bool platformRequest = false;

  SimFile *file(int fd) {
    auto it = files.find(fd);
    return it != files.end() ? it->second.get() : nullptr;
  }

  // Writable while completions wait, or after an unplug.
  void updateReadiness(SimFile &f) {
    bool writable = !f.completed.empty() || f.dev->unplugged;
    uint64_t v;
    while (::read(f.fd, &v, sizeof v) == static_cast<ssize_t>(sizeof v)) {
    }
    if (!writable) {
      v = kEventfdFull;
      ssize_t n = ::write(f.fd, &v, sizeof v);
      (void)n;
    }
  }

  void complete(SimFile &f, SimUrbRecord &&r) {
    f.completed.push_back(std::move(r));
    updateReadiness(f);
  }

  // Lets the device complete pending requests after its state changed.
  void pokePending(const std::shared_ptr<SimDevice> &dev) {
    bool progress = true;
    for (int round = 0; progress && round < 1000; ++round) {
      progress = false;
      for (auto &entry : files) {
        SimFile &f = *entry.second;
        if (f.dev != dev)
          continue;
        for (auto it = f.pending.begin(); it != f.pending.end();) {
          if (dev->model->poll(it->t)) {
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

  int allocateDevnum(int bus) {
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
};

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
  writeSimSysfsDevice(*dev->model, bus, devpath, devnum);
  state_->places[{bus, devpath}] = dev;
  return devnum;
}

bool SimUsb::unplug(int bus, const std::string &devpath) {
  std::lock_guard<std::mutex> guard(state_->lock);
  auto it = state_->places.find({bus, devpath});
  if (it == state_->places.end())
    return false;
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
      r.t.status = -ESHUTDOWN;
      r.t.actual = 0;
      f.completed.push_back(std::move(r));
    }
    f.claims.clear();
    state_->updateReadiness(f);
  }
  removeSimSysfsDevice(bus, devpath);
  char node[64];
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
    it->second->model.reset(new SimUsbModel(*model));
  }
  unplug(bus, devpath);
  return plug(std::move(model), bus, devpath);
}

std::unique_ptr<SimUsbModel> SimUsb::unplugKeepingModel(int bus, const std::string &devpath) {
  std::unique_ptr<SimUsbModel> model;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    auto it = state_->places.find({bus, devpath});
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

int SimUsb::liveUrbs() {
  std::lock_guard<std::mutex> guard(state_->lock);
  int n = 0;
  for (auto &f : state_->files)
    n += static_cast<int>(f.second->pending.size() + f.second->completed.size());
  return n;
}

int SimUsb::openFiles() {
  std::lock_guard<std::mutex> guard(state_->lock);
  return static_cast<int>(state_->files.size() + state_->released.size());
}

void SimUsb::setPlatformRequest(bool supported) {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->platformRequest = supported;
}

int SimUsb::open(const char *path, int flags) {
  // The node's bus and device numbers are its last two path components.
  const char *slash = strrchr(path, '/');
  if (slash == nullptr || slash == path)
    return fail(ENOENT);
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
  if (!dev || dev->model->sysfs.hub)
    return fail(ENOENT);
  int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0)
    return -1;
  std::unique_ptr<SimFile> f(new SimFile);
  f->fd = fd;
  f->dev = dev;
  f->readOnly = (flags & O_ACCMODE) == O_RDONLY;
  state_->updateReadiness(*f);
  state_->files[fd] = std::move(f);
  return fd;
}

int SimUsb::release(int fd) {
  std::lock_guard<std::mutex> guard(state_->lock);
  auto it = state_->files.find(fd);
  if (it == state_->files.end())
    return fail(EBADF);
  // As with usbfs: the file's requests and claims go with it, never to be
  // reaped; the number now names a dead descriptor until it is closed.
  state_->files.erase(it);
  state_->released.insert(fd);
  return platform::releaseDescriptor(fd);
}

int SimUsb::close(int fd) {
  std::lock_guard<std::mutex> guard(state_->lock);
  if (state_->released.erase(fd) != 0)
    return ::close(fd);
  auto it = state_->files.find(fd);
  if (it == state_->files.end())
    return fail(EBADF);
  // The file's requests and claims go with it.
  state_->files.erase(it);
  return ::close(fd);
}

ssize_t SimUsb::read(int fd, void *buf, size_t count) {
  std::lock_guard<std::mutex> guard(state_->lock);
  SimFile *f = state_->file(fd);
  if (f == nullptr)
    return fail(EBADF);
  if (f->dev->unplugged)
    return fail(ENODEV);
  const std::vector<uint8_t> &d = f->dev->model->descriptors;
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
    return fail(EBADF);
  off_t base = whence == SEEK_SET   ? 0
               : whence == SEEK_CUR ? f->offset
               : whence == SEEK_END ? static_cast<off_t>(f->dev->model->descriptors.size())
                                    : -1;
  if (base < 0 || base + offset < 0)
    return fail(EINVAL);
  f->offset = base + offset;
  return f->offset;
}

namespace {

// The standard requests the simulated host answers itself; -1 when the model
// must answer. result: bytes or -errno.
bool standardControl(SimDevice &dev, const SimSetup &s, uint8_t *data, int *result) {
  if ((s.requestType & 0x60) != 0)
    return false;
  const SimUsbModel &m = *dev.model;
  if (s.requestType == 0x80 && s.request == 6) {
    int type = s.value >> 8;
    int index = s.value & 0xff;
    std::vector<uint8_t> d;
    if (type == 1) {
      d.assign(m.descriptors.begin(),
               m.descriptors.begin() + (m.descriptors.size() < 18 ? m.descriptors.size() : 18));
    } else if (type == 2) {
      d = configurationBytes(m.descriptors, index);
    } else if (type == 3) {
      dev.stringRequests[index]++;
      auto it = m.strings.find(index);
      auto raw = m.rawStrings.find(index);
      if (m.stallingStrings.count(index) || (it == m.strings.end() && raw == m.rawStrings.end())) {
        *result = -EPIPE;
        return true;
      }
      if (raw != m.rawStrings.end()) {
        d = raw->second;
      } else {
        size_t chars = it->second.size() < 126 ? it->second.size() : 126;
        d.push_back(static_cast<uint8_t>(2 + 2 * chars));
        d.push_back(3);
        for (size_t i = 0; i < chars; ++i) {
          d.push_back(static_cast<uint8_t>(it->second[i]));
          d.push_back(static_cast<uint8_t>(it->second[i] >> 8));
        }
      }
    }
    if (d.empty()) {
      *result = -EPIPE;
      return true;
    }
    size_t n = d.size() < s.length ? d.size() : s.length;
    memcpy(data, d.data(), n);
    *result = static_cast<int>(n);
    return true;
  }
  // Other standard requests (features, status) are accepted without data.
  *result = 0;
  return true;
}

int deviceErrorResult(int r) {
  if (r < 0) {
    errno = -r;
    return -1;
  }
  return r;
}

} // namespace

int SimUsb::ioctl(int fd, unsigned long request, void *arg) {
  std::unique_lock<std::mutex> guard(state_->lock);
  SimFile *f = state_->file(fd);
  if (f == nullptr)
    return fail(state_->released.count(fd) != 0 ? ENOTTY : EBADF);
  // usbfs refuses every request on a descriptor opened without write access.
  if (f->readOnly)
    return fail(EPERM);
  std::shared_ptr<SimDevice> dev = f->dev;
  if (dev->unplugged && request != USBDEVFS_REAPURBNDELAY)
    return fail(ENODEV);

  switch (request) {
  case USBDEVFS_CONTROL: {
    usbdevfs_ctrltransfer *ct = static_cast<usbdevfs_ctrltransfer *>(arg);
    SimSetup s;
    s.requestType = ct->bRequestType;
    s.request = ct->bRequest;
    s.value = ct->wValue;
    s.index = ct->wIndex;
    s.length = ct->wLength;
    int timeout = static_cast<int>(ct->timeout);
    std::vector<uint8_t> data(s.length, 0);
    bool in = (s.requestType & 0x80) != 0;
    if (!in && s.length > 0)
      memcpy(data.data(), ct->data, s.length);
    dev->controlRequests++;
    int r = 0;
    if (!standardControl(*dev, s, data.data(), &r)) {
      // A vendor request may take its time (the delay request): without the
      // simulator's lock.
      SimUsbModel *model = dev->model.get();
      guard.unlock();
      r = model->control(s, data.data(), timeout);
      guard.lock();
      if (dev->unplugged)
        return fail(ENODEV);
    }
    if (r > s.length)
      r = s.length;
    if (in && r > 0)
      memcpy(ct->data, data.data(), static_cast<size_t>(r));
    return deviceErrorResult(r);
  }

  case USBDEVFS_SUBMITURB: {
    usbdevfs_urb *u = static_cast<usbdevfs_urb *>(arg);
    if (u->type > USBDEVFS_URB_TYPE_BULK || u->buffer_length < 0)
      return fail(EINVAL);
    if (u->buffer_length > 0 && u->buffer == nullptr)
      return fail(EFAULT);
    bool control = u->type == USBDEVFS_URB_TYPE_CONTROL;
    if (!control && !dev->model->hasEndpoint(u->endpoint))
      return fail(ENOENT);
    SimUrbRecord r;
    r.user = u;
    r.t.type = u->type;
    r.t.endpoint = u->endpoint;
    r.t.length = u->buffer_length;
    if (u->type == USBDEVFS_URB_TYPE_ISO) {
      if (u->number_of_packets <= 0 || u->number_of_packets > kMaxIsoPackets)
        return fail(EINVAL);
      int max = dev->model->maxPacket(u->endpoint);
      int64_t total = 0;
      for (int i = 0; i < u->number_of_packets; ++i) {
        if (static_cast<int>(u->iso_frame_desc[i].length) > max)
          return fail(EINVAL);
        SimTransfer::Packet p;
        p.length = u->iso_frame_desc[i].length;
        total += p.length;
        r.t.packets.push_back(p);
      }
      if (total > u->buffer_length)
        return fail(EINVAL);
    }
    // OUT data is taken now, as the kernel copies it at submission.
    if (!r.t.in() && u->buffer_length > 0) {
      const uint8_t *b = static_cast<const uint8_t *>(u->buffer);
      if (!state_->spare.empty()) {
        r.t.data.swap(state_->spare.back());
        state_->spare.pop_back();
      }
      r.t.data.assign(b, b + u->buffer_length);
    }
    if (control) {
      SimSetup s;
      if (u->buffer_length < 8)
        return fail(EINVAL);
      const uint8_t *b = static_cast<const uint8_t *>(u->buffer);
      s.requestType = b[0];
      s.request = b[1];
      s.value = static_cast<uint16_t>(b[2] | (b[3] << 8));
      s.index = static_cast<uint16_t>(b[4] | (b[5] << 8));
      s.length = static_cast<uint16_t>(b[6] | (b[7] << 8));
      if (s.length > u->buffer_length - 8)
        return fail(EINVAL);
      std::vector<uint8_t> data(s.length, 0);
      if ((s.requestType & 0x80) == 0 && s.length > 0)
        memcpy(data.data(), b + 8, s.length);
      dev->controlRequests++;
      int res = 0;
      if (!standardControl(*dev, s, data.data(), &res))
        res = dev->model->control(s, data.data(), 0);
      r.t.status = res < 0 ? res : 0;
      r.t.actual = res < 0 ? 0 : res;
      if (res > 0 && (s.requestType & 0x80) != 0) {
        r.t.data.assign(8, 0);
        r.t.data.insert(r.t.data.end(), data.begin(), data.begin() + res);
        r.t.actual = res;
      }
      state_->complete(*f, std::move(r));
      return 0;
    }
    if (dev->halted.count(u->endpoint)) {
      r.t.status = -EPIPE;
      state_->complete(*f, std::move(r));
      return 0;
    }
    if (dev->model->transfer(r.t))
      state_->complete(*f, std::move(r));
    else
      f->pending.push_back(std::move(r));
    state_->pokePending(dev);
    return 0;
  }

  case USBDEVFS_REAPURBNDELAY: {
    if (f->completed.empty())
      return fail(dev->unplugged ? ENODEV : EAGAIN);
    SimUrbRecord r = std::move(f->completed.front());
    f->completed.pop_front();
    state_->updateReadiness(*f);
    // The completion reaches the caller's memory only now, as with usbfs.
    usbdevfs_urb *u = r.user;
    u->status = r.t.status;
    u->actual_length = r.t.actual;
    u->error_count = 0;
    for (size_t i = 0; i < r.t.packets.size(); ++i) {
      u->iso_frame_desc[i].actual_length = r.t.packets[i].actual;
      u->iso_frame_desc[i].status = static_cast<unsigned>(r.t.packets[i].status);
      if (r.t.packets[i].status != 0)
        u->error_count++;
    }
    if (r.t.in() || r.t.type == USBDEVFS_URB_TYPE_CONTROL) {
      size_t n = r.t.data.size() < static_cast<size_t>(u->buffer_length)
                     ? r.t.data.size()
                     : static_cast<size_t>(u->buffer_length);
      if (r.t.type == USBDEVFS_URB_TYPE_CONTROL && n > 8)
        memcpy(static_cast<uint8_t *>(u->buffer) + 8, r.t.data.data() + 8, n - 8);
      else if (r.t.type != USBDEVFS_URB_TYPE_CONTROL && n > 0)
        memcpy(u->buffer, r.t.data.data(), n);
    }
    if (r.t.data.capacity() >= kSpareMinimum && state_->spare.size() < kSpareLimit)
      state_->spare.push_back(std::move(r.t.data));
    *static_cast<void **>(arg) = u;
    return 0;
  }

  case USBDEVFS_DISCARDURB: {
    for (auto it = f->pending.begin(); it != f->pending.end(); ++it)
      if (it->user == arg) {
        SimUrbRecord r = std::move(*it);
        f->pending.erase(it);
        r.t.status = -ENOENT;
        r.t.actual = 0;
        state_->complete(*f, std::move(r));
        return 0;
      }
    return fail(EINVAL);
  }

  case USBDEVFS_SETCONFIGURATION: {
    int value = *static_cast<int *>(arg);
    dev->configurationRequests++;
    for (auto &entry : state_->files)
      if (entry.second.get() != f && entry.second->dev == dev && !entry.second->claims.empty())
        return fail(EBUSY);
    if (value != 0 && value != -1 && !hasConfigurationValue(dev->model->descriptors, value))
      return fail(EINVAL);
    dev->configuration = value;
    return 0;
  }

  case USBDEVFS_SETINTERFACE: {
    usbdevfs_setinterface *s = static_cast<usbdevfs_setinterface *>(arg);
    if (!hasInterface(dev->model->descriptors, s->interface, static_cast<int>(s->altsetting)))
      return fail(EINVAL);
    return 0;
  }

  case USBDEVFS_CLAIMINTERFACE: {
    unsigned number = *static_cast<unsigned *>(arg);
    if (!hasInterface(dev->model->descriptors, number, -1))
      return fail(ENOENT);
    for (auto &entry : state_->files)
      if (entry.second.get() != f && entry.second->dev == dev && entry.second->claims.count(number))
        return fail(EBUSY);
    f->claims.insert(number);
    return 0;
  }

  case USBDEVFS_RELEASEINTERFACE: {
    unsigned number = *static_cast<unsigned *>(arg);
    if (f->claims.erase(number) == 0)
      return fail(EINVAL);
    return 0;
  }

  case USBDEVFS_CLEAR_HALT: {
    unsigned ep = *static_cast<unsigned *>(arg);
    if (!dev->model->hasEndpoint(static_cast<uint8_t>(ep)))
      return fail(ENOENT);
    dev->halted.erase(static_cast<uint8_t>(ep));
    return 0;
  }

  case USBDEVFS_RESET: {
    dev->resets++;
    if (dev->resetFails)
      return fail(EIO);
    for (auto &entry : state_->files) {
      SimFile &other = *entry.second;
      if (other.dev != dev)
        continue;
      while (!other.pending.empty()) {
        SimUrbRecord r = std::move(other.pending.front());
        other.pending.pop_front();
        r.t.status = -ENOENT;
        r.t.actual = 0;
        state_->complete(other, std::move(r));
      }
    }
    dev->halted.clear();
    return 0;
  }

  default:
    if (request == kPlatformRelease) {
      dev->platformRequests++;
      if (!state_->platformRequest)
        return fail(ENOTTY);
      f->claims.clear();
      return 0;
    }
    return fail(ENOTTY);
  }
}

} // namespace vym::sim
