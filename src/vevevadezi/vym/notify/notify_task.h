// The task "Notify": turns device events into SNMP traps at once and into
// notification mails in batches, sends the restart and periodic status
// mails, and polls the POP3 mailbox.
//
// Traps go out from the message handler (also while the task waits inside a
// mail session), mails from the main loop, so the events of one 30-second
// wait go out in one mail.
#pragma once

#include <stdint.h>

#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/notify/notify_core.h"

namespace vym::notify {

class NotifyTask : public runtime::Task, public NotifyCore {
public:
  // Longest single wait of the loop, so that its exit conditions (a
  // configuration change, a poll asked for) are seen within a second.
  static constexpr int64_t kWaitSlice = 100;
  static constexpr int kStartDelaySeconds = 15;
  static constexpr int kLoopSeconds = 30;
  static constexpr int64_t kStatusInterval = 36000;

  explicit NotifyTask(bool trapsEnabled);
  // Withdraws the ring and the task id before anything is freed.
  ~NotifyTask() override;

  void run() override;
  uint32_t handleMessage(runtime::TaskMessage *m) override;

  // Waits up to seconds, leaving early on a configuration change or when a
  // mailbox poll is due.
  void waitSeconds(int seconds);

  bool configChanged = true;
  // Uptime second of the next mailbox poll (0: at once).
  int64_t nextPollTime = 0;

private:
  void loopOnce(int64_t &statusTimer);
  // Applies what mail commands left; true when the task is to end (reboot).
  bool applyPendingActions();
  bool ended = false;
  bool pollDue() const;
  // Sets nextPollTime and publishes it for the e-mail page.
  void planPoll(int64_t uptimeSecond);
  bool ownsTaskId_ = false;
};

// Creates and starts "Notify" (20480-byte stack, detached); false when it
// could not be started.
bool startNotifyTask(bool trapsEnabled);

} // namespace vym::notify
