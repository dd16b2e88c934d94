// The usbfs requests of the simulated USB host: one handler per request,
// found through a table by the request's number.
#include <errno.h>
#include <linux/usbdevice_fs.h>
#include <string.h>
#include <sys/ioctl.h>

#include "vevevadezi/sim/usbfs_sim_state.h"
#include "vevevadezi/vym/platform/usbfs.h"

namespace vym::sim {

namespace {

// An isochronous request with more packets than this is refused with EINVAL by takeIsoPackets.
constexpr int kMaxIsoPackets = 128;
// The descriptor bytes of configuration index (0-based), empty when none.
std::vector<uint8_t> configurationBytes(const std::vector<uint8_t> &d, int index) {
  // The walk starts after the device descriptor, whose length is its first byte; fewer than 18
  // bytes in all means there is no configuration. Each step advances by the current descriptor's
  // length. It stops at a length below 2, so a zero-length descriptor cannot loop, and when fewer
  // than 4 bytes remain.
  size_t i = d.size() >= 18 ? d[0] : d.size();
  int seen = -1;
  while (i + 4 <= d.size() && d[i] >= 2) {
    // Type 2 marks a configuration descriptor, and seen counts them from 0. Interface and endpoint
    // descriptors inside a configuration are stepped over one by one, not by the total length.
    if (d[i + 1] == 2 && d[i] >= 4 && ++seen == index) {
      // wTotalLength, little-endian in bytes 2 and 3: 0x22, 0x00 gives 34. It is clipped to the
      // bytes that remain.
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
  // Tries configurations 0, 1, 2 and so on, comparing byte 5 (bConfigurationValue). The search
  // ends at the first index whose bytes are missing or shorter than 6.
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
    // Type 4 is an interface descriptor: byte 2 holds its number, byte 3 its alternate setting. An
    // alt below 0 matches any setting.
    if (d[i + 1] == 4 && d[i] >= 4 && d[i + 2] == number && (alt < 0 || d[i + 3] == alt))
      return true;
    i += d[i];
  }
  return false;
}

// The standard requests the simulated host answers itself; false when the
// model must answer. result: bytes or -errno.
bool standardControl(SimDevice &dev, const SimSetup &s, uint8_t *data, int *result) {
  // Bits 0x60 of bmRequestType give the request type; class and vendor requests go to the model.
  if ((s.requestType & 0x60) != 0)
    return false;
  const SimUsbModel &m = *dev.model;
  // Only GET_DESCRIPTOR (6) with bmRequestType exactly 0x80 returns data. Other standard requests,
  // such as those for an interface, end below with result 0.
  if (s.requestType == 0x80 && s.request == 6) {
    // wValue 0x0302 asks for string descriptor 2: the type in the high byte, the index in the low
    // byte.
    int type = s.value >> 8;
    int index = s.value & 0xff;
    std::vector<uint8_t> d;
    if (type == 1) {
      d.assign(m.descriptors.begin(),
               m.descriptors.begin() + (m.descriptors.size() < 18 ? m.descriptors.size() : 18));
    } else if (type == 2) {
      d = configurationBytes(m.descriptors, index);
    } else if (type == 3) {
      // Counted before the lookup, so stalled and unknown strings count too.
      dev.stringRequests[index]++;
      auto it = m.strings.find(index);
      auto raw = m.rawStrings.find(index);
      if (m.stallingStrings.count(index) || (it == m.strings.end() && raw == m.rawStrings.end())) {
        *result = -EPIPE;
        return true;
      }
      // A raw string takes precedence over a text one with the same index and is sent byte for
      // byte.
      if (raw != m.rawStrings.end()) {
        d = raw->second;
      } else {
        // At most 126 characters, so that the length byte 2 + 2*126 = 254 fits. "AB" becomes 6, 3,
        // 'A', 0, 'B', 0, each element written low byte first.
        size_t chars = it->second.size() < 126 ? it->second.size() : 126;
        d.push_back(static_cast<uint8_t>(2 + 2 * chars));
        d.push_back(3);
        for (size_t i = 0; i < chars; ++i) {
          d.push_back(static_cast<uint8_t>(it->second[i]));
          d.push_back(static_cast<uint8_t>(it->second[i] >> 8));
        }
      }
    }
    // Descriptor types other than 1 to 3, or a configuration index with no descriptor, stall with
    // -EPIPE.
    if (d.empty()) {
      *result = -EPIPE;
      return true;
    }
    // The reply is cut to wLength: asking for 9 bytes of a 34-byte configuration copies 9.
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
    // A model's -e becomes errno e and a -1 result, as a failed ioctl gives.
    errno = -r;
    return -1;
  }
  return r;
}

int onControl(SimRequest &q) {
  usbdevfs_ctrltransfer *ct = static_cast<usbdevfs_ctrltransfer *>(q.arg);
  SimSetup s;
  s.requestType = ct->bRequestType;
  s.request = ct->bRequest;
  s.value = ct->wValue;
  s.index = ct->wIndex;
  s.length = ct->wLength;
  int timeout = static_cast<int>(ct->timeout);
  // Zero-filled to wLength; only OUT requests copy the caller's data in before the request is
  // answered.
  std::vector<uint8_t> data(s.length, 0);
  bool in = (s.requestType & 0x80) != 0;
  if (!in && s.length > 0)
    memcpy(data.data(), ct->data, s.length);
  q.dev->controlRequests++;
  int r = 0;
  if (!standardControl(*q.dev, s, data.data(), &r)) {
    // A vendor request may take its time (the delay request): without the
    // simulator's lock.
    SimUsbModel *model = q.dev->model.get();
    // The model pointer was taken before unlocking; q.dev is a shared_ptr, so the device record
    // outlives an unplug made meanwhile.
    q.guard.unlock();
    r = model->control(s, data.data(), timeout);
    q.guard.lock();
    // After an unplug during the call, the model's result is dropped and the caller gets ENODEV.
    if (q.dev->unplugged)
      return simFail(ENODEV);
  }
  // Clipping to wLength keeps the copy back within the caller's buffer.
  if (r > s.length)
    r = s.length;
  if (in && r > 0)
    memcpy(ct->data, data.data(), static_cast<size_t>(r));
  return deviceErrorResult(r);
}

// The packets of an isochronous request; false when they do not fit the
// endpoint or the buffer.
bool takeIsoPackets(const usbdevfs_urb &u, int maxPacket, SimTransfer &t) {
  // Accepts 1 to 128 packets, none longer than the endpoint's maximum packet, with a sum no larger
  // than the buffer. Three packets of 192 bytes with a maximum of 192 pass for a 576-byte buffer,
  // and fail for a 500-byte one.
  if (u.number_of_packets <= 0 || u.number_of_packets > kMaxIsoPackets)
    return false;
  int64_t total = 0;
  for (int i = 0; i < u.number_of_packets; ++i) {
    if (static_cast<int>(u.iso_frame_desc[i].length) > maxPacket)
      return false;
    SimTransfer::Packet p;
    p.length = u.iso_frame_desc[i].length;
    total += p.length;
    t.packets.push_back(p);
  }
  return total <= u.buffer_length;
}

// A control request submitted as an URB: answered at once, its completion
// queued for the reaper.
int submitControl(SimRequest &q, SimUrbRecord &&r) {
  const usbdevfs_urb *u = r.user;
  // The first 8 bytes are the setup packet, its fields little-endian. wLength must fit behind
  // them: a buffer of 8+64 bytes allows at most 64.
  if (u->buffer_length < 8)
    return simFail(EINVAL);
  const uint8_t *b = static_cast<const uint8_t *>(u->buffer);
  SimSetup s;
  s.requestType = b[0];
  s.request = b[1];
  s.value = static_cast<uint16_t>(b[2] | (b[3] << 8));
  s.index = static_cast<uint16_t>(b[4] | (b[5] << 8));
  s.length = static_cast<uint16_t>(b[6] | (b[7] << 8));
  if (s.length > u->buffer_length - 8)
    return simFail(EINVAL);
  std::vector<uint8_t> data(s.length, 0);
  if ((s.requestType & 0x80) == 0 && s.length > 0)
    memcpy(data.data(), b + 8, s.length);
  q.dev->controlRequests++;
  int res = 0;
  // Unlike USBDEVFS_CONTROL, the model is called with timeout 0 and the simulator's lock held.
  if (!standardControl(*q.dev, s, data.data(), &res))
    res = q.dev->model->control(s, data.data(), 0);
  r.t.status = res < 0 ? res : 0;
  r.t.actual = res < 0 ? 0 : res;
  // IN data is stored behind 8 zero bytes, so reaping copies it from offset 8 and leaves the
  // caller's setup bytes alone. actual counts only the data.
  if (res > 0 && (s.requestType & 0x80) != 0) {
    r.t.data.assign(8, 0);
    r.t.data.insert(r.t.data.end(), data.begin(), data.begin() + res);
    r.t.actual = res;
  }
  // A control URB completes at once and never waits as pending, so DISCARDURB always refuses it
  // with EINVAL.
  q.state.complete(q.file, std::move(r));
  return 0;
}

int onSubmitUrb(SimRequest &q) {
  usbdevfs_urb *u = static_cast<usbdevfs_urb *>(q.arg);
  // Only the four usbfs types pass: isochronous, interrupt, control and bulk.
  if (u->type > USBDEVFS_URB_TYPE_BULK || u->buffer_length < 0)
    return simFail(EINVAL);
  if (u->buffer_length > 0 && u->buffer == nullptr)
    return simFail(EFAULT);
  bool control = u->type == USBDEVFS_URB_TYPE_CONTROL;
  // A control URB needs no endpoint check; every other type needs an endpoint the model has, or
  // gets ENOENT.
  if (!control && !q.dev->model->hasEndpoint(u->endpoint))
    return simFail(ENOENT);
  SimUrbRecord r;
  r.user = u;
  r.t.type = u->type;
  r.t.endpoint = u->endpoint;
  r.t.length = u->buffer_length;
  if (u->type == USBDEVFS_URB_TYPE_ISO && !takeIsoPackets(*u, q.dev->model->maxPacket(u->endpoint), r.t))
    return simFail(EINVAL);
  // usbfs takes the request's share of its memory before it copies anything.
  uint64_t share =
      kSimUrbOverhead + r.t.packets.size() * kSimIsoPacketOverhead + static_cast<uint64_t>(u->buffer_length);
  // A limit of 0 disables the check. An isochronous request with 8 packets and a 4096-byte buffer
  // takes 256 + 8*16 + 4096 = 4480 bytes, refused when fewer than that remain below the limit.
  if (q.state.memoryLimit != 0 && q.state.memoryUsage + share > q.state.memoryLimit)
    return simFail(ENOMEM);
  // The usage rises here. It goes down when the record is destroyed, which includes a failure in
  // submitControl: r then dies in this function.
  r.charge = SimMemoryCharge(&q.state.memoryUsage, share);
  // OUT data is taken now, as the kernel copies it at submission.
  if (!r.t.in() && u->buffer_length > 0) {
    const uint8_t *b = static_cast<const uint8_t *>(u->buffer);
    // A spare buffer is reused only for its capacity; assign overwrites its contents.
    if (!q.state.spare.empty()) {
      r.t.data.swap(q.state.spare.back());
      q.state.spare.pop_back();
    }
    r.t.data.assign(b, b + u->buffer_length);
  }
  if (control)
    return submitControl(q, std::move(r));
  // A halted endpoint completes the request with -EPIPE at once, without asking the model.
  if (q.dev->halted.count(u->endpoint)) {
    r.t.status = -EPIPE;
    q.state.complete(q.file, std::move(r));
    return 0;
  }
  // transfer() returning true means done now; otherwise the record waits in pending for a later
  // completion or a discard.
  if (q.dev->model->transfer(r.t))
    q.state.complete(q.file, std::move(r));
  else
    q.file.pending.push_back(std::move(r));
  q.state.pokePending(q.dev);
  return 0;
}

int onReapUrbNoDelay(SimRequest &q) {
  SimFile &f = q.file;
  if (f.completed.empty())
    return simFail(q.dev->unplugged ? ENODEV : EAGAIN);
  SimUrbRecord r = std::move(f.completed.front());
  f.completed.pop_front();
  // Updated right after the pop, so the eventfd stops polling writable once the last completion is
  // taken, unless the device is gone.
  q.state.updateReadiness(f);
  // The completion reaches the caller's memory only now, as with usbfs.
  usbdevfs_urb *u = r.user;
  u->status = r.t.status;
  u->actual_length = r.t.actual;
  u->error_count = 0;
  for (size_t i = 0; i < r.t.packets.size(); ++i) {
    u->iso_frame_desc[i].actual_length = r.t.packets[i].actual;
    u->iso_frame_desc[i].status = static_cast<unsigned>(r.t.packets[i].status);
    // error_count counts the isochronous packets whose status is not 0.
    if (r.t.packets[i].status != 0)
      u->error_count++;
  }
  // Data goes back only for IN and control requests, clipped to the caller's buffer. For a control
  // request it goes from offset 8, behind the setup packet the caller wrote.
  if (r.t.in() || r.t.type == USBDEVFS_URB_TYPE_CONTROL) {
    size_t n = r.t.data.size() < static_cast<size_t>(u->buffer_length)
                   ? r.t.data.size()
                   : static_cast<size_t>(u->buffer_length);
    if (r.t.type == USBDEVFS_URB_TYPE_CONTROL && n > 8)
      memcpy(static_cast<uint8_t *>(u->buffer) + 8, r.t.data.data() + 8, n - 8);
    else if (r.t.type != USBDEVFS_URB_TYPE_CONTROL && n > 0)
      memcpy(u->buffer, r.t.data.data(), n);
  }
  // Only buffers of 4096 to 65536 bytes of capacity are kept, at most 64 of them.
  if (r.t.data.capacity() >= kSpareMinimum && r.t.data.capacity() <= kSpareMaximum &&
      q.state.spare.size() < kSpareLimit)
    q.state.spare.push_back(std::move(r.t.data));
  *static_cast<void **>(q.arg) = u;
  return 0;
}

int onDiscardUrb(SimRequest &q) {
  SimFile &f = q.file;
  // Only the calling file's pending requests are searched, matched by the caller's URB address.
  for (auto it = f.pending.begin(); it != f.pending.end(); ++it)
    if (it->user == q.arg) {
      SimUrbRecord r = std::move(*it);
      f.pending.erase(it);
      // The discarded request completes with -ENOENT and no data, and still has to be reaped.
      r.t.status = -ENOENT;
      r.t.actual = 0;
      q.state.complete(f, std::move(r));
      return 0;
    }
  return simFail(EINVAL);
}

// True when another open file of the device holds a claim (any claim for
// number < 0).
bool claimedElsewhere(SimRequest &q, int number) {
  // Looks over the files of every device, skipping the caller's own file and those of other
  // devices.
  for (auto &entry : q.state.files) {
    const SimFile &other = *entry.second;
    if (&other != &q.file && other.dev == q.dev &&
        (number < 0 ? !other.claims.empty() : other.claims.count(static_cast<unsigned>(number)) != 0))
      return true;
  }
  return false;
}

int onSetConfiguration(SimRequest &q) {
  int value = *static_cast<int *>(q.arg);
  // Counted before any check, so refused requests count too.
  q.dev->configurationRequests++;
  // A claim held by the caller's own file does not block the change; any claim on another file of
  // the device gives EBUSY.
  if (claimedElsewhere(q, -1))
    return simFail(EBUSY);
  // Values 0 and -1 are taken without looking at the descriptors; any other value must match one
  // of the configurations.
  if (value != 0 && value != -1 && !hasConfigurationValue(q.dev->model->descriptors, value))
    return simFail(EINVAL);
  q.dev->configuration = value;
  return 0;
}

int onSetInterface(SimRequest &q) {
  usbdevfs_setinterface *s = static_cast<usbdevfs_setinterface *>(q.arg);
  // Only checks that the interface and alternate setting exist: nothing is stored, and no claim is
  // needed or made.
  if (!hasInterface(q.dev->model->descriptors, s->interface, static_cast<int>(s->altsetting)))
    return simFail(EINVAL);
  return 0;
}

int onClaimInterface(SimRequest &q) {
  unsigned number = *static_cast<unsigned *>(q.arg);
  // An interface the descriptors lack gives ENOENT, one claimed by another file EBUSY. Claiming
  // one this file already holds succeeds again.
  if (!hasInterface(q.dev->model->descriptors, number, -1))
    return simFail(ENOENT);
  if (claimedElsewhere(q, static_cast<int>(number)))
    return simFail(EBUSY);
  q.file.claims.insert(number);
  return 0;
}

int onReleaseInterface(SimRequest &q) {
  unsigned number = *static_cast<unsigned *>(q.arg);
  // Releasing an interface this file does not hold gives EINVAL.
  if (q.file.claims.erase(number) == 0)
    return simFail(EINVAL);
  return 0;
}

int onClearHalt(SimRequest &q) {
  unsigned ep = *static_cast<unsigned *>(q.arg);
  if (!q.dev->model->hasEndpoint(static_cast<uint8_t>(ep)))
    return simFail(ENOENT);
  // Clearing an endpoint that is not halted also succeeds.
  q.dev->halted.erase(static_cast<uint8_t>(ep));
  return 0;
}

int onReset(SimRequest &q) {
  // Counted even when the reset is made to fail.
  q.dev->resets++;
  if (q.dev->resetFails)
    return simFail(EIO);
  // Pending requests of every open file of the device complete with -ENOENT, in their order.
  // Claims and the configuration stay as they were.
  for (auto &entry : q.state.files) {
    SimFile &other = *entry.second;
    if (other.dev != q.dev)
      continue;
    while (!other.pending.empty()) {
      SimUrbRecord r = std::move(other.pending.front());
      other.pending.pop_front();
      r.t.status = -ENOENT;
      r.t.actual = 0;
      q.state.complete(other, std::move(r));
    }
  }
  q.dev->halted.clear();
  return 0;
}

// The platform's own request: releases every claim of the file, where the
// simulated platform offers it.
int onPlatformRelease(SimRequest &q) {
  // Counted even when refused with ENOTTY. Only the calling file's claims are dropped.
  q.dev->platformRequests++;
  if (!q.state.platformRequest)
    return simFail(ENOTTY);
  q.file.claims.clear();
  return 0;
}

// Pairs a request number with its handler; a handler returns the ioctl's result, with errno set
// when it is -1.
struct RequestHandler {
  unsigned long request;
  int (*answer)(SimRequest &q);
};

// Searched from the top, so the first entry with a matching number answers.
const RequestHandler kHandlers[] = {
    {USBDEVFS_CONTROL, onControl},
    {USBDEVFS_SUBMITURB, onSubmitUrb},
    {USBDEVFS_REAPURBNDELAY, onReapUrbNoDelay},
    {USBDEVFS_DISCARDURB, onDiscardUrb},
    {USBDEVFS_SETCONFIGURATION, onSetConfiguration},
    {USBDEVFS_SETINTERFACE, onSetInterface},
    {USBDEVFS_CLAIMINTERFACE, onClaimInterface},
    {USBDEVFS_RELEASEINTERFACE, onReleaseInterface},
    {USBDEVFS_CLEAR_HALT, onClearHalt},
    {USBDEVFS_RESET, onReset},
    {platform::kUsbFsPlatformRelease, onPlatformRelease},
};

} // namespace

int answerUsbfsRequest(unsigned long request, SimRequest &r) {
  // The first handler whose number matches answers; an unknown request gets ENOTTY.
  for (const RequestHandler &h : kHandlers)
    if (h.request == request)
      return h.answer(r);
  return simFail(ENOTTY);
}

} // namespace vym::sim
