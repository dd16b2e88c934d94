#include "vevevadezi/vym/notify/notify_task.h"

#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/files/slot_state.h"
#include "vevevadezi/vym/core/runtime/process_state.h"
#include "vevevadezi/vym/core/runtime/task_registry.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/core/text/random_text.h"
#include "vevevadezi/vym/notify/mail/mail_status.h"
#include "vevevadezi/vym/notify/mail_figures.h"
#include "vevevadezi/vym/notify/notify_counters.h"
#include "vevevadezi/vym/notify/trap_sender.h"

namespace vym::notify {

namespace {

int64_t uptimeSeconds() {
  return runtime::ticksToSeconds(runtime::uptimeTicks());
}

} // namespace

NotifyTask::NotifyTask(bool traps) : runtime::Task("Notify"), NotifyCore(traps) {
  linkSettleWait = [this](int64_t ticks) { runtime::Task::waitTicks(ticks, -1); };
}

NotifyTask::~NotifyTask() {
  withdrawRing(&ring);
  if (!ownsTaskId_)
    return;
  nextMailboxPoll.store(0);
  setNotifyTaskId(-1);
  shutdown();
}

void NotifyTask::planPoll(int64_t uptimeSecond) {
  nextPollTime = uptimeSecond;
  // The e-mail page shows the time left; only the task that owns the id plans
  // the device's polls.
  if (ownsTaskId_)
    nextMailboxPoll.store(uptimeSecond);
}

bool NotifyTask::pollDue() const {
  return nextPollTime != 0 && nextPollTime <= uptimeSeconds();
}

void NotifyTask::waitSeconds(int seconds) {
  int64_t end = runtime::tickCount() + runtime::secondsToTicks(seconds);
  for (;;) {
    if (configChanged || pollDue())
      return;
    int64_t left = end - runtime::tickCount();
    if (left <= 0)
      return;
    runtime::Task::waitTicks(left < kWaitSlice ? left : kWaitSlice, -1);
  }
}

uint32_t NotifyTask::handleMessage(runtime::TaskMessage *m) {
  if (m->code & runtime::MsgEvent) {
    if (m->value == kEventPollNow) {
      int64_t now = uptimeSeconds();
      planPoll(now > 0 ? now : 1);
    } else if (m->value & kTrapEvents) {
      sendTraps(m->value & kTrapEvents);
    }
  }
  if (m->code & runtime::MsgConfigChanged)
    configChanged = true;
  return m->code & ~static_cast<uint32_t>(runtime::MsgEvent);
}

void NotifyTask::loopOnce(int64_t &statusTimer) {
  if (uptimeSeconds() >= nextPollTime) {
    // The next time is set first: a "check now" that arrives while this poll
    // runs (its waits serve the task's messages) asks for another one.
    planPoll(uptimeSeconds() + config::settings().intValue("pop3_poll") * 60);
    pollMailbox();
  }
  if (pendingActions != 0 && applyPendingActions())
    return;
  waitSeconds(kLoopSeconds);
  if (configChanged) {
    configChanged = false;
    if (configurationChanged())
      statusTimer = runtime::tickCount();
  }
  if (mailActive)
    sendPendingMail();
  if (mailActive && runtime::tickCount() >= statusTimer) {
    checkStatusSchedule();
    statusTimer = runtime::tickCount() + kStatusInterval;
  }
}

bool NotifyTask::applyPendingActions() {
  uint32_t actions = pendingActions;
  pendingActions = 0;
  if (actions & kActionReboot) {
    // The supervisor starts "ShutDown"; nothing is queued or mailed any more.
    runtime::shutdowns++;
    withdrawRing(&ring);
    ended = true;
    return true;
  }
  if (actions & kActionRestart) {
    runtime::TaskMessage m{0, runtime::MsgConfigChanged, 0, 0};
    runtime::TaskRegistry::broadcast(&m);
  }
  return false;
}

void NotifyTask::run() {
  if (!claimNotifyTaskId(taskId()))
    return; // another Notify task runs
  ownsTaskId_ = true;
  mailsDelivered[0] = mailsDelivered[1] = 0;
  mailsFailed[0] = mailsFailed[1] = 0;
  text::makeTan(nullptr);
  // The network settles first. The change flag the task starts with would end
  // this wait at once; the settings are read right after it anyway.
  configChanged = false;
  waitSeconds(kStartDelaySeconds);
  configChanged = false;
  {
    std::lock_guard<std::mutex> hold(ringLock());
    ring.mailPending = ring.trapPending = 0;
  }
  int64_t statusTimer = runtime::tickCount();
  evaluateSettings();
  // The card slot reports its state once more, now that the ring takes it.
  files::requestStorageSlotReport();
  while (!ended)
    loopOnce(statusTimer);
}

bool startNotifyTask(bool trapsEnabled) {
  NotifyTask *task = new NotifyTask(trapsEnabled);
  if (task->start(runtime::Task::kDefaultStack) < 0) {
    delete task;
    return false;
  }
  return true;
}

} // namespace vym::notify
