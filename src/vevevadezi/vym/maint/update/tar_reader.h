// The byte source of the tar unpacker: `length` bytes of a descriptor, read
// in pieces of one work buffer's size, with the share read so far as a
// percentage. Internal to the unpacker.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace vym::maint {

class TarReader {
public:
  TarReader(int fd, uint64_t length, uint8_t *buffer, size_t size, int *percent)
      : fd(fd), left(length), length(length), buffer(buffer), size(size), percent(percent) {}

  // Up to `want` bytes that are ready in the buffer (*n of them at *data),
  // reading the next piece when none are. False at the end or on an error;
  // bytes asked for past the end make the stream failed.
  bool next(uint64_t want, const uint8_t **data, size_t *n);
  // Exactly n bytes into out; false when the stream ends before.
  bool readExact(uint8_t *out, size_t n);
  // Drops n bytes; false when the stream ends before.
  bool skip(uint64_t n);

  // A read failed, the descriptor ended before the length, or bytes were
  // asked for past the end (an archive cut short).
  bool failed() const { return error; }

private:
  bool fill();

  int fd;
  uint64_t left; // bytes of the stream not yet read from fd
  uint64_t length;
  uint8_t *buffer;
  size_t size;
  int *percent;
  size_t pos = 0;
  size_t have = 0;
  bool error = false;
};

} // namespace vym::maint
