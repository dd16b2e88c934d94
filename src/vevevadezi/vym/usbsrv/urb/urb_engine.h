// The URB engine's pieces shared by its files: building, submitting,
// discarding and completing a client's transfer requests (Purb) on the
// usbfs node of a row.
//
// Locking: every change to a row's request list and to the fields of its
// requests, and every walk of them, is made under the row mutex; usbfs
// submissions and discards too. Only the owner's task frees a request, and only
// once none of its pieces is in the kernel (the kernel writes into a piece's
// block and buffer when it is reaped) or the node's file is gone.
#pragma once

#include <stdint.h>

#include "vevevadezi/vym/usbsrv/kiv/kiv_bodies.h"
#include "vevevadezi/vym/usbsrv/kiv/kiv_protocol.h"
#include "vevevadezi/vym/usbsrv/urb/purb.h"

namespace vym::usbsrv {

class UsbDeviceEntry;
class UsbSrvChannel;
struct UsbClient;

// Bulk transfers go to the kernel in pieces of this size.
constexpr int32_t kUrbPieceSize = 65536;

// A new request for a transfer (not linked, Prepared); null without memory.
Purb *buildPurb(const UsbDeviceEntry &e, const KivRequestHeader &request, const KivTransferHeader &t,
                const KivIsoPacketRequest *packets, uint32_t packetCount);
// Submits piece i on fd. 0, or the negative errno (the request then carries
// Error, and Abort for ENODEV).
int submitSubUrb(int fd, Purb *p, int i);

// Under the row mutex: the first request on the endpoint (-1: any) with any of
// the flags, and the request with a tag.
Purb *findPurb(UsbDeviceEntry &e, int endpoint, uint32_t flags);
Purb *findPurbByTag(UsbDeviceEntry &e, uint32_t tag);
// Under the row mutex: discards the pieces of a request that are in the
// kernel (DISCARDURB; they are reaped with -ENOENT) and marks it Discarded. A
// request that was never submitted is marked Abort. True when all pieces are
// accounted for.
bool discardPurb(UsbDeviceEntry &e, Purb *p);
// Discards every request of the row; the owner is woken for those that end
// without a reap.
void discardAll(UsbDeviceEntry &e);
// Under the row mutex (which keeps the owner's task alive): the owner's task
// sends the final completions of its aborted requests after its current round.
void wakeForAborts(UsbSrvChannel *owner);

// Owner thread: sends the completion of piece k (one gathered write).
void sendUrbCompletion(UsbSrvChannel *owner, UsbDeviceEntry &e, Purb *p, int k);
// Owner thread: the final completion of a request taken from its row by a
// hand-over (status 2, error 32 unless a piece failed), so that it ends once.
void sendHandedOverCompletion(UsbSrvChannel *owner, Purb *p);
// Owner thread: the final completion of requests that carry Abort and have
// nothing left in the kernel (aborted by another thread), for every row the
// client holds.
void flushAbortedRequests(UsbClient *client);
// Under the row mutex: unlinks and frees a request that has nothing in the
// kernel; true when it was freed.
bool freePurbIfIdle(Purb *p);

} // namespace vym::usbsrv
