// Which parameters count as credentials in replies to senders other than the
// configured recipients.
#include "vevevadezi/vym/notify/report/status_report.h"

#include <gtest/gtest.h>

using namespace vym::notify;

namespace {

TEST(StatusReportTest, CredentialNames) {
  for (const char *name : {"admin_pwd", "auth_pwd", "any_passphrase", "snmpv1_community", "trapcommu_1",
                           "kiv_keyval_3", "wifi_psk", "wifi_wkey", "smtp_pwd", "pop3_pwd"})
    EXPECT_TRUE(isCredentialName(name)) << name;
  for (const char *name : {"sys_name", "pop3_usr", "wifi_keyid", "sessKeys", "smtp_attpkey", "mailto_1"})
    EXPECT_FALSE(isCredentialName(name)) << name;
}

} // namespace
