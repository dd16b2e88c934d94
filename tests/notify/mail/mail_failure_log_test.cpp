// Failed mail sessions are logged once, not on every retry.
#include "vevevadezi/vym/notify/mail/mail_failure_log.h"

#include <gtest/gtest.h>

#include "vevevadezi/vym/notify/mail/mail_status.h"

using namespace vym::notify;

namespace {

TEST(MailFailureLogTest, EachFailureIsLoggedOnceAnHourAtMost) {
  MailFailureLog log;
  struct Step {
    int code;
    int64_t now;
    bool logged;
  } steps[] = {
      {kMailConnectFailed, 100, true},
      {kMailConnectFailed, 6100, false}, // the next retry a minute later
      {kMailConnectFailed, 100 + kMailFailureRepeat - 1, false},
      {kMailConnectFailed, 100 + kMailFailureRepeat, true},
      {kMailRcptFailed, 100 + kMailFailureRepeat + 10, true}, // another failure
      {kMailNoError, 100 + kMailFailureRepeat + 20, false},
      {kMailRcptFailed, 100 + kMailFailureRepeat + 30, true}, // after a success
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.now);
    EXPECT_EQ(takeMailFailure(log, s.code, s.now), s.logged);
  }
}

} // namespace
