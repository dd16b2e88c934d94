// ByteBuffer: the growable byte block that reads fill and formatters append to.
//
// The content is `length` bytes at `data`, inside the block of `capacity` bytes
// at `base`. An owned block was allocated by the buffer and is freed by it; a
// view (owned 0) lends foreign memory and is never freed. The destructor
// releases an owned block.
#pragma once

#include <stdint.h>

namespace vym::text {

class ByteBuffer {
public:
  ByteBuffer() = default;
  ~ByteBuffer() { release(); }
  ByteBuffer(const ByteBuffer &) = delete;
  ByteBuffer &operator=(const ByteBuffer &) = delete;

  // A view of foreign memory: `size` bytes at p, all of them content.
  void setView(void *p, int size);

  // All fields zero without freeing anything (the block now belongs elsewhere).
  void detach();
  // data = base, length 0; the block is kept.
  void rewind();
  // Frees an owned block; then all fields zero.
  void release();
  // Keeps an owned block of at least n bytes (rewound); otherwise allocates a
  // new one of n bytes (a smaller owned block is freed first, a view is not).
  // On an allocation failure prints "FATAL ERROR MEM FAULT size:%d %s !!" and
  // returns 0.
  int reserve(int n);
  // Formats behind the content into the rest of the block. A positive result
  // adds the smaller of it and the room to `length`: a text that did not fit
  // counts up to the end of the block, whose last byte is its NUL. Returns the
  // formatter's result.
  int appendf(const char *format, ...) __attribute__((format(printf, 2, 3)));
  // A copy of src's content into a block of this buffer; 1, or 0 when the
  // block cannot be had. Assigning a buffer to itself changes nothing.
  int assign(const ByteBuffer &src);

  uint8_t *base = nullptr;
  int32_t capacity = 0;
  int32_t owned = 0;
  uint8_t *data = nullptr;
  int32_t length = 0;
};

} // namespace vym::text
