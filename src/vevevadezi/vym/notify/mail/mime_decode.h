// Body decoders of received mails: quoted-printable lines, base64 parts and
// the stack of multipart boundaries.
#pragma once

#include <stdint.h>
#include <string>

namespace vym::notify {

// Decodes one quoted-printable line into out (appended): "=" and two
// hexadecimal digits give that byte, anything else is copied. True when the
// line ends in a soft line break ("=" at its end, trailing blanks ignored):
// the logical line then goes on with the next one.
bool decodeQuotedPrintableLine(const std::string &line, std::string &out);

// Base64 of a body part, fed line by line: characters outside the alphabet
// are skipped, each four give three bytes, and a '-' (the start of the next
// boundary) ends the part.
class Base64BodyDecoder {
public:
  // Appends the decoded bytes of line to out; false once the part has ended
  // (the line held a '-'; what came before it is decoded).
  bool addLine(const std::string &line, std::string &out);
  // Flushes a pending group of two or three characters (one or two bytes).
  void finish(std::string &out);
  bool ended() const { return ended_; }

private:
  uint32_t group_ = 0;
  int count_ = 0;
  bool ended_ = false;
};

// The multipart boundaries of a mail, innermost last; at most three levels.
class MimeBoundaries {
public:
  static constexpr int kLevels = 3;
  static constexpr size_t kMaxLength = 127;

  // Takes the boundary out of a Content-Type value ("boundary=", the value in
  // double quotes or not, 2..127 characters of '!' and '#'..'~'). False when
  // there is none, it is malformed, or all levels are in use.
  bool pushFromContentType(const std::string &value);
  // 0 the line is no boundary of the innermost level; 1 it opens a part; 2 it
  // closes the level (which is popped).
  int match(const std::string &line);
  int depth() const { return depth_; }
  const std::string &innermost() const { return levels_[depth_ > 0 ? depth_ - 1 : 0]; }
  void clear() { depth_ = 0; }

private:
  std::string levels_[kLevels];
  int depth_ = 0;
};

} // namespace vym::notify
