// The text of a template held in memory, read character by character with
// look-ahead and rewinding (for repeats), also when it came from a pipe.
#pragma once

#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <string>

namespace vym::web {

class TemplateText {
public:
  // Longest template read from a stream; the rest is left unread.
  static constexpr size_t kMaxSize = 4 * 1024 * 1024;

  TemplateText() = default;
  explicit TemplateText(std::string text) : text_(std::move(text)) {}

  // Reads the stream to its end (at most kMaxSize bytes).
  static std::string readAll(FILE *stream);

  // The next character (0-255), -1 at the end.
  int get() { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_++]) : -1; }
  // True when the next characters equal s; nothing is consumed.
  bool peekMatch(const char *s) const { return text_.compare(pos_, strlen(s), s) == 0; }
  size_t position() const { return pos_; }
  void rewind(size_t position) { pos_ = position < text_.size() ? position : text_.size(); }

private:
  std::string text_;
  size_t pos_ = 0;
};

} // namespace vym::web
