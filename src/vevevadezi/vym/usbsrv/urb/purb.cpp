/*
 * Implements Purb's intrusive list, its sub-request blocks with their in-kernel marks, and byte
 * charging against a caller's ledger; construction and destruction keep purbPopulation in step.
 */
#include "vevevadezi/vym/usbsrv/urb/purb.h"

#include <linux/usbdevice_fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>

#include "vevevadezi/vym/usbsrv/urb/piece_pool.h"
#include "vevevadezi/vym/usbsrv/usb_device_table.h"

namespace vym::usbsrv {

std::atomic<int32_t> purbPopulation{0};

Purb::Purb() : next(this), prev(this) {
  purbPopulation.fetch_add(1, std::memory_order_relaxed);
}

Purb::~Purb() {
  unlink();
  freeSubRequests();
  if (ledger_ != nullptr)
    ledger_->fetch_sub(charged_);
  purbPopulation.fetch_sub(1, std::memory_order_relaxed);
}

// Replaces any earlier charge: the old amount leaves the old ledger before the new amount is
// added, so no ledger counts one request twice.
void Purb::chargeTo(std::atomic<int64_t> *ledger, int64_t bytes) {
  if (ledger_ != nullptr)
    ledger_->fetch_sub(charged_);
  ledger_ = ledger;
  charged_ = bytes;
  if (ledger_ != nullptr)
    ledger_->fetch_add(charged_);
}

void Purb::makeSentinel() {
  next = prev = this;
  row = -1;
  tag = kSentinelTag;
}

// Unlinking first lets p move straight from another list, and linking before the sentinel puts it
// at the tail.
void Purb::append(Purb *p) {
  p->unlink();
  p->prev = prev;
  p->next = this;
  prev->next = p;
  prev = p;
}

void Purb::unlink() {
  prev->next = next;
  next->prev = prev;
  next = prev = this;
}

bool Purb::allocateSubRequests(int n, int packets) {
  freeSubRequests();
  if (n <= 0 || packets < 0)
    return false;
  blockSize_ = sizeof(usbdevfs_urb) + static_cast<size_t>(packets) * sizeof(usbdevfs_iso_packet_desc);
  // Keep every block aligned for the pointers it holds.
  blockSize_ = (blockSize_ + alignof(usbdevfs_urb) - 1) / alignof(usbdevfs_urb) * alignof(usbdevfs_urb);
  blocks_ = static_cast<uint8_t *>(calloc(static_cast<size_t>(n), blockSize_));
  live_ = static_cast<uint8_t *>(calloc(static_cast<size_t>(n), 1));
  if (blocks_ == nullptr || live_ == nullptr) {
    free(blocks_);
    free(live_);
    blocks_ = live_ = nullptr;
    return false;
  }
  blockCount_ = n;
  return true;
}

usbdevfs_urb *Purb::subRequest(int i) const {
  if (blocks_ == nullptr || i < 0 || i >= blockCount_)
    return nullptr;
  return reinterpret_cast<usbdevfs_urb *>(blocks_ + static_cast<size_t>(i) * blockSize_);
}

// Blocks come zeroed from calloc, so a block without a buffer gives back null, which
// givePieceBuffer ignores; buffer_length decides whether a buffer returns to the pool.
void Purb::freeSubRequests() {
  for (int i = 0; i < blockCount_; ++i)
    givePieceBuffer(subRequest(i)->buffer, static_cast<size_t>(subRequest(i)->buffer_length));
  free(blocks_);
  free(live_);
  blocks_ = nullptr;
  live_ = nullptr;
  liveCount_ = 0;
  blockSize_ = 0;
  blockCount_ = 0;
}

void Purb::setInKernel(int i, bool on) {
  // Out-of-range or unchanged marks are ignored, so liveCount_ stays equal to the number of set
  // marks.
  if (i < 0 || i >= blockCount_ || (live_[i] != 0) == on)
    return;
  live_[i] = on ? 1 : 0;
  liveCount_ += on ? 1 : -1;
}

void Purb::forgetKernel() {
  for (int i = 0; i < blockCount_; ++i)
    live_[i] = 0;
  liveCount_ = 0;
}

} // namespace vym::usbsrv
