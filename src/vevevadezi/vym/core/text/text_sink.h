// Where a text writer puts its output: a page stream's pipe, a file
// descriptor, or a string in tests. Writers that produce long listings (the
// USB device table of "/info/usb") write through it piece by piece, so they
// know nothing of the stream that carries the text.
#pragma once

#include <stddef.h>
#include <string>

namespace vym::text {

class TextSink {
public:
  virtual ~TextSink() = default;
  // Writes all length bytes; false when the receiver is gone (later writes
  // may be dropped).
  virtual bool write(const char *data, size_t length) = 0;
  // Formats and writes one piece of any length; false as write.
  bool printf(const char *format, ...) __attribute__((format(printf, 2, 3)));
  bool put(const std::string &text) { return write(text.data(), text.size()); }
};

// Writes to a descriptor (a pipe or a file), retrying after signals and short
// writes; a blocking descriptor waits for room.
class FdTextSink : public TextSink {
public:
  explicit FdTextSink(int fd) : fd_(fd) {}
  bool write(const char *data, size_t length) override;

private:
  int fd_;
};

// Collects the text in memory.
class StringTextSink : public TextSink {
public:
  bool write(const char *data, size_t length) override {
    text.append(data, length);
    return true;
  }
  std::string text;
};

} // namespace vym::text
