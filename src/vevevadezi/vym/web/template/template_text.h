// The text of a template held in memory, read character by character with
// look-ahead and rewinding (for repeats), also when it came from a pipe. A
// file's text may be shared with other requests (the image's files are held
// once for all); it is never changed here.
#pragma once

#include <memory>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <utility>

namespace vym::web {

class TemplateText {
public:
  // Longest template read from a stream; the rest is left unread.
  static constexpr size_t kMaxSize = 4 * 1024 * 1024;

  TemplateText() : TemplateText(std::string()) {}
  explicit TemplateText(std::string text) : held_(std::make_shared<const std::string>(std::move(text))) {}
  explicit TemplateText(std::shared_ptr<const std::string> text)
      : held_(text != nullptr ? std::move(text) : std::make_shared<const std::string>()) {}

  // Reads the stream to its end (at most kMaxSize bytes).
  static std::string readAll(FILE *stream);

  // The next character (0-255), -1 at the end.
  int get() { return pos_ < held_->size() ? static_cast<unsigned char>((*held_)[pos_++]) : -1; }
  // True when the next characters equal s; nothing is consumed. Compared
  // byte by byte: most calls differ at the first one.
  bool peekMatch(const char *s) const {
    const std::string &text = *held_;
    for (size_t i = 0; s[i] != '\0'; ++i) {
      if (pos_ + i >= text.size() || text[pos_ + i] != s[i]) {
        return false;
      }
    }
    return true;
  }
  size_t position() const { return pos_; }
  // The text from the position on, and moving the position past n of it.
  const char *rest(size_t *length) const {
    *length = held_->size() - pos_;
    return held_->data() + pos_;
  }
  void advance(size_t n) { pos_ = n < held_->size() - pos_ ? pos_ + n : held_->size(); }
  void rewind(size_t position) { pos_ = position < held_->size() ? position : held_->size(); }

private:
  std::shared_ptr<const std::string> held_;
  size_t pos_ = 0;
};

} // namespace vym::web
