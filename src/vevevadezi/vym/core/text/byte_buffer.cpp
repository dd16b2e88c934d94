/*
 * ByteBuffer either owns a malloc'd block (owned 1) or views caller memory (owned 0). base is the
 * block start, data the content start, length the content size and capacity the block size.
 * release frees only owned memory and detach then clears every field. reserve reuses an owned
 * block that is large enough, appendf writes formatted text after the content, and assign copies
 * another buffer's content into a fresh owned block.
 */
#include "vevevadezi/vym/core/text/byte_buffer.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vevevadezi/vym/core/runtime/task.h"

namespace vym::text {

void ByteBuffer::setView(void *p, int size) {
  release();
  base = data = static_cast<uint8_t *>(p);
  // A negative size gives an empty view. Otherwise the whole block counts as content (length
  // equals capacity).
  capacity = length = size < 0 ? 0 : size;
  owned = 0;
}

void ByteBuffer::detach() {
  base = data = nullptr;
  capacity = owned = length = 0;
}

void ByteBuffer::rewind() {
  data = base;
  length = 0;
}

void ByteBuffer::release() {
  if (owned && base != nullptr)
    free(base);
  detach();
}

int ByteBuffer::reserve(int n) {
  // Reusing the block keeps its memory but discards the content through rewind.
  if (owned && base != nullptr && capacity >= n && n >= 0) {
    rewind();
    return 1;
  }
  // The old block is released before n is checked, so a failed reserve leaves the buffer detached
  // and empty.
  release();
  if (n < 0)
    return 0;
  // A block of at least one byte, so that an empty buffer still owns memory.
  uint8_t *block = static_cast<uint8_t *>(malloc(n > 0 ? static_cast<size_t>(n) : 1));
  if (block == nullptr) {
    printf("FATAL ERROR MEM FAULT size:%d %s !!\n", n, runtime::currentTaskName());
    return 0;
  }
  base = data = block;
  capacity = n;
  owned = 1;
  length = 0;
  return 1;
}

int ByteBuffer::appendf(const char *format, ...) {
  // The room runs to the end of the block, also when the content does not
  // start at its beginning.
  long room = 0;
  char *at = nullptr;
  if (base != nullptr && data != nullptr) {
    at = reinterpret_cast<char *>(data + length);
    room = static_cast<long>((base + capacity) - (data + length));
    if (room < 0)
      room = 0;
  }
  va_list args;
  va_start(args, format);
  // With no room, vsnprintf only measures. The result is the full length the text needs, while
  // length grows by at most room.
  int result = vsnprintf(room > 0 ? at : nullptr, static_cast<size_t>(room), format, args);
  va_end(args);
  if (result > 0)
    length += static_cast<int32_t>(result < room ? result : room);
  return result;
}

int ByteBuffer::assign(const ByteBuffer &src) {
  // Returns early on self-assignment, since release would otherwise free the source.
  if (&src == this)
    return 1;
  release();
  // reserve(0) still allocates one byte, so a copy of an empty buffer owns memory.
  if (!reserve(src.length))
    return 0;
  if (src.length > 0 && src.data != nullptr)
    memcpy(data, src.data, static_cast<size_t>(src.length));
  length = src.length;
  return 1;
}

} // namespace vym::text
