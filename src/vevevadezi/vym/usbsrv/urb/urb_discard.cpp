// Finding, discarding and freeing a row's transfer requests.
#include <errno.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/platform/usbfs.h"
#include "vevevadezi/vym/usbsrv/server/usb_srv_channel.h"
#include "vevevadezi/vym/usbsrv/urb/urb_engine.h"
#include "vevevadezi/vym/usbsrv/usb_device_table.h"

namespace vym::usbsrv {

Purb *findPurb(UsbDeviceEntry &e, int endpoint, uint32_t flags) {
  for (Purb *p = e.requests.next; p != &e.requests; p = p->next)
    if ((endpoint < 0 || p->endpoint == endpoint) && (p->flags & flags) != 0)
      return p;
  return nullptr;
}

Purb *findPurbByTag(UsbDeviceEntry &e, uint32_t tag) {
  for (Purb *p = e.requests.next; p != &e.requests; p = p->next)
    if (p->tag == tag && (p->flags & Purb::Sent) == 0)
      return p;
  return nullptr;
}

bool discardPurb(UsbDeviceEntry &e, Purb *p) {
  if ((p->flags & (Purb::Abort | Purb::Discarded | Purb::Sent)) != 0 ||
      p->completed + p->discarded >= p->count)
    return p->completed + p->discarded >= p->count;
  int fd = e.fd.load();
  if ((p->flags & Purb::Busy) == 0) {
    // Never submitted: nothing to take back from the kernel; it ends now.
    p->discarded = p->count - p->completed;
    p->flags |= Purb::Abort | Purb::Discarded;
    return true;
  }
  for (int i = p->completed; i < p->count; ++i) {
    if (!p->inKernel(i))
      continue;
    if (fd >= 0 && platform::usbFs().ioctl(fd, USBDEVFS_DISCARDURB, p->subRequest(i)) != 0 && errno != EINVAL)
      p->flags |= Purb::Abort;
    // A discarded piece still comes back through a reap, with -ENOENT.
  }
  p->flags |= Purb::Discarded;
  return true;
}

void discardAll(UsbDeviceEntry &e) {
  e.muxIn();
  bool aborted = false;
  for (Purb *p = e.requests.next; p != &e.requests; p = p->next)
    if ((p->flags & Purb::Discarded) == 0) {
      discardPurb(e, p);
      aborted = aborted || (p->flags & (Purb::Abort | Purb::Busy)) == Purb::Abort;
    }
  // Requests that never reached the kernel come back through no reap: the
  // owner's task sends their final completions.
  if (aborted && e.owner != nullptr)
    wakeForAborts(e.owner);
  e.unlock();
}

void wakeForAborts(UsbSrvChannel *owner) {
  if (owner->client == nullptr)
    return;
  owner->client->abortsPending = true;
  // The owner's own task looks at the flag after its current round.
  if (owner->task == nullptr || owner->task == runtime::currentTask())
    return;
  runtime::TaskMessage m = {0, kMsgUsbHandover, 0, 0};
  owner->task->postWithin(&m, 0);
}

bool freePurbIfIdle(Purb *p) {
  if (p->piecesInKernel() > 0)
    return false;
  delete p;
  return true;
}

} // namespace vym::usbsrv
