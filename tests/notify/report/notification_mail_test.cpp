// Texts of the notification mails: titles, recipients, subject, the box and
// the sections.
#include "vevevadezi/vym/notify/report/notification_mail.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/fake_settings.h"
#include "vevevadezi/vym/notify/report/usb_device_list.h"

using namespace vym::notify;

namespace {

struct TitleCase {
  const char *name;
  uint32_t bits;
  const char *title;
};

class MailTitleTest : public ::testing::TestWithParam<TitleCase> {};

TEST_P(MailTitleTest, LastGroupPresentNamesTheMail) {
  EXPECT_EQ(GetParam().title, mailTitle(GetParam().bits));
}

INSTANTIATE_TEST_SUITE_P(
    Bits, MailTitleTest,
    ::testing::Values(TitleCase{"nothing", 0, ""}, TitleCase{"plugged", 0x400, "USB devices changed"},
                      TitleCase{"taken", 0x100, "USB devices status changed"},
                      TitleCase{"usb and power", 0x400 | 0x200000, "Power supply"},
                      TitleCase{"link", 0x8000000, "Network link"},
                      TitleCase{"card in", 0x400000, "SDCard is plugged in"},
                      TitleCase{"card in and out", 0xc00000, "SDCard is plugged out"},
                      TitleCase{"card unusable", 0x2000000, "SDCard is unusable"},
                      TitleCase{"no card and read-only", 0x5000000, "SDCard is missing"},
                      TitleCase{"status over link", 0x1000 | 0x8000000, "status information"},
                      TitleCase{"restart over all", 0x2000 | 0x1000 | 0x400, "Restart"}),
    [](const ::testing::TestParamInfo<TitleCase> &info) {
      return readableCaseName(info.index, info.param.name);
    });

TEST(MailRecipientTest, EachRecipientGetsOnlyTheGroupsItSwitchedOn) {
  FakeSettings s{{"mailto_1", "a@b.test"},
                 {"noti_dev_1", "on"},
                 {"mailto_2", "c@d.test"},
                 {"noti_pwr_2", "on"},
                 {"noti_pwr_1", "off"}};
  EXPECT_TRUE(recipientTakesPart(1, kEventPlugged));
  EXPECT_FALSE(recipientTakesPart(2, kEventPlugged));
  EXPECT_FALSE(recipientTakesPart(1, kEventPower));
  EXPECT_TRUE(recipientTakesPart(2, kEventPower));
  EXPECT_TRUE(recipientTakesPart(2, kEventPower | kEventPlugged));
  s.set("mailto_2", "");
  EXPECT_FALSE(recipientTakesPart(2, kEventPower));
}

MailIdentity sampleIdentity() {
  MailIdentity id;
  id.productId = 200;
  id.productName = "Hub-40";
  id.familyName = productFamilyName(id.productName);
  id.defaultName = "HUB0A1B2C";
  id.serial[0] = 12;
  id.serial[1] = 2026;
  id.serial[2] = 3;
  id.serial[3] = 42;
  id.mac = "00:11:22:33:44:55";
  id.ipv4 = "192.0.2.10";
  id.zoneLabel = "UTC+01:00";
  id.hasLocalTime = true;
  id.local.tm_year = 126;
  id.local.tm_mon = 11;
  id.local.tm_mday = 13;
  id.local.tm_hour = 8;
  id.local.tm_min = 5;
  id.local.tm_sec = 9;
  id.uptimeTicks = (86400 + 3600 * 2 + 60 * 3 + 4) * 100LL;
  id.tan = "****";
  return id;
}

TEST(MailSubjectTest, NamesTheDeviceByFamilyWithoutAHostName) {
  MailIdentity id = sampleIdentity();
  EXPECT_EQ("Hub", id.familyName);
  std::string subject = mailSubject("Power supply", id);
  EXPECT_EQ(0u, subject.rfind(
                    "Power supply Hub-40: \"Hub Server\" (192.0.2.10) at 13.12.2026 08:05:09 UTC+01:00", 0))
      << subject;
  id.sysName = "lab-hub";
  id.hasLocalTime = false;
  EXPECT_EQ("Power supply Hub-40: \"lab-hub\" (192.0.2.10)", mailSubject("Power supply", id));
}

TEST(MailHeaderBoxTest, BoxLinesHaveOneWidthAndTheValuesFollow) {
  MailIdentity id = sampleIdentity();
  id.sysName = "lab-hub";
  std::string box = mailHeaderBox(id, "Restart");
  std::istringstream in(box);
  std::string line;
  int boxLines = 0;
  while (std::getline(in, line) && line.rfind("#", 0) == 0) {
    ASSERT_EQ('\r', line.back()) << line;
    EXPECT_EQ(67u, line.size() - 1) << line;
    ++boxLines;
  }
  EXPECT_EQ(13, boxLines);
  EXPECT_NE(std::string::npos, box.find("##   Serial number : 01220260300042 "));
  EXPECT_NE(std::string::npos, box.find("##   Host name     : lab-hub "));
  EXPECT_NE(std::string::npos, box.find("\tUptime           : P1DT02:03:04 (PnDaysTimeHH:MM:SS)\r\n"));
  EXPECT_NE(std::string::npos, box.find("\tTAN              = ****\r\n"));
  id.hasLocalTime = false;
  EXPECT_EQ("", mailHeaderBox(id, "Restart"));
}

TEST(MailSectionTest, UsbAndPowerEventsOfOneBatchShareOneMail) {
  FakeSettings s{{"kiv_tag_2", "printer"}};
  std::vector<NotifyEvent> events(3);
  events[0].bits = kEventTaken;
  events[0].port = 2;
  events[0].manufacturer = "Acme";
  events[0].product = "Jet";
  events[0].serial = "S1";
  events[0].peer = "pc1";
  events[1].bits = kEventPower;
  events[1].port = 2;
  events[2].bits = kEventLink;
  events[2].port = 0x01;
  std::string body = notificationBody(kEventTaken | kEventPower | kEventLink, events, sampleIdentity());
  EXPECT_NE(std::string::npos, body.find("##   Network link "));
  size_t usb = body.find("\r\n Port  2 \"printer\":\r\n ---------\r\n Manufacturer : Acme\r\n");
  size_t power =
      body.find("\r\n Left  power supply is switched on\r\n Right power supply is switched off\r\n ");
  size_t link = body.find("\r\n RJ-45 network connector: no link\r\n ");
  EXPECT_NE(std::string::npos, body.find(" Device status: recently connected by pc1\r\n"));
  ASSERT_NE(std::string::npos, usb);
  ASSERT_NE(std::string::npos, power);
  ASSERT_NE(std::string::npos, link);
  EXPECT_LT(usb, power);
  EXPECT_LT(power, link);
  EXPECT_NE(std::string::npos,
            linkSection(events, 353).find("Right RJ-45 network connector: link established"));
}

// The periodic status mail and the restart mail list the USB devices; a
// notification of events does not.
TEST(MailSectionTest, StatusAndRestartMailsCarryTheDeviceList) {
  FakeSettings s{{"usb_manu_1", "Acme"}, {"usb_prod_1", "Stick"}};
  setUsbRowsSource([] { return std::vector<UsbListRow>{{0, 1, false}}; });
  const std::string block =
      "\r\n Port  1:\r\n ---------\r\n Manufacturer : Acme\r\n Product      : Stick\r\n";
  struct Case {
    const char *name;
    uint32_t bits;
    bool listed;
  } cases[] = {
      {"status", kEventStatus, true},
      {"restart", kEventRestart, true},
      {"status with power", kEventStatus | kEventPower, true},
      {"power", kEventPower, false},
      {"plugged in", kEventPlugged, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = notificationBody(c.bits, {}, sampleIdentity());
    EXPECT_EQ(body.find(block) != std::string::npos, c.listed) << body;
  }
  setUsbRowsSource(nullptr);
}

TEST(MailSectionTest, CardParagraphsPerEvent) {
  std::vector<NotifyEvent> events(2);
  events[0].bits = kEventCardOut;
  events[0].serial = "BACKUP";
  events[1].bits = kEventCardReadOnly;
  std::string s = cardSection(events, "Hub");
  EXPECT_NE(std::string::npos,
            s.find("The SD card has been removed from the Hub server. Reconnect the SD card."));
  EXPECT_NE(std::string::npos, s.find(" Device label : BACKUP\r\n"));
  EXPECT_NE(std::string::npos, s.find("because it is write protected"));
}

} // namespace
