// Command 8: a client submits a transfer.
#include <errno.h>
#include <linux/usbdevice_fs.h>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <vector>

#include "vevevadezi/vym/platform/usbfs.h"
#include "vevevadezi/vym/usbsrv/server/client_budget.h"
#include "vevevadezi/vym/usbsrv/server/client_commands.h"
#include "vevevadezi/vym/usbsrv/server/usb_srv_channel.h"
#include "vevevadezi/vym/usbsrv/urb/control_request.h"
#include "vevevadezi/vym/usbsrv/urb/piece_pool.h"
#include "vevevadezi/vym/usbsrv/urb/urb_engine.h"
#include "vevevadezi/vym/usbsrv/usb_device_table.h"

namespace vym::usbsrv {

namespace {

int answer(UsbSrvChannel *channel, KivReplyHeader reply, uint32_t status, uint32_t error) {
  reply.status = status;
  reply.error = error;
  // A completion or answer to a transfer that cannot be written whole leaves
  // the stream unusable.
  if (!sendReply(channel, reply))
    channel->error = -1;
  return 0;
}

// Drops the OUT bytes of a refused transfer, then answers; a stream that
// cannot be resynchronised ends.
int refuse(UsbSrvChannel *channel, const KivReplyHeader &reply, const KivTransferHeader &t, uint32_t status,
           uint32_t error) {
  if (!drainBody(channel, t.outLength))
    return -1;
  return answer(channel, reply, status, error);
}

bool transfersPossible(const UsbDeviceEntry &e) {
  return e.fd.load() >= 0 && e.deviceChannel != nullptr;
}

bool isoPacketsFit(const KivTransferHeader &t, const std::vector<KivIsoPacketRequest> &packets) {
  uint64_t sum = 0;
  for (const KivIsoPacketRequest &p : packets)
    sum += p.length;
  return sum <= (t.isIn() ? t.inLength : t.outLength);
}

// Reads the OUT data into the pieces; false on a short read.
bool readOutData(UsbSrvChannel *channel, Purb *p) {
  for (int i = 0; i < p->count; ++i) {
    usbdevfs_urb *u = p->subRequest(i);
    if (u->buffer_length == 0)
      continue;
    u->buffer = takePieceBuffer(static_cast<size_t>(u->buffer_length));
    if (u->buffer == nullptr || !readBody(channel, u->buffer, u->buffer_length))
      return false;
  }
  return true;
}

// Under the row mutex: starts the request unless a bulk IN on its endpoint is
// busy. 0, or the negative errno of a failed submission.
int startPurb(UsbDeviceEntry &e, Purb *p, uint8_t type) {
  e.requests.append(p);
  if (type == KIV_TRANSFER_BULK && (p->endpoint & 0x80) != 0) {
    for (Purb *q = e.requests.next; q != &e.requests; q = q->next)
      if (q != p && q->endpoint == p->endpoint && (q->flags & Purb::Busy) != 0)
        return 0;
  }
  p->flags = Purb::Busy;
  int fd = e.fd.load();
  int pieces = (p->endpoint & 0x80) != 0 ? 1 : p->count;
  for (int i = 0; i < pieces; ++i) {
    int r = submitSubUrb(fd, p, i);
    if (r != 0)
      return r;
  }
  return 0;
}

int submitOwned(UsbSrvChannel *channel, KivReplyHeader reply, const KivRequestHeader &request,
                const KivTransferHeader &t, const std::vector<KivIsoPacketRequest> &packets) {
  UsbDeviceEntry &e = usbDeviceTable().rows[t.row];
  // Without its device channel (after a reset sweep, until the owner
  // connects again) nothing would reap the transfer.
  if (!transfersPossible(e))
    return refuse(channel, reply, t, KIV_FAILED, 19);
  if (t.type == KIV_TRANSFER_ISO && !isoPacketsFit(t, packets))
    return refuse(channel, reply, t, KIV_FAILED, 71);
  // The client's transfers hold all it may hold and the device has taken
  // nothing for a while: answered as a submission that failed for memory.
  if (clientRefusesTransfers(channel))
    return refuse(channel, reply, t, KIV_FAILED, static_cast<uint32_t>(-ENOMEM));
  Purb *p = buildPurb(e, request, t, packets.data(), static_cast<uint32_t>(packets.size()));
  if (p == nullptr) {
    fprintf(stderr, "%s Error: new purb:%p mem fault!?\n", "submitUrb", static_cast<void *>(p));
    return refuse(channel, reply, t, KIV_FAILED, 19);
  }
  chargeClient(channel, p);
  // The OUT data comes in whole before anything is submitted: a piece read
  // short is never sent to the device.
  if (!t.isIn() && !readOutData(channel, p)) {
    delete p;
    return -1;
  }
  e.muxIn();
  if (e.owner != channel || !transfersPossible(e)) {
    // The row was taken or reset while the data came in.
    e.unlock();
    delete p;
    return answer(channel, reply, KIV_FAILED, 19);
  }
  int r = startPurb(e, p, t.type);
  if (r == 0) {
    e.unlock();
    return 0;
  }
  // A failed submission is answered now, and the request ends with it.
  p->flags |= Purb::Sent;
  p->flags &= ~Purb::Busy;
  freePurbIfIdle(p);
  e.unlock();
  return answer(channel, reply, r == -ENODEV ? KIV_ABORTED : KIV_FAILED, static_cast<uint32_t>(r));
}

} // namespace

Purb *buildPurb(const UsbDeviceEntry &e, const KivRequestHeader &request, const KivTransferHeader &t,
                const KivIsoPacketRequest *packets, uint32_t packetCount) {
  Purb *p = new (std::nothrow) Purb;
  if (p == nullptr)
    return nullptr;
  p->row = t.row;
  p->tag = request.tag;
  p->word0 = request.word0;
  p->endpoint = t.endpoint;
  p->flags = Purb::Prepared;
  p->remaining = static_cast<int32_t>(t.isIn() ? t.inLength : t.outLength);
  bool split = t.type == KIV_TRANSFER_BULK && !e.videoDevice;
  p->count = split ? (p->remaining + kUrbPieceSize - 1) / kUrbPieceSize : 1;
  if (p->count < 1)
    p->count = 1;
  int iso = t.type == KIV_TRANSFER_ISO ? static_cast<int>(packetCount) : 0;
  if (!p->allocateSubRequests(p->count, iso)) {
    fprintf(stderr, "%s ERROR OUT OF MEM %d\n", "sUrb",
            static_cast<int>(sizeof(usbdevfs_urb) + iso * sizeof(usbdevfs_iso_packet_desc)));
    delete p;
    return nullptr;
  }
  int32_t left = p->remaining;
  int32_t piece = p->count > 1 ? kUrbPieceSize : p->remaining;
  for (int i = 0; i < p->count; ++i) {
    usbdevfs_urb *u = p->subRequest(i);
    u->type = t.type;
    u->endpoint = t.endpoint;
    u->usercontext = p;
    u->buffer_length = left < piece ? left : piece;
    left -= u->buffer_length;
    if (iso > 0) {
      u->flags = USBDEVFS_URB_ISO_ASAP;
      u->number_of_packets = iso;
      for (int k = 0; k < iso; ++k) {
        u->iso_frame_desc[k].length = packets[k].length;
        u->iso_frame_desc[k].status = packets[k].status;
        u->iso_frame_desc[k].actual_length = 0;
      }
    }
  }
  return p;
}

int submitSubUrb(int fd, Purb *p, int i) {
  usbdevfs_urb *u = p->subRequest(i);
  if (u == nullptr || i >= p->count)
    return -1;
  if ((u->endpoint & 0x80) != 0 && u->buffer == nullptr && u->buffer_length > 0)
    u->buffer = takePieceBuffer(static_cast<size_t>(u->buffer_length));
  int error = 0;
  if (u->buffer_length != 0 && u->buffer == nullptr)
    error = -ENOMEM;
  else if (platform::usbFs().ioctl(fd, USBDEVFS_SUBMITURB, u) == 0)
    error = 0;
  else
    error = errno != 0 ? -errno : -1;
  if (error == 0) {
    p->setInKernel(i, true);
    return 0;
  }
  p->flags |= Purb::Error;
  if (error == -ENODEV)
    p->flags |= Purb::Abort;
  p->completed++;
  u->status = error;
  return error;
}

int submitUrb(UsbSrvChannel *channel, const KivRequestHeader &request) {
  KivReplyHeader reply = kivReplyFor(request);
  uint8_t head[KivTransferHeader::kWireSize];
  KivTransferHeader t;
  if (!readBody(channel, head, sizeof head) || !decodeKivTransferHeader(head, sizeof head, &t)) {
    answer(channel, reply, KIV_FAILED, 71);
    return -1;
  }
  // Lengths and packet counts beyond the caps cannot be consumed safely.
  if (!kivTransferSizesAcceptable(request, t)) {
    answer(channel, reply, KIV_FAILED, 71);
    return -1;
  }
  std::vector<KivIsoPacketRequest> packets;
  if (t.type == KIV_TRANSFER_ISO) {
    packets.resize(request.isoPacketCount());
    for (KivIsoPacketRequest &p : packets) {
      uint8_t d[KivIsoPacketRequest::kWireSize];
      if (!readBody(channel, d, sizeof d) || !decodeKivIsoPacketRequest(d, sizeof d, &p)) {
        answer(channel, reply, KIV_FAILED, 71);
        return -1;
      }
    }
  }
  if (!rowMatchesPort(t.row, t.port))
    return refuse(channel, reply, t, KIV_FAILED, 19);
  UsbDeviceEntry &e = usbDeviceTable().rows[t.row];
  e.muxIn();
  bool owner = e.state.load() == USB_ROW_IN_USE && e.owner == channel;
  e.unlock();
  if (t.type == KIV_TRANSFER_CONTROL)
    return processCtrlReq(channel, t, reply, owner);
  if (!owner)
    return refuse(channel, reply, t, KIV_REFUSED, 12);
  if (t.type > KIV_TRANSFER_BULK)
    return refuse(channel, reply, t, KIV_OK, 0);
  return submitOwned(channel, reply, request, t, packets);
}

} // namespace vym::usbsrv
