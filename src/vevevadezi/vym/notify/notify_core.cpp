/*
 * NotifyCore keeps an event ring whose slots producers fill, marking each slot with a bit in
 * trapPending and in mailPending. sendTraps copies and clears the allowed trap bits under ringLock
 * and sends the traps after the lock is released. sendPendingMail drains the mail bits into one
 * mail built by sendMail and delivered by the inherited MailClient::deliver. evaluateSettings
 * decides whether the ring is published, and the first time anything is on it announces the
 * restart once. checkStatusSchedule alternates between rereading the schedule and checking it, so
 * a reload call never sends.
 */
#include "vevevadezi/vym/notify/notify_core.h"

#include <string.h>
#include <strings.h>

#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/runtime/local_time.h"
#include "vevevadezi/vym/core/runtime/process_state.h"
#include "vevevadezi/vym/notify/notify_counters.h"
#include "vevevadezi/vym/notify/report/notification_mail.h"
#include "vevevadezi/vym/notify/trap_pass.h"
#include "vevevadezi/vym/notify/trap_sender.h"
#include "vevevadezi/vym/snmp/snmpd_conf.h"

namespace vym::notify {

namespace {

// Ticks are 1/100 s, so the pass waits half a second before link traps.
constexpr int64_t kLinkSettleTicks = 50;

bool hasValue(const std::string &name) {
  return config::settings().hasValue(name.c_str());
}

// A trap goes to every configured destination at once: each counter that is
// not -1 (destination not configured) counts it.
void countTraps(int sent) {
  // Each counter is raised by a compare-and-swap loop; a failed exchange reloads now, so a counter
  // that became -1 in the meantime is left alone.
  for (std::atomic<int32_t> &counter : snmp::trapsSent) {
    int32_t now = counter.load();
    while (now != -1 && !counter.compare_exchange_weak(now, now + sent)) {
    }
  }
}

} // namespace

NotifyCore::NotifyCore(bool traps) : trapsEnabled(traps) {}

NotifyCore::~NotifyCore() {
  withdrawRing(&ring);
}

// Bit i of trapPending marks slot i; the slots are copied under the lock so that sending happens
// without holding it.
std::vector<NotifyEvent> NotifyCore::takeTrapSlots(uint32_t allowed) {
  std::vector<NotifyEvent> out;
  std::lock_guard<std::mutex> hold(ringLock());
  for (int i = 0; i < EventRing::kSlots; ++i) {
    uint32_t bit = 1u << i;
    // A slot whose event is not allowed keeps its bit until it is reused.
    if ((ring.trapPending & bit) != 0 && (ring.slots[i].bits & allowed) != 0) {
      out.push_back(ring.slots[i]);
      ring.trapPending &= ~bit;
    }
  }
  return out;
}

void NotifyCore::sendTrapsOnce(uint32_t allowed) {
  int sent = 0;
  for (const NotifyEvent &slot : takeTrapSlots(allowed))
    if (trapSender().sendEventTrap(trapVariablesFor(slot)))
      ++sent;
  countTraps(sent);
}

// Apart from kEventRestart, bits only start a pass: which traps go out depends on the pending
// slots and allowedTrapEvents.
int NotifyCore::sendTraps(uint32_t bits) {
  // With traps off, pending trap bits are dropped so they do not pile up, and 0 is returned.
  if (!trapsEnabled) {
    std::lock_guard<std::mutex> hold(ringLock());
    ring.trapPending = 0;
    return 0;
  }
  if (bits & kEventRestart) {
    if (config::settings().isOn("trappup")) {
      int life = static_cast<int>(config::settings().intValue("life"));
      if (trapSender().sendRestartTrap(runtime::KickOff.load() <= 0, life))
        countTraps(1);
    }
    // The restart case returns 1 even when trappup is off or the send fails.
    return 1;
  }
  // A pass already running (its link wait serves further events) takes the
  // new slots too: it goes round once more instead of starting a nested pass.
  if (trapPassRunning_) {
    trapPassAgain_ = true;
    return 1;
  }
  trapPassRunning_ = true;
  // allowed is read again each round, so a settings change seen during the wait applies to the
  // next round.
  do {
    trapPassAgain_ = false;
    uint32_t allowed = allowedTrapEvents();
    if ((allowed & kEventLink) != 0 && linkSettleWait)
      linkSettleWait(kLinkSettleTicks);
    sendTrapsOnce(allowed);
  } while (trapPassAgain_);
  trapPassRunning_ = false;
  return 1;
}

bool NotifyCore::evaluateSettings() {
  config::SettingsSource &s = config::settings();
  // POP3 counts as active only with the switch on and server, user and password all set.
  pop3Active = s.isOn("pop3") && hasValue("pop3_srv") && hasValue("pop3_usr") && hasValue("pop3_pwd");
  mailActive = trapsEnabled;
  static const char *const kSwitches[] = {"noti_dev_",     "noti_act_",        "noti_pwr_",  "noti_lnk_",
                                          "noti_sdinout_", "noti_sdunusable_", "noti_stat_", "noti_pup_"};
  // Only mailto_1 and mailto_2 exist; a recipient with any of its eight switches on makes mail
  // active, and the loop stops once it is.
  for (int n = 1; n <= 2 && !mailActive; ++n) {
    if (!hasValue(config::indexedName("mailto_", n)))
      continue;
    for (const char *sw : kSwitches)
      if (s.isOn(config::indexedName(sw, n).c_str()))
        mailActive = true;
  }
  bool active = mailActive || pop3Active;
  if (active)
    publishRing(&ring);
  else
    withdrawRing(&ring);
  // restartAnnounced stays set for the object's life, so a later change that turns notification
  // off and on again sends no second restart.
  if (active && !restartAnnounced) {
    restartAnnounced = true;
    sendTraps(kEventRestart);
    sendMail(kEventRestart, {});
  }
  return active;
}

void NotifyCore::sendPendingMail() {
  std::vector<NotifyEvent> events;
  uint32_t bits = 0;
  {
    std::lock_guard<std::mutex> hold(ringLock());
    for (int i = 0; i < EventRing::kSlots; ++i) {
      if ((ring.mailPending & (1u << i)) == 0)
        continue;
      events.push_back(ring.slots[i]);
      bits |= ring.slots[i].bits;
    }
    // Every slot copied above had its bit set, so clearing the whole word drops nothing else.
    ring.mailPending = 0;
  }
  if (bits != 0)
    sendMail(bits, events);
}

// Returns 1 even when delivery failed; the failure only shows in mailsFailed.
int NotifyCore::sendMail(uint32_t bits, const std::vector<NotifyEvent> &events) {
  std::string title = mailTitle(bits);
  if (title.empty())
    return 0;
  std::vector<std::string> recipients;
  int who[2];
  int count = 0;
  for (int n = 1; n <= 2; ++n) {
    if (recipientTakesPart(n, bits)) {
      recipients.push_back(config::settings().text(config::indexedName("mailto_", n).c_str()));
      // who records which recipient (0 or 1) each list entry belongs to, so the counters below go
      // to the right index.
      who[count++] = n - 1;
    }
  }
  if (recipients.empty())
    return 0;
  // Mails to the configured recipients carry the TAN.
  MailIdentity id = currentMailIdentity(true);
  int ok = deliver(recipients, mailSubject(title, id), notificationBody(bits, events, id));
  for (int i = 0; i < count; ++i)
    (ok ? mailsDelivered : mailsFailed)[who[i]]++;
  return 1;
}

bool NotifyCore::configurationChanged() {
  // Cached server addresses are dropped so the next mail resolves the configured names again.
  forgetServers();
  reloadSchedule = true;
  return evaluateSettings();
}

void NotifyCore::checkStatusSchedule() {
  if (reloadSchedule) {
    config::SettingsSource &s = config::settings();
    // The setting counts ten-minute steps: notistat_tm 3 with notistat_h 14 gives the window 14:30
    // to 14:39.
    scheduleMinute = static_cast<int>(s.intValue("notistat_tm")) * 10;
    scheduleHour = static_cast<int>(s.intValue("notistat_h"));
    static const char *const kDays[] = {"su", "mo", "tu", "we", "th", "fr", "sa", "al"};
    std::string day = s.text("notistat_d");
    // Day text is matched case-insensitively; "al" gives 7 (every day), and unknown text keeps the
    // previous scheduleDay.
    for (int i = 0; i < 8; ++i)
      if (strcasecmp(day.c_str(), kDays[i]) == 0)
        scheduleDay = i;
    reloadSchedule = false;
    return;
  }
  struct tm t;
  // A clock that still shows 2009 or earlier is taken as not set, so no status mail goes out.
  if (!runtime::localTime(runtime::wallClockSeconds(), &t) || t.tm_year + 1900 <= 2009)
    return;
  // The window comes once a day; a check that falls into it again (checks
  // restart their 6-minute rhythm after a configuration change) sends nothing.
  int day = (t.tm_year + 1900) * 1000 + t.tm_yday;
  if ((scheduleDay == 7 || scheduleDay == t.tm_wday) && t.tm_hour == scheduleHour &&
      t.tm_min >= scheduleMinute && t.tm_min <= scheduleMinute + 9 && day != lastStatusDay_) {
    lastStatusDay_ = day;
    sendMail(kEventStatus, {});
    // The schedule is reread on the next call, which therefore only reloads and does not check.
    reloadSchedule = true;
  }
}

} // namespace vym::notify
