// Data buffers of transfer pieces, kept for the next piece instead of going
// back to the allocator.
//
// Bulk transfers move in 64 KiB pieces; allocating and freeing one per piece
// lets the allocator hand the memory back to the system and fault it in again
// for the next piece. Full-size pieces are kept in a small bounded pool shared
// by every client task; other sizes come from and go to the allocator.
#pragma once

#include <stddef.h>

namespace vym::usbsrv {

// Most full-size piece buffers kept while idle (4 MiB).
constexpr int kPiecePoolLimit = 64;

// A buffer of size bytes (contents undefined), or null without memory.
void *takePieceBuffer(size_t size);
// Gives back a buffer taken with the same size; null is ignored.
void givePieceBuffer(void *buffer, size_t size);
// Buffers kept in the pool now.
int pieceBuffersKept();

} // namespace vym::usbsrv
