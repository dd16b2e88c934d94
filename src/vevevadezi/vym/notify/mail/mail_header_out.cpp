/*
 * Builds the Subject and Message-ID of outgoing mails. Non-ASCII subjects are cut into UTF-8
 * chunks of at most 45 bytes, each becoming one base64 encoded word, with later words on folded
 * lines.
 */
#include "vevevadezi/vym/notify/mail/mail_header_out.h"

#include <atomic>
#include <stdint.h>

#include "vevevadezi/vym/core/runtime/local_time.h"
#include "vevevadezi/vym/core/text/base64.h"
#include "vevevadezi/vym/core/text/random_text.h"

namespace vym::notify {

namespace {
// 45 bytes make 60 base64 characters: with "=?UTF-8?B?" and "?=" a word
// stays within the 75 characters an encoded word may have.
constexpr size_t kWordBytes = 45;

bool isAscii(const std::string &text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80)
      return false;
  return true;
}

// The 96-byte buffer holds the 60 characters of a full 45-byte chunk; a negative encoder result
// gives an empty word.
std::string encodedWord(const std::string &bytes) {
  char out[96];
  int n = text::base64Encode(reinterpret_cast<const uint8_t *>(bytes.data()),
                             static_cast<unsigned>(bytes.size()), out, sizeof out, 0);
  return "=?UTF-8?B?" + std::string(out, static_cast<size_t>(n > 0 ? n : 0)) + "?=";
}
} // namespace

std::string encodedSubject(const std::string &subject) {
  if (isAscii(subject))
    return subject;
  std::string out;
  size_t at = 0;
  while (at < subject.size()) {
    // Example: 100 bytes of three-byte characters cut at 45 and 90, both lead bytes, giving words
    // of 45, 45 and 10 bytes; the end > at + 1 guard keeps every word at least one byte long, so
    // the loop always advances.
    size_t end = at + kWordBytes < subject.size() ? at + kWordBytes : subject.size();
    // A word ends before a continuation byte, never inside a character.
    while (end < subject.size() && end > at + 1 && (static_cast<unsigned char>(subject[end]) & 0xc0) == 0x80)
      --end;
    out += (out.empty() ? "" : "\r\n ") + encodedWord(subject.substr(at, end - at));
    at = end;
  }
  return out;
}

std::string newMessageId(const std::string &domain) {
  // The counter separates IDs made in the same second; a failed random draw leaves "0" as the
  // tail.
  static std::atomic<uint32_t> counter{0};
  char random[12];
  std::string tail = text::randomAlnum(random, sizeof random) ? std::string(random, sizeof random) : "0";
  return "<" + std::to_string(runtime::wallClockSeconds()) + "." + std::to_string(++counter) + "." + tail +
         "@" + domain + ">";
}

} // namespace vym::notify
