// The line layer shared by the SMTP and POP3 sessions: one buffer per
// session that both the command replies and the multi-line data read from, so
// that lines arriving in the same segment as a reply are never lost.
#pragma once

#include <string>

namespace vym::notify {

// Longest line handed out; a longer line comes in pieces of this size.
constexpr size_t kMailLineMax = 255;

class MailLineBuffer {
public:
  // Appends received bytes.
  void feed(const char *data, size_t len) { pending_.append(data, len); }
  // Takes the next complete line into line (without its CRLF or bare LF; a CR
  // before the LF is dropped). A run of kMailLineMax bytes without a line end
  // is handed out as a line of its own. False when no line is complete yet.
  bool nextLine(std::string &line);
  // True when the line nextLine gave last is not the start of a line but the
  // continuation of a longer one: only a line start can be a reply code, the
  // end of a POP3 response or a stuffed line.
  bool lastWasContinuation() const { return lastContinues_; }
  // Bytes waiting that do not make a line yet.
  size_t pendingBytes() const { return pending_.size(); }
  // Forgets everything buffered (a new connection).
  void clear() {
    pending_.clear();
    lastContinues_ = false;
    nextContinues_ = false;
  }

private:
  std::string pending_;
  bool lastContinues_ = false;
  bool nextContinues_ = false;
};

// The code of an SMTP reply line: its three leading digits when they are not
// followed by '-' (the last line of a reply), else -1 (a line of a multi-line
// reply, or no reply line at all).
int smtpFinalReplyCode(const std::string &line);

// The DATA stream of a mail body: every line end becomes CRLF (bare CR and
// bare LF included), a line starting with '.' gets a second '.', and the text
// ends with CRLF. The end-of-data line is not added.
std::string smtpDataStuffed(const std::string &body);

// One line of a POP3 multi-line response: false for the terminating "."
// line; otherwise true, with one leading '.' of a stuffed line removed.
bool pop3DataLine(std::string &line);

// Replaces CR, LF and other control characters (and DEL) with '?': texts from
// outside (USB strings, client names, card labels) that end up in mails.
std::string mailSafeText(const char *text, size_t maxLen);

} // namespace vym::notify
