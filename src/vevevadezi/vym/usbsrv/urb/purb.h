// A client's transfer request and the row's list of them.
//
// A Purb carries one KIV transfer: the sub-request blocks handed to usbfs
// (struct usbdevfs_urb, each followed by its isochronous packet descriptors)
// with their data buffers. The requests of a row form a circular doubly linked
// list through a sentinel whose row is -1 and whose tag is 0xAFFE. Every Purb
// built, sentinels included, counts in purbPopulation while it lives.
#pragma once

#include <atomic>
#include <stddef.h>
#include <stdint.h>

struct usbdevfs_urb;

namespace vym::usbsrv {

struct Purb {
  static constexpr uint32_t Prepared = 0x1;
  static constexpr uint32_t Busy = 0x2;
  static constexpr uint32_t Discarded = 0x8;
  static constexpr uint32_t Sent = 0x10;
  static constexpr uint32_t Error = 0x10000000;
  static constexpr uint32_t Abort = 0x20000000;
  static constexpr uint32_t kSentinelTag = 0xAFFE;

  Purb();
  ~Purb();
  Purb(const Purb &) = delete;
  Purb &operator=(const Purb &) = delete;

  // Makes this a list sentinel (self-linked, row -1, tag 0xAFFE).
  void makeSentinel();
  bool listEmpty() const { return next == this; }
  // Links p before this sentinel (at the tail).
  void append(Purb *p);
  // Takes this request out of its list (self-linked afterwards).
  void unlink();

  // Allocates count zeroed blocks with room for packets isochronous packet
  // descriptors each; false when out of memory.
  bool allocateSubRequests(int count, int packets);
  // Block i, or null.
  usbdevfs_urb *subRequest(int i) const;
  // Frees the blocks and the data buffers they own.
  void freeSubRequests();
  int subRequestCount() const { return blockCount_; }
  // Bytes of the sub-request blocks.
  size_t blockBytes() const { return blockSize_ * static_cast<size_t>(blockCount_); }
  // Counts bytes against a ledger, given back when the request is destroyed.
  void chargeTo(std::atomic<int64_t> *ledger, int64_t bytes);

  // Pieces handed to usbfs and not yet reaped. The kernel writes into a
  // piece's block and buffer when it is reaped, so a request is freed only
  // when none is in the kernel (or the node's file was released).
  bool inKernel(int i) const { return i >= 0 && i < blockCount_ && live_[i] != 0; }
  void setInKernel(int i, bool on);
  int piecesInKernel() const { return liveCount_; }
  // After the node's file was closed or released: the kernel holds none.
  void forgetKernel();

  Purb *next;
  Purb *prev;
  int32_t row = 0;
  uint8_t endpoint = 0;
  uint32_t flags = 0;
  uint32_t word0 = 0;
  uint32_t tag = 0;
  int32_t remaining = 0;
  int32_t count = 0;
  int32_t completed = 0;
  int32_t discarded = 0;

private:
  uint8_t *blocks_ = nullptr;
  size_t blockSize_ = 0;
  int blockCount_ = 0;
  uint8_t *live_ = nullptr;
  int liveCount_ = 0;
  std::atomic<int64_t> *ledger_ = nullptr;
  int64_t charged_ = 0;
};

} // namespace vym::usbsrv
