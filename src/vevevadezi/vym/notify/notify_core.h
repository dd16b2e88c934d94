// The Notify task's work without its thread: the event ring, the trap pass,
// which notification is active, batched notification mails and the status
// schedule. The task (notify_task.h) drives it from its loop and its message
// handler; tests drive it directly.
#pragma once

#include <functional>
#include <stdint.h>
#include <vector>

#include "vevevadezi/vym/notify/event_ring.h"
#include "vevevadezi/vym/notify/mail/mail_client.h"
#include "vevevadezi/vym/notify/report/mail_identity.h"

namespace vym::notify {

class NotifyCore : public MailClient {
public:
  explicit NotifyCore(bool trapsEnabled);
  // Unpublishes the ring first, so no producer reaches it afterwards.
  ~NotifyCore() override;

  // Sends the traps of the pending, allowed slots (or the restart trap for
  // kEventRestart). 1 done, 0 traps off.
  int sendTraps(uint32_t bits);
  // Reads which notification is on and publishes or withdraws the ring; the
  // first time anything is on, the restart trap and the restart mail go out.
  // True when mail or POP3 is active.
  bool evaluateSettings();
  // One mail for every slot still to be mailed. The slots are copied and
  // their bits cleared under the ring lock, so events queued while the mail
  // is being delivered stay pending for the next one.
  void sendPendingMail();
  // Builds and delivers a mail of these events (1), 0 when no group or no
  // recipient applies.
  int sendMail(uint32_t bits, const std::vector<NotifyEvent> &events);
  // After a configuration change: the server names and the status schedule
  // are read again at their next use, and which notification is on now
  // (evaluateSettings, whose result it returns).
  bool configurationChanged();
  // The periodic status check (about every 6 minutes while mail is active).
  void checkStatusSchedule();

  // The command of a received mail (commands/mail_commands.cpp).
  int processMail(const Pop3Entry &entry) override;

  // Waits before the traps of link events (the link settles); the task waits
  // serving its messages, tests do not wait.
  std::function<void(int64_t ticks)> linkSettleWait;

  bool trapsEnabled;
  bool mailActive = false;
  bool pop3Active = false;
  bool restartAnnounced = false;
  bool reloadSchedule = true;
  // Status schedule: first minute, hour, day (0 Sunday .. 6, 7 every day).
  int scheduleMinute = 0;
  int scheduleHour = 0;
  int scheduleDay = 7;

  EventRing ring;

private:
  // Whether the command mail came from mailto_1 or mailto_2.
  bool fromConfiguredRecipient() const;
  // Delivers text to the command mail's sender, Subject "Re: <its Subject>".
  int reply(const std::string &text);
  int setParametersFromMail(const Pop3Entry &entry);
  int updateFromMail(const Pop3Entry &entry, const MailIdentity &id);
  std::vector<NotifyEvent> takeTrapSlots(uint32_t allowed);
  void sendTrapsOnce(uint32_t allowed);
  bool trapPassRunning_ = false;
  int lastStatusDay_ = -1; // the day the last status mail went out
  bool trapPassAgain_ = false;
};

} // namespace vym::notify
