// Progress and error codes of the mail client, their texts, and the counters
// the email settings page shows.
#pragma once

#include <atomic>
#include <stdint.h>
#include <string>

namespace vym::notify {

// Codes of the progress and last-error words (both directions).
enum MailStatus : int {
  kMailNoError = 0,
  kMailInitialized = 1,
  kMailDnsDone = 2,
  kMailConnected = 3,
  kMailServerContacted = 4,
  kMailLoginDone = 5,
  kMailWorking = 6,
  kMailClosed = 7,
  kMailApopFailed = 8,
  kMailApopStampFailed = 9,
  kMailConnectFailed = 10,
  kMailDataFailed = 11,
  kMailDeleFailed = 12,
  kMailDnsFailed = 13,
  kMailListFailed = 14,
  kMailLoginFailed = 15,
  kMailMemoryFault = 16,
  kMailFromFailed = 17,
  kMailAuthFailed = 18,
  kMailPopFailed = 19,
  kMailPasswordFailed = 20,
  kMailRcptFailed = 21,
  kMailRetrFailed = 22,
  kMailScanFailed = 23,
  kMailSendFailed = 24,
  kMailStatFailed = 25,
  kMailScanStatFailed = 26,
  kMailUserFailed = 27,
};

// The text of a code; "unknown" for any other value.
const char *mailStatusText(int code);

// Process-wide statistics, written by the Notify task and read by the web
// server's threads (each word on its own, hence atomics).
struct MailStatistics {
  std::atomic<int> pop3Status{kMailInitialized};
  std::atomic<int> smtpStatus{kMailInitialized};
  std::atomic<int> pop3LastError{kMailNoError};
  std::atomic<int> smtpLastError{kMailNoError};
  std::atomic<uint32_t> mailsRead{0};
  std::atomic<uint32_t> mailsRejected{0};
  std::atomic<uint32_t> mailsSent{0};

  // Progress only rises.
  static void raise(std::atomic<int> &status, int step);
  // The TLS descriptions of the last POP3 and SMTP connections.
  std::string pop3TlsText() const;
  std::string smtpTlsText() const;
  void setPop3TlsText(const char *text);
  void setSmtpTlsText(const char *text);
  // The Notify task ended: progress 6 or lower becomes 7.
  void markClosed();
  // Back to the initial values (tests).
  void reset();
};

MailStatistics &mailStatistics();

} // namespace vym::notify
