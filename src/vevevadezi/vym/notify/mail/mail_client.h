// MailClient: the mail side of the Notify task. Sends mails over SMTP
// (STARTTLS and AUTH LOGIN as configured) and reads the mailbox over POP3
// (USER/PASS or APOP, optionally TLS), handing every waiting mail to
// processMail and deleting it. Runs in the Notify task's thread only.
#pragma once

#include <deque>
#include <stdint.h>
#include <string>
#include <vector>

#include "vevevadezi/vym/notify/mail/mail_header.h"
#include "vevevadezi/vym/notify/mail/mail_session.h"

namespace vym::notify {

// One mail of the POP3 LIST.
struct Pop3Entry {
  int number = 0;
  int size = 0;
};

// Parameter action bits the mail commands leave for the Notify task.
constexpr uint32_t kActionRestart = 0x02;
constexpr uint32_t kActionReboot = 0x04;
// An update image is being written and the device restarts afterwards.
constexpr uint32_t kActionUpdateStarted = 0x100;
// Either ends the mailbox pass after the current mail (it is still deleted,
// and QUIT makes the server keep the deletions before the device restarts).
constexpr uint32_t kActionsEndingPass = kActionReboot | kActionUpdateStarted;

class MailClient {
public:
  MailClient() : pop3_(false), smtp_(true) {}
  virtual ~MailClient() = default;

  // A received mail, its header read (header()); the default ignores it.
  virtual int processMail(const Pop3Entry &entry);

  // Sends one plain-text mail to the recipients (at most 16 are named in the
  // To: line; every one gets an RCPT). 1 delivered, 0 failed.
  int deliver(const std::vector<std::string> &recipients, const std::string &subject,
              const std::string &body);
  // Reads and empties the mailbox when `pop3` is on; 1 when every mail was
  // processed and deleted.
  int pollMailbox();
  // The Notify task ends.
  void shutdown();
  // Both server addresses are resolved again at their next session (after a
  // configuration change: the names may have changed).
  void forgetServers();

  // The header of the mail being processed and its boundaries.
  const ReceivedHeader &header() const { return header_; }
  MimeBoundaries &boundaries() { return boundaries_; }
  // The body of the mail being processed (RETR), its lines without the
  // header, dot-stuffing undone; false when it could not be read.
  bool retrieveBody(const Pop3Entry &entry, std::vector<std::string> &lines);

  uint32_t pendingActions = 0;
  // Session limits (tests shorten them).
  MailTimeouts &pop3Timeouts() { return pop3_.timeouts; }
  MailTimeouts &smtpTimeouts() { return smtp_.timeouts; }

private:
  bool openSmtp();
  void authenticate();
  bool sendEnvelope(const std::vector<std::string> &recipients, const std::string &local,
                    const std::string &domain);
  std::string headerBlock(const std::vector<std::string> &recipients, const std::string &subject,
                          const std::string &local, const std::string &domain);
  bool openPop3();
  bool popLogin(const std::string &greeting);
  bool readList();
  bool readHeader(const Pop3Entry &entry);
  // Sends TOP or RETR and reads its lines; false (statistics set, session
  // dropped when the lines never ended) on failure.
  bool fetchLines(const std::string &command, const Pop3Entry &entry, std::vector<std::string> &lines);
  // Reads a multi-line response up to its "." line; at most maxBytes are kept
  // (the rest is read and dropped). False when the end never came.
  bool readData(std::vector<std::string> &lines, size_t maxBytes);

  MailSession pop3_;
  MailSession smtp_;
  std::deque<Pop3Entry> list_;
  ReceivedHeader header_;
  MimeBoundaries boundaries_;
};

// The envelope sender split at '@' (local part, domain); without '@' the
// domain is `smtp_srv`, else `pop3_srv`, else the device's IPv4 address.
void mailSender(std::string &local, std::string &domain);

} // namespace vym::notify
