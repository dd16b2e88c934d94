// The Notify task's work without its thread: which notification is active,
// batched mails that lose no event queued meanwhile, and the status schedule.
#include "vevevadezi/vym/notify/notify_core.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <strings.h>
#include <time.h>

#include "mail/scripted_mail_peer.h"
#include "support/fake_settings.h"
#include "support/fake_wall_clock.h"
#include "vevevadezi/vym/notify/notify_counters.h"

using namespace vym::notify;

namespace {

// A time of day in the daemon's zone, which is UTC until one is set.
int64_t localTime(int year, int mon, int day, int hour, int min) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = mon - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = min;
  return timegm(&t);
}

class NotifyCoreTest : public ::testing::Test {
protected:
  void SetUp() override { mailsFailed[0] = mailsDelivered[0] = 0; }
  // Mails handed to delivery (no server is set, so each one fails).
  uint32_t mailsTried() const { return mailsFailed[0] + mailsDelivered[0]; }

  FakeWallClock clock;
  FakeSettings settings{{"mailto_1", "ops@example.test"}, {"ip_addr", "192.0.2.10"}};
  NotifyCore core{false};
};

TEST_F(NotifyCoreTest, RecipientWithOnlyAPowerSwitchMakesMailActiveAndAnnouncesTheRestartOnce) {
  EXPECT_FALSE(core.evaluateSettings());
  EXPECT_FALSE(notifyQueue(kEventPower, 1));
  settings.set("noti_pwr_1", "on");
  EXPECT_TRUE(core.evaluateSettings());
  EXPECT_TRUE(core.mailActive);
  EXPECT_FALSE(core.pop3Active);
  EXPECT_TRUE(notifyQueue(kEventPower, 1));
  // The restart mail is not for this recipient (noti_pup_1 off); a second
  // evaluation announces nothing again.
  EXPECT_EQ(0u, mailsTried());
  settings.set("noti_pup_1", "on");
  core.evaluateSettings();
  EXPECT_EQ(0u, mailsTried());
  core.sendPendingMail();
  EXPECT_EQ(1u, mailsTried());
}

TEST_F(NotifyCoreTest, EventQueuedWhileTheMailIsDeliveredGoesInTheNextMail) {
  settings.set("noti_dev_1", "on");
  core.restartAnnounced = true;
  ASSERT_TRUE(core.evaluateSettings());
  int dataSeen = 0;
  ScriptedMailPeer peer("220 ok\r\n", [&](const std::string &l) -> std::string {
    if (strncasecmp(l.c_str(), "EHLO", 4) == 0)
      return "250 ok\r\n";
    if (l == "DATA") {
      ++dataSeen;
      notifyQueue(kEventUnplugged, 4); // a producer on another thread
      return "354 go\r\n";
    }
    if (l == ".")
      return "250 queued\r\n";
    if (l == "QUIT")
      return "221 bye\r\n";
    return l.rfind("MAIL", 0) == 0 || l.rfind("RCPT", 0) == 0 ? "250 ok\r\n" : "";
  });
  settings.set("smtp_srv", "127.0.0.1");
  settings.set("smtp_port", std::to_string(peer.port()));
  ASSERT_TRUE(notifyQueue(kEventPlugged, 3));
  core.sendPendingMail();
  EXPECT_EQ(1u, mailsDelivered[0].load());
  {
    std::lock_guard<std::mutex> hold(ringLock());
    EXPECT_EQ(0x2u, core.ring.mailPending);
  }
  core.sendPendingMail();
  EXPECT_EQ(2u, mailsDelivered[0].load());
  EXPECT_EQ(2, dataSeen);
  withdrawRing(&core.ring);
}

TEST_F(NotifyCoreTest, StatusMailOnceInItsTenMinutesOnTheScheduledDay) {
  settings.set("noti_stat_1", "on");
  settings.set("notistat_h", "8");
  settings.set("notistat_tm", "3");
  const struct {
    const char *day;
    int mday; // December 2026: the 13th is a Sunday
    int year;
    uint32_t mails;
  } cases[] = {{"al", 14, 2026, 1}, {"su", 13, 2026, 1}, {"su", 14, 2026, 0}, {"al", 13, 2009, 0}};
  for (const auto &c : cases) {
    NotifyCore fresh(false);
    mailsFailed[0] = mailsDelivered[0] = 0;
    settings.set("notistat_d", c.day);
    clock.setSeconds(localTime(c.year, 12, c.mday, 8, 30));
    fresh.checkStatusSchedule(); // reads the schedule
    for (int minute : {30, 36, 39, 42}) {
      clock.setSeconds(localTime(c.year, 12, c.mday, 8, minute));
      fresh.checkStatusSchedule();
    }
    EXPECT_EQ(c.mails, mailsFailed[0] + mailsDelivered[0]) << c.day << " " << c.mday << " " << c.year;
  }
}

// A configuration change reads the status schedule again before the next
// check, and resolves the mail server's name again at the next mail.
TEST_F(NotifyCoreTest, AConfigurationChangeReloadsTheScheduleAndForgetsTheServer) {
  settings.set("noti_stat_1", "on");
  settings.set("notistat_d", "al");
  settings.set("notistat_h", "8");
  settings.set("notistat_tm", "3");
  clock.setSeconds(localTime(2026, 12, 14, 8, 20));
  core.checkStatusSchedule(); // reads the schedule: 08:30
  settings.set("notistat_h", "9");
  ASSERT_TRUE(core.configurationChanged());
  core.checkStatusSchedule(); // the reload pass
  clock.setSeconds(localTime(2026, 12, 14, 8, 31));
  core.checkStatusSchedule();
  EXPECT_EQ(0u, mailsTried());
  clock.setSeconds(localTime(2026, 12, 14, 9, 31));
  core.checkStatusSchedule();
  EXPECT_EQ(1u, mailsTried());

  ScriptedMailPeer peer("220 ok\r\n", [](const std::string &l) -> std::string {
    if (strncasecmp(l.c_str(), "EHLO", 4) == 0 || l.rfind("MAIL", 0) == 0 || l.rfind("RCPT", 0) == 0)
      return "250 ok\r\n";
    if (l == "DATA")
      return "354 go\r\n";
    if (l == ".")
      return "250 queued\r\n";
    return l == "QUIT" ? "221 bye\r\n" : "";
  });
  settings.set("smtp_srv", "127.0.0.1");
  settings.set("smtp_port", std::to_string(peer.port()));
  ASSERT_EQ(1, core.deliver({"ops@example.test"}, "first", "body\r\n"));
  // Nothing listens on the new address: the mail must not reach the old one.
  settings.set("smtp_srv", "127.0.0.2");
  core.configurationChanged();
  EXPECT_EQ(0, core.deliver({"ops@example.test"}, "second", "body\r\n"));
  EXPECT_EQ(1, peer.connections());
}

} // namespace
