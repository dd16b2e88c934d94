// The inside of the simulated USB host: its devices, open node files and
// submitted requests, shared by the host's plug side (usbfs_sim.cpp) and its
// usbfs request handlers (usbfs_sim_requests.cpp). Everything here is used
// under State::lock.
#pragma once

#include <deque>
#include <errno.h>
#include <functional>
#include <linux/usbdevice_fs.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdint.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "vevevadezi/sim/usbfs_sim.h"

namespace vym::sim {

// An eventfd whose counter is at its maximum cannot be written: not writable.
constexpr uint64_t kEventfdFull = 0xfffffffffffffffeULL;
// Reaped data buffers kept for reuse: at most this many, of at least the
// minimum and at most the maximum capacity (a piece's), so that what is kept
// stays small.
constexpr size_t kSpareLimit = 64;
constexpr size_t kSpareMinimum = 4096;
constexpr size_t kSpareMaximum = 65536;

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

// usbfs's memory limit (usbfs_memory_mb): what every open file's submitted
// and not yet reaped requests may hold together, 16 MiB unless changed.
constexpr uint64_t kSimUsbfsMemoryLimit = 16u * 1024 * 1024;
// What usbfs counts for one request besides its data: its own records of the
// request, and each isochronous packet's descriptor.
constexpr uint64_t kSimUrbOverhead = 256;
constexpr uint64_t kSimIsoPacketOverhead = 16;

// A request's share of the usbfs memory, given back when the request goes
// (reaped, or dropped with its file), as usbfs frees it.
class SimMemoryCharge {
public:
  SimMemoryCharge() = default;
  SimMemoryCharge(uint64_t *usage, uint64_t amount) : usage_(usage), amount_(amount) { *usage_ += amount_; }
  SimMemoryCharge(SimMemoryCharge &&o) noexcept : usage_(o.usage_), amount_(o.amount_) { o.usage_ = nullptr; }
  SimMemoryCharge &operator=(SimMemoryCharge &&o) noexcept {
    if (this != &o) {
      giveBack();
      usage_ = o.usage_;
      amount_ = o.amount_;
      o.usage_ = nullptr;
    }
    return *this;
  }
  SimMemoryCharge(const SimMemoryCharge &) = delete;
  SimMemoryCharge &operator=(const SimMemoryCharge &) = delete;
  ~SimMemoryCharge() { giveBack(); }

private:
  void giveBack() {
    if (usage_ != nullptr)
      *usage_ -= amount_;
    usage_ = nullptr;
  }
  uint64_t *usage_ = nullptr;
  uint64_t amount_ = 0;
};

struct SimUrbRecord {
  usbdevfs_urb *user = nullptr;
  SimTransfer t;
  SimMemoryCharge charge;
};

struct SimFile {
  int fd = -1;
  std::shared_ptr<SimDevice> dev;
  bool readOnly = false;
  off_t offset = 0;
  std::deque<SimUrbRecord> pending;
  std::deque<SimUrbRecord> completed;
  std::set<unsigned> claims;
  // The eventfd's counter is at its top (the file polls not writable).
  bool full = false;
};

// Sets errno and returns -1, as a failed system call does.
inline int simFail(int error) {
  errno = error;
  return -1;
}

struct SimUsb::State {
  std::mutex lock;
  // The usbfs memory held by requests, and its limit (0: none). Declared
  // before the files, whose requests give their shares back when they go.
  uint64_t memoryUsage = 0;
  uint64_t memoryLimit = kSimUsbfsMemoryLimit;
  std::map<std::pair<int, std::string>, std::shared_ptr<SimDevice>> places;
  std::map<int, std::unique_ptr<SimFile>> files;
  std::map<int, int> nextDevnum;
  // Numbers whose file was released and which now name dead descriptors.
  std::set<int> released;
  // Data buffers of reaped transfers, kept for the next OUT transfer so that
  // the simulator does not measure the allocator.
  std::vector<std::vector<uint8_t>> spare;
  bool platformRequest = false;
  std::function<void(const char *, int)> openHook;

  SimFile *file(int fd) {
    auto it = files.find(fd);
    return it != files.end() ? it->second.get() : nullptr;
  }

  // Writable while completions wait, or after an unplug. Only a change of
  // state touches the eventfd: one read empties its counter, one write
  // fills it.
  void updateReadiness(SimFile &f) {
    bool writable = !f.completed.empty() || f.dev->unplugged;
    if (writable == !f.full)
      return;
    uint64_t v = kEventfdFull;
    ssize_t n = writable ? ::read(f.fd, &v, sizeof v) : ::write(f.fd, &v, sizeof v);
    (void)n;
    f.full = !writable;
  }

  void complete(SimFile &f, SimUrbRecord &&r) {
    f.completed.push_back(std::move(r));
    updateReadiness(f);
  }

  // Lets the device complete pending requests after its state changed.
  void pokePending(const std::shared_ptr<SimDevice> &dev);
  int allocateDevnum(int bus);
};

// One usbfs request on an open file of a device that may take it; the caller
// holds the simulator's lock through guard (a handler may let it go while a
// device model takes its time, and takes it again).
struct SimRequest {
  SimUsb::State &state;
  SimFile &file;
  std::shared_ptr<SimDevice> dev;
  void *arg;
  std::unique_lock<std::mutex> &guard;
};

// Answers one usbfs request by its number: the ioctl's result (errno set on
// -1); ENOTTY for a request the simulated host does not know.
int answerUsbfsRequest(unsigned long request, SimRequest &r);

} // namespace vym::sim
