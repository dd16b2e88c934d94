/*
 * Recycles full-size piece buffers through a stack guarded by one mutex and shared by every client
 * task: takePieceBuffer pops a kept buffer, givePieceBuffer pushes one back, and any other size
 * goes straight to malloc and free.
 */
#include "vevevadezi/vym/usbsrv/urb/piece_pool.h"

#include <mutex>
#include <stdlib.h>

#include "vevevadezi/vym/usbsrv/urb/urb_engine.h"

namespace vym::usbsrv {

namespace {

std::mutex poolLock;
void *kept[kPiecePoolLimit];
int keptCount = 0;

} // namespace

void *takePieceBuffer(size_t size) {
  if (size == static_cast<size_t>(kUrbPieceSize)) {
    std::lock_guard<std::mutex> guard(poolLock);
    if (keptCount > 0)
      return kept[--keptCount];
  }
  return malloc(size);
}

void givePieceBuffer(void *buffer, size_t size) {
  if (buffer == nullptr)
    return;
  if (size == static_cast<size_t>(kUrbPieceSize)) {
    std::lock_guard<std::mutex> guard(poolLock);
    // Once the pool is full, the surplus buffer is freed.
    if (keptCount < kPiecePoolLimit) {
      kept[keptCount++] = buffer;
      return;
    }
  }
  free(buffer);
}

int pieceBuffersKept() {
  std::lock_guard<std::mutex> guard(poolLock);
  return keptCount;
}

} // namespace vym::usbsrv
