// The full status report: which parameters count as credentials in replies
// to senders other than the configured recipients, and the thread table of
// the task registry.
#include "vevevadezi/vym/notify/report/status_report.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/params/param.h"
#include "vevevadezi/vym/params/param_hooks.h"
#include "vevevadezi/vym/params/param_table.h"

using namespace vym::notify;
using namespace vym::runtime;

namespace {

TEST(StatusReportTest, CredentialNames) {
  for (const char *name : {"admin_pwd", "auth_pwd", "any_passphrase", "snmpv1_community", "trapcommu_1",
                           "kiv_keyval_3", "wifi_psk", "wifi_wkey", "smtp_pwd", "pop3_pwd", "auth_wpa_addon"})
    EXPECT_TRUE(isCredentialName(name)) << name;
  for (const char *name : {"sys_name", "pop3_usr", "wifi_keyid", "sessKeys", "smtp_attpkey", "mailto_1"})
    EXPECT_FALSE(isCredentialName(name)) << name;
}

// Strangers get the credentials masked, the configured recipients in clear.
TEST(StatusReportTest, CredentialsAreMaskedOnlyForStrangers) {
  vym::params::setParamHooks(vym::params::ParamHooks{});
  std::unique_ptr<vym::params::ParamTable> table = vym::params::ParamTable::build();
  const char *secrets[][2] = {
      {"trapcommu_1", "comm-trap-1"}, {"snmpv1_community", "comm-snmp-2"}, {"auth_wpa_addon", "addon-3"}};
  for (const auto &s : secrets)
    ASSERT_NE(0, table->findIncludingHidden(s[0])->store(s[1], -1)) << s[0];
  // A Secret reads "****" for everyone: the 802.1X password, the WEP keys.
  const char *alwaysMasked[][2] = {
      {"auth_pwd", "pw-auth-4"}, {"wifi_wkey1", "wep-key-5"}, {"wifi_wkey4", "wep-key-6"}};
  for (const auto &s : alwaysMasked)
    ASSERT_NE(0, table->findIncludingHidden(s[0])->store(s[1], -1)) << s[0];
  vym::params::setParamTable(table.get());
  MailIdentity id;
  std::string toStranger = fullStatusReport(id, "", true, false);
  std::string toRecipient = fullStatusReport(id, "", true, true);
  vym::params::setParamTable(nullptr);
  for (const auto &s : secrets) {
    SCOPED_TRACE(s[0]);
    EXPECT_EQ(std::string::npos, toStranger.find(s[1]));
    EXPECT_NE(std::string::npos, toStranger.find(s[0]));
    EXPECT_NE(std::string::npos, toRecipient.find(s[1]));
  }
  for (const auto &s : alwaysMasked) {
    SCOPED_TRACE(s[0]);
    EXPECT_EQ(std::string::npos, toStranger.find(s[1]));
    EXPECT_EQ(std::string::npos, toRecipient.find(s[1]));
    EXPECT_NE(std::string::npos, toRecipient.find(s[0]));
  }
}

const char kTableHead[] = " No:   Id|Name                 |  used/free  | alive dd::hh:mm:ss\r\n"
                          " --------+---------------------+-------------+-----------\r\n";

struct ThreadLineCase {
  const char *what;
  TaskRow row;
  int64_t now;
  const char *line;
};

class ThreadTableLine : public ::testing::TestWithParam<ThreadLineCase> {};

TEST_P(ThreadTableLine, Formats) {
  const ThreadLineCase &c = GetParam();
  EXPECT_EQ(threadTable({c.row}, c.now), std::string(kTableHead) + c.line);
}

// Ages in ticks of 10 ms: 1 day 2 h 3 min 4 s is 93784 s.
INSTANTIATE_TEST_SUITE_P(
    StatusReportTest, ThreadTableLine,
    ::testing::Values(ThreadLineCase{"just_made",
                                     {0, 1, "Notify", 20480, 500},
                                     500,
                                     "  0:    1|Notify               | 20480/ -  |   0::00:00:00\r\n"},
                      ThreadLineCase{"one_day_and_some",
                                     {12, 345, "HTTP_1", 65536, 100},
                                     100 + 9378400 + 99,
                                     " 12:  345|HTTP_1               | 65536/ -  |   1::02:03:04\r\n"},
                      ThreadLineCase{"not_started_yet",
                                     {63, 0, "UsbSrvdPrcs", 0, 0},
                                     6000,
                                     " 63:    0|UsbSrvdPrcs          |     0/ -  |   0::00:01:00\r\n"},
                      ThreadLineCase{"start_after_now_after_a_clock_step",
                                     {5, 7, "NTP", 20480, 9000},
                                     100,
                                     "  5:    7|NTP                  | 20480/ -  |   0::00:00:00\r\n"},
                      ThreadLineCase{"long_name_and_old",
                                     {1, 99999, "AVeryLongTaskNameOfMore", 20480, 0},
                                     int64_t{100} * 86400 * 400,
                                     "  1:99999|AVeryLongTaskNameOfMore | 20480/ -  | 400::00:00:00\r\n"}),
    [](const ::testing::TestParamInfo<ThreadLineCase> &info) {
      return readableCaseName(info.index, info.param.what);
    });

TEST(StatusReportTest, ThreadTableListsEveryRowInItsOrder) {
  std::vector<TaskRow> rows = {
      {0, 1, "Main", 20480, 0}, {3, 4, "Notify", 20480, 0}, {9, 12, "HTTPD", 65536, 0}};
  std::string table = threadTable(rows, 0);
  size_t main = table.find("|Main ");
  size_t notify = table.find("|Notify ");
  size_t httpd = table.find("|HTTPD ");
  ASSERT_NE(main, std::string::npos) << table;
  EXPECT_LT(main, notify) << table;
  EXPECT_LT(notify, httpd) << table;
  EXPECT_EQ(threadTable({}, 0), kTableHead) << "no task: the heading alone";
}

class IdleTask : public Task {
public:
  explicit IdleTask(const char *name) : Task(name) {}
  void run() override {}
};

// The report takes its table from the registry: a task that exists shows,
// between the memory and the parameter sections; the parameter list has none.
TEST(StatusReportTest, FullStatusListsTheRegisteredTasks) {
  MailIdentity id;
  std::string without = fullStatusReport(id, "", false, true);
  EXPECT_EQ(without.find("|StatusProbe "), std::string::npos);
  std::string report;
  {
    IdleTask probe("StatusProbe");
    report = fullStatusReport(id, "", false, true);
    EXPECT_EQ(fullStatusReport(id, "", true, true).find("Thread info"), std::string::npos)
        << "the parameter list has no thread table";
  }
  size_t memory = report.find("=== Memory info ===");
  size_t threads =
      report.find("\r\n=== Thread info ===================================================\r\n\r\n");
  size_t params = report.find("=== Params info ===");
  ASSERT_NE(threads, std::string::npos) << report;
  EXPECT_LT(memory, threads);
  EXPECT_LT(threads, params);
  EXPECT_NE(report.find(kTableHead, threads), std::string::npos) << report;
  size_t probe = report.find("|StatusProbe          |     0/ -  |   0::00:00:0", threads);
  EXPECT_NE(probe, std::string::npos) << report;
  EXPECT_LT(probe, params);
  EXPECT_EQ(fullStatusReport(id, "", false, true).find("|StatusProbe "), std::string::npos)
      << "gone with its task";
}

} // namespace
