// Reaping completed pieces and sending their completions.
#include <errno.h>
#include <linux/usbdevice_fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <vector>

#include "vevevadezi/vym/platform/usbfs.h"
#include "vevevadezi/vym/usbsrv/server/client_commands.h"
#include "vevevadezi/vym/usbsrv/server/server_timing.h"
#include "vevevadezi/vym/usbsrv/server/usb_srv_channel.h"
#include "vevevadezi/vym/usbsrv/urb/piece_pool.h"
#include "vevevadezi/vym/usbsrv/urb/urb_engine.h"
#include "vevevadezi/vym/usbsrv/usb_device_table.h"
#include "vevevadezi/vym/usbsrv/usb_server.h"

namespace vym::usbsrv {

namespace {

constexpr uint32_t kAbortedError = 32;
constexpr uint32_t kEnded = Purb::Error | Purb::Abort | Purb::Discarded;

bool linked(UsbDeviceEntry &e, Purb *p) {
  for (Purb *q = e.requests.next; q != &e.requests; q = q->next)
    if (q == p)
      return true;
  return false;
}

// The request and piece a reaped block belongs to; null when none of the
// row's requests holds it.
Purb *owningPurb(UsbDeviceEntry &e, usbdevfs_urb *u, int *k) {
  for (Purb *p = e.requests.next; p != &e.requests; p = p->next)
    for (int i = 0; i < p->subRequestCount(); ++i)
      if (p->subRequest(i) == u) {
        *k = i;
        return p;
      }
  return nullptr;
}

// Under the row mutex: the first waiting bulk IN on the endpoint starts.
void startNextIn(UsbDeviceEntry &e, uint8_t endpoint, std::vector<Purb *> *failed) {
  for (Purb *q = e.requests.next; q != &e.requests; q = q->next) {
    if (q->endpoint != endpoint || q->flags != Purb::Prepared)
      continue;
    q->flags = Purb::Busy;
    if (submitSubUrb(e.fd.load(), q, 0) != 0) {
      q->flags &= ~Purb::Busy;
      failed->push_back(q);
    }
    return;
  }
}

// Under the row mutex: the request's state after piece k came back.
void account(UsbDeviceEntry &e, Purb *p, int k, std::vector<Purb *> *failed) {
  usbdevfs_urb *u = p->subRequest(k);
  p->completed++;
  bool in = (p->endpoint & 0x80) != 0;
  if ((p->flags & (Purb::Error | Purb::Abort | Purb::Sent)) != 0) {
    p->flags &= ~Purb::Busy;
  } else if (u->status != 0 && u->type != USBDEVFS_URB_TYPE_INTERRUPT) {
    p->flags |= Purb::Error;
    p->flags &= ~Purb::Busy;
  }
  if (!in) {
    p->remaining -= u->buffer_length;
    return;
  }
  p->remaining -= u->actual_length;
  bool full = u->actual_length == u->buffer_length;
  if (p->completed < p->count && full && (p->flags & (kEnded | Purb::Sent)) == 0) {
    submitSubUrb(e.fd.load(), p, p->completed);
    return;
  }
  p->completed = p->count;
  p->flags &= ~Purb::Busy;
  // The endpoint is free for the next bulk IN waiting on it.
  if (u->type == USBDEVFS_URB_TYPE_BULK && findPurb(e, p->endpoint, Purb::Busy) == nullptr)
    startNextIn(e, p->endpoint, failed);
}

// The packet descriptors of an isochronous IN completion, and its data packed
// in place: packet i's data starts after the full lengths of the packets
// before it and moves down to follow the data kept so far. The packed bytes.
size_t packIsoIn(usbdevfs_urb *u, std::vector<uint8_t> *descriptors) {
  uint8_t *buf = static_cast<uint8_t *>(u->buffer);
  size_t source = 0;
  size_t data = 0;
  descriptors->resize(static_cast<size_t>(u->number_of_packets) * kKivIsoCompletionDescriptorSize);
  for (int i = 0; i < u->number_of_packets; ++i) {
    usbdevfs_iso_packet_desc &d = u->iso_frame_desc[i];
    int32_t status = static_cast<int32_t>(d.status);
    uint32_t actual = status == 0 && d.actual_length <= d.length ? d.actual_length : 0;
    encodeKivIsoCompletionDescriptor(status, static_cast<uint32_t>(data), actual,
                                     descriptors->data() + i * kKivIsoCompletionDescriptorSize);
    if (actual > 0 && buf != nullptr)
      memmove(buf + data, buf + source, actual);
    data += actual;
    source += d.length;
  }
  return data;
}

// One gathered write: the header, the isochronous descriptors, the IN data.
// A completion that cannot be written whole ends the connection.
void writeCompletion(UsbSrvChannel *owner, const KivReplyHeader &h, std::vector<uint8_t> &descriptors,
                     void *buffer, size_t data) {
  if (owner == nullptr || owner->client == nullptr)
    return;
  uint8_t head[KivReplyHeader::kWireSize];
  encodeKivReplyHeader(h, head);
  struct iovec parts[3] = {{head, sizeof head}, {descriptors.data(), descriptors.size()}, {buffer, data}};
  int total = static_cast<int>(sizeof head + descriptors.size() + data);
  std::lock_guard<std::mutex> guard(owner->client->writeLock);
  if (channelWritev(owner, parts, 3, usbServerTiming().bodyTimeoutMs.load()) != total)
    owner->error = -1;
}

bool wantsCompletion(const Purb *p) {
  return p->completed >= p->count || (p->endpoint & 0x80) != 0 || (p->flags & kEnded) != 0;
}

} // namespace

void sendUrbCompletion(UsbSrvChannel *owner, UsbDeviceEntry &e, Purb *p, int k) {
  e.muxIn();
  usbdevfs_urb *u = p->subRequest(k);
  if ((p->flags & Purb::Sent) != 0 || u == nullptr) {
    e.unlock();
    return;
  }
  KivReplyHeader h;
  h.word0 = p->word0 & 0xff;
  h.tag = p->tag;
  bool in = (p->endpoint & 0x80) != 0;
  if ((p->flags & Purb::Error) != 0) {
    h.status = KIV_FAILED;
    h.error = static_cast<uint32_t>(u->status);
  } else if ((p->flags & Purb::Abort) != 0) {
    h.status = KIV_ABORTED;
    h.error = kAbortedError;
  }
  bool final = !(p->completed + p->discarded < p->count && (p->flags & kEnded) == 0);
  h.code = final ? kKivReplyBase + KIV_SUBMIT_URB : kKivReplyMorePieces;
  std::vector<uint8_t> descriptors;
  size_t data = 0;
  if (h.status == KIV_OK && u->type == USBDEVFS_URB_TYPE_ISO) {
    h.word0 = kivIsoCompletionWord0(static_cast<uint32_t>(u->number_of_packets), p->word0 & 0xff);
    if (in)
      data = packIsoIn(u, &descriptors);
  } else if (h.status == KIV_OK && in && u->actual_length > 0 && u->actual_length <= u->buffer_length) {
    data = static_cast<size_t>(u->actual_length);
  }
  h.length = static_cast<uint32_t>(descriptors.size() + data);
  void *buffer = u->buffer;
  if (final)
    p->flags |= Purb::Sent;
  e.unlock();

  writeCompletion(owner, h, descriptors, buffer, data);

  e.muxIn();
  // The request may have been handed over meanwhile; then its new holder
  // frees it.
  if (linked(e, p)) {
    // A final request with pieces still in the kernel is freed when the last
    // of them is reaped.
    if (final) {
      freePurbIfIdle(p);
    } else if (in && !p->inKernel(k)) {
      givePieceBuffer(u->buffer, static_cast<size_t>(u->buffer_length));
      u->buffer = nullptr;
    }
  }
  e.unlock();
}

namespace {

// Completions reaped for one readiness event of a device node; more wait for
// the next round, after the client's requests had their turn.
constexpr int kMaxReapsPerEvent = 64;

// Reaps one completed piece and sends what it completes: 1 one was reaped, 0
// none is left (or the device went), -1 the channel no longer belongs to its
// row.
int reapOne(UsbSrvChannel *channel) {
  int row = channel->row;
  if (!isValidRow(row))
    return -1;
  UsbDeviceEntry &e = usbDeviceTable().rows[row];
  void *reaped = nullptr;
  int r = platform::usbFs().ioctl(channel->fd, USBDEVFS_REAPURBNDELAY, &reaped);
  int error = r != 0 ? errno : 0;
  e.muxIn();
  bool current = e.deviceChannel == channel;
  if (!current) {
    e.unlock();
    return -1;
  }
  if (r != 0) {
    e.unlock();
    if (error == ENODEV)
      revokeUsbRow(row);
    else if (error == EINTR)
      fprintf(stderr, "%s %d EINTR\n", "usb_srv_poll", 1741);
    return 0;
  }
  int k = -1;
  Purb *p = owningPurb(e, static_cast<usbdevfs_urb *>(reaped), &k);
  if (p == nullptr) {
    e.unlock();
    return 1;
  }
  p->setInKernel(k, false);
  std::vector<Purb *> failed;
  account(e, p, k, &failed);
  bool send = (p->flags & Purb::Sent) == 0 && wantsCompletion(p);
  if ((p->flags & Purb::Sent) != 0)
    freePurbIfIdle(p);
  UsbSrvChannel *owner = e.owner;
  e.unlock();
  if (send)
    sendUrbCompletion(owner, e, p, k);
  for (Purb *q : failed)
    sendUrbCompletion(owner, e, q, 0);
  return 1;
}

} // namespace

int usb_srv_poll(UsbSrvChannel *channel) {
  for (int i = 0; i < kMaxReapsPerEvent; ++i) {
    int r = reapOne(channel);
    if (r <= 0)
      return r;
  }
  return 0;
}

void sendHandedOverCompletion(UsbSrvChannel *owner, Purb *p) {
  if ((p->flags & Purb::Sent) != 0)
    return;
  p->flags |= Purb::Sent;
  KivReplyHeader h;
  h.word0 = p->word0 & 0xff;
  h.tag = p->tag;
  h.code = kKivReplyBase + KIV_SUBMIT_URB;
  h.status = KIV_ABORTED;
  h.error = kAbortedError;
  for (int i = 0; i < p->subRequestCount() && (p->flags & Purb::Error) != 0; ++i)
    if (p->subRequest(i)->status != 0) {
      h.status = KIV_FAILED;
      h.error = static_cast<uint32_t>(p->subRequest(i)->status);
      break;
    }
  std::vector<uint8_t> none;
  writeCompletion(owner, h, none, nullptr, 0);
}

void flushAbortedRequests(UsbClient *client) {
  UsbDeviceTable &t = usbDeviceTable();
  for (int row = 0; row < t.usbTableSize; ++row) {
    UsbDeviceEntry &e = t.rows[row];
    for (;;) {
      e.muxIn();
      if (e.owner != &client->socket) {
        e.unlock();
        break;
      }
      Purb *done = nullptr;
      for (Purb *p = e.requests.next; p != &e.requests && done == nullptr; p = p->next)
        if ((p->flags & (Purb::Abort | Purb::Sent | Purb::Busy)) == Purb::Abort && p->piecesInKernel() == 0)
          done = p;
      e.unlock();
      if (done == nullptr)
        break;
      sendUrbCompletion(&client->socket, e, done, 0);
    }
  }
}

} // namespace vym::usbsrv
