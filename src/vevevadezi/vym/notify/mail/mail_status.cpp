/*
 * Holds the mail client's shared status: a text per MailStatus code, progress words that only move
 * forward, counters, and two TLS descriptions under one mutex. The Notify task writes through
 * raise, markClosed and the setters; other threads read the atomics and copy the TLS strings under
 * the lock.
 */
#include "vevevadezi/vym/notify/mail/mail_status.h"

#include <mutex>

namespace vym::notify {

namespace {

// Entry n is the text of MailStatus code n, 0 through 27, so the enum and this table must keep the
// same order.
const char *const kTexts[] = {"No error",
                              "Initialized",
                              "DNS done",
                              "TCP connect done",
                              "Server contacted",
                              "Login done",
                              "Working",
                              "TCP connection closed",
                              "APOP login failed",
                              "APOP build MD5 xsum failed",
                              "TCP connect failed",
                              "Send email DATA command failed",
                              "DEL command failed",
                              "DNS request failed",
                              "LIST command failed",
                              "Login failed",
                              "Memory fault",
                              "Send FROM failed",
                              "SMTP Authentication failed",
                              "Pop emails failed",
                              "Password failed",
                              "RCPT command failed",
                              "RETR command failed",
                              "Scan email failed",
                              "Send email failed",
                              "Get STAT failed",
                              "Scan STAT failed",
                              "USER command failed"};

// The TLS texts are short strings read by other threads: one small lock.
std::mutex tlsTextLock;
std::string pop3Tls;
std::string smtpTls;

// Texts are cut to 139 characters, the room of the 140-byte buffer MailSession::tlsText fills.
constexpr size_t kTlsTextSize = 140;

} // namespace

const char *mailStatusText(int code) {
  // The bound comes from the array itself, so it follows added texts; negative codes are turned
  // away too.
  if (code < 0 || code >= static_cast<int>(sizeof(kTexts) / sizeof(kTexts[0])))
    return "unknown";
  return kTexts[code];
}

void MailStatistics::raise(std::atomic<int> &status, int step) {
  int now = status.load();
  // On failure compare_exchange_weak reloads now, so the loop ends once the stored value is at
  // least step or the store succeeded; a higher value set meanwhile is never lowered.
  while (now < step && !status.compare_exchange_weak(now, step)) {
  }
}

std::string MailStatistics::pop3TlsText() const {
  std::lock_guard<std::mutex> hold(tlsTextLock);
  return pop3Tls;
}

std::string MailStatistics::smtpTlsText() const {
  std::lock_guard<std::mutex> hold(tlsTextLock);
  return smtpTls;
}

void MailStatistics::setPop3TlsText(const char *text) {
  std::lock_guard<std::mutex> hold(tlsTextLock);
  pop3Tls = std::string(text).substr(0, kTlsTextSize - 1);
}

void MailStatistics::setSmtpTlsText(const char *text) {
  std::lock_guard<std::mutex> hold(tlsTextLock);
  smtpTls = std::string(text).substr(0, kTlsTextSize - 1);
}

void MailStatistics::markClosed() {
  for (std::atomic<int> *s : {&pop3Status, &smtpStatus}) {
    int now = s->load();
    // Only values up to kMailWorking become kMailClosed; anything above stays as it is.
    while (now <= kMailWorking && !s->compare_exchange_weak(now, kMailClosed)) {
    }
  }
}

void MailStatistics::reset() {
  pop3Status = kMailInitialized;
  smtpStatus = kMailInitialized;
  pop3LastError = kMailNoError;
  smtpLastError = kMailNoError;
  mailsRead = 0;
  mailsRejected = 0;
  mailsSent = 0;
  setPop3TlsText("");
  setSmtpTlsText("");
}

MailStatistics &mailStatistics() {
  // A function-local static is built once on first use, and that start is thread-safe under C++11.
  static MailStatistics stats;
  return stats;
}

} // namespace vym::notify
