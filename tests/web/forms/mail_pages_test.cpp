// The notification pages: the mail client's statistics and the "check now"
// button of the e-mail page, the mail and trap counters of the notification
// page.
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "form_fixture.h"
#include "german_catalogue.h"
#include "support/fake_ticks.h"
#include "support/task_test_support.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/notify/event_ring.h"
#include "vevevadezi/vym/notify/mail_figures.h"
#include "vevevadezi/vym/notify/notify_counters.h"
#include "vevevadezi/vym/notify/notify_events.h"
#include "vevevadezi/vym/params/int_param.h"
#include "vevevadezi/vym/snmp/snmpd_conf.h"
#include "vevevadezi/vym/web/forms/form_pages.h"
#include "vevevadezi/vym/web/forms/mail_pages.h"

using namespace vym::web;
using namespace vym::web::testing;
using namespace vym::notify;

namespace {

// A task that stands in for the Notify task and records the event words
// posted to it.
class EventRecorder : public LambdaTask {
public:
  using LambdaTask::LambdaTask;
  uint32_t handleMessage(vym::runtime::TaskMessage *m) override {
    if (m->code & vym::runtime::MsgEvent) {
      probe->recordHandled(m->value);
    }
    return m->code & ~static_cast<uint32_t>(vym::runtime::MsgEvent);
  }
};

class MailPagesTest : public FormTest {
protected:
  void SetUp() override {
    FormTest::SetUp();
    vym::params::paramAs<vym::params::IntParam>(table->findIncludingHidden("sw_features"))
        ->setValue(static_cast<int32_t>(kFeatureMail));
    mailStatistics().reset();
    fakeTicks = 100000;
    vym::runtime::resetTickClockForTesting(nullptr, fakeTickSource);
    vym::runtime::tickCount(); // the zero point
  }
  void TearDown() override {
    mailStatistics().reset();
    nextMailboxPoll = 0;
    mailsDelivered[0] = mailsDelivered[1] = 0;
    mailsFailed[0] = mailsFailed[1] = 0;
    vym::snmp::trapsSent[0] = vym::snmp::trapsSent[1] = -1;
    vym::runtime::resetTickClockForTesting(nullptr, nullptr);
    FormTest::TearDown();
  }
};

TEST_F(MailPagesTest, EmailPageShowsTheMailClientsStatistics) {
  MailStatistics &stats = mailStatistics();
  stats.mailsRead = 3;
  stats.mailsRejected = 1;
  stats.mailsSent = 4000000000u;
  stats.pop3Status = kMailLoginDone;
  stats.pop3LastError = kMailRetrFailed;
  stats.smtpStatus = kMailClosed;
  stats.smtpLastError = kMailNoError;
  auto r = request("/network/email.html", "");
  ASSERT_EQ(1, emailPage(*r, context()));
  const struct {
    const char *name;
    const char *value;
  } shown[] = {
      {"emails_in", "3"},
      {"emails_spam", "1"},
      {"emails_out", "4000000000"},
      {"emails_instat", mailStatusText(kMailLoginDone)},
      {"emails_inerr", mailStatusText(kMailRetrFailed)},
      {"emails_outstat", mailStatusText(kMailClosed)},
      {"emails_outerr", mailStatusText(kMailNoError)},
  };
  for (const auto &s : shown) {
    ASSERT_NE(nullptr, r->store.find(s.name)) << s.name;
    EXPECT_STREQ(s.value, r->store.find(s.name)) << s.name;
  }
  EXPECT_STRNE(mailStatusText(kMailLoginDone), mailStatusText(kMailRetrFailed));
}

TEST_F(MailPagesTest, MailStatusWordsShowInThePagesLanguage) {
  GermanPages german(root);
  MailStatistics &stats = mailStatistics();
  stats.pop3Status = kMailLoginDone;
  stats.pop3LastError = kMailRetrFailed;
  stats.smtpStatus = kMailClosed;
  stats.smtpLastError = kMailNoError;
  auto r = request("/network/email.html", "");
  ASSERT_EQ(1, emailPage(*r, context()));
  const std::pair<const char *, const char *> shown[] = {{"emails_instat", "Angemeldet"},
                                                         {"emails_inerr", "RETR-Befehl fehlgeschlagen"},
                                                         {"emails_outstat", "TCP-Verbindung geschlossen"},
                                                         {"emails_outerr", "Kein Fehler"}};
  for (const auto &[name, text] : shown) {
    ASSERT_NE(nullptr, r->store.find(name)) << name;
    EXPECT_STREQ(text, r->store.find(name)) << name;
  }
}

TEST_F(MailPagesTest, SecondsToTheNextPollAreRoundedAndNeverNegative) {
  // The clock stands at 1000.00 s of uptime.
  fakeTicks += 100000;
  struct Case {
    const char *name;
    int64_t pollSecond;
    int64_t nowExtraTicks;
    const char *shown;
  } cases[] = {
      {"ninety seconds ahead", 1090, 0, "90"},    {"rounded up from 89.6", 1090, 40, "90"},
      {"rounded down from 89.4", 1090, 60, "89"}, {"due now", 1000, 0, "0"},
      {"overdue shows zero", 900, 0, "0"},        {"no task plans a poll", 0, 0, "0"},
  };
  int64_t base = fakeTicks.load();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fakeTicks = base + c.nowExtraTicks;
    nextMailboxPoll = c.pollSecond;
    auto r = request("/network/email.html", "");
    ASSERT_EQ(1, emailPage(*r, context()));
    EXPECT_STREQ(c.shown, r->store.find("emails_next"));
  }
}

TEST_F(MailPagesTest, CheckNowAsksTheNotifyTaskAndStoresNothing) {
  auto probe = std::make_shared<TaskProbe>();
  auto *notifyStandIn = new EventRecorder("Notify", probe, [](LambdaTask &self) {
    for (;;)
      self.pollEvents(-1);
  });
  ASSERT_GE(notifyStandIn->start(vym::runtime::Task::kDefaultStack), 0);
  setNotifyTaskId(notifyStandIn->taskId());

  auto r = request("/network/email.html", "action=set&pop3_srv=mail.example&checknow=1");
  int result = emailPage(*r, context());
  setNotifyTaskId(-1);

  EXPECT_EQ("{./wait4.html}\n", pipeText(result));
  EXPECT_STREQ(kCheckNowMessage, r->store.find("DisplayMsg"));
  EXPECT_EQ("/network/email.html", r->refreshTarget);
  EXPECT_EQ(kCheckNowRefreshSeconds, r->refreshDelay);
  EXPECT_EQ("", value("pop3_srv"));
  EXPECT_EQ(nullptr, r->store.find("emails_in"));
  EXPECT_TRUE(probe->waitFor([&] { return !probe->handled.empty(); }));
  {
    std::lock_guard<std::mutex> hold(probe->lock);
    EXPECT_EQ(std::vector<uint32_t>{kEventPollNow}, probe->handled);
  }
  EXPECT_TRUE(stopAllTasks());
}

TEST_F(MailPagesTest, MailPagesNeedTheMailFeature) {
  vym::params::paramAs<vym::params::IntParam>(table->findIncludingHidden("sw_features"))->setValue(0x2000);
  struct Case {
    const char *name;
    const char *page;
    const char *form;
    int (*handler)(PageRequest &, const FormContext &);
  } cases[] = {
      {"e-mail page", "/network/email.html", "", emailPage},
      {"check now", "/network/email.html", "checknow=1", emailPage},
      {"notification page", "/device/notify.html", "", notifyPage},
  };
  for (const Case &c : cases) {
    auto r = request(c.page, c.form);
    EXPECT_EQ(-1, c.handler(*r, context())) << c.name;
    EXPECT_EQ(nullptr, r->store.find("DisplayMsg")) << c.name;
  }
}

TEST_F(MailPagesTest, NotifyPageCountsPerRecipientAndTrapDestination) {
  mailsDelivered[0] = 5;
  mailsFailed[0] = 2;
  mailsDelivered[1] = 0;
  mailsFailed[1] = 7;
  vym::snmp::trapsSent[0] = -1; // destination 1 not configured
  vym::snmp::trapsSent[1] = 12;
  auto r = request("/device/notify.html", "");
  ASSERT_EQ(1, notifyPage(*r, context()));
  const struct {
    const char *name;
    const char *value;
  } shown[] = {
      {"NotieSOk_1", "5"}, {"NotieSKo_1", "2"}, {"TrapsOut_1", "---"},
      {"NotieSOk_2", "0"}, {"NotieSKo_2", "7"}, {"TrapsOut_2", "12"},
  };
  for (const auto &s : shown) {
    ASSERT_NE(nullptr, r->store.find(s.name)) << s.name;
    EXPECT_STREQ(s.value, r->store.find(s.name)) << s.name;
  }
}

TEST_F(MailPagesTest, NotifyPageStoresItsFormFirst) {
  auto r = request("/device/notify.html", "action=set&mailto_1=ops%40example.org");
  ASSERT_EQ(1, notifyPage(*r, context()));
  EXPECT_EQ("ops@example.org", value("mailto_1"));
  EXPECT_STREQ("---", r->store.find("TrapsOut_2"));
}

} // namespace
