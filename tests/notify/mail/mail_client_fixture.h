// Shared set-up of the mail client's session tests: settings pointing at a
// scripted peer, an uptime past the quiet start-up period, fresh statistics
// and short limits so that stalls end in a fraction of a second.
#pragma once

#include <atomic>
#include <gtest/gtest.h>
#include <string>

#include "support/fake_settings.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/notify/mail/mail_client.h"
#include "vevevadezi/vym/notify/mail/mail_status.h"

class MailClientFixture : public ::testing::Test {
protected:
  void SetUp() override {
    // The first reading fixes the zero point; later ones lie an hour on.
    offset() = 0;
    vym::runtime::resetTickClockForTesting(nullptr,
                                           [] { return vym::runtime::monotonicTicks() + offset().load(); });
    vym::runtime::tickCount();
    offset() = 360000;
    vym::notify::mailStatistics().reset();
    for (vym::notify::MailTimeouts *t : {&client.pop3Timeouts(), &client.smtpTimeouts()}) {
      t->connect = 100;
      t->write = 100;
      t->popRead = 30;
      t->smtpRead = 30;
      t->reply = 60;
      t->ehloDrain = 2;
      t->quitReply = 10;
    }
  }
  void TearDown() override { vym::runtime::resetTickClockForTesting(nullptr, nullptr); }

  static std::atomic<int64_t> &offset() {
    static std::atomic<int64_t> value{0};
    return value;
  }

  FakeSettings settings{{"ip_addr", "192.0.2.10"}, {"pop3_limit", "4096"}};
  vym::notify::MailClient client;
};
