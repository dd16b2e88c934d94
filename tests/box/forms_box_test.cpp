// The settings pages of the daemon in the simulated box, from "lan": the start
// page in a headless browser at a desktop's and a phone's width, a settings
// form posted and shown again, a refused field, a change that restarts the
// device, a page in another language, the e-mail page with its statistics and
// "check now", and the SSL pages. With VYM_KEEP_SCREENSHOTS set the
// browser's pictures go there for a person to look at.
#include <ftw.h>
#include <gtest/gtest.h>
#include <iostream>
#include <regex>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "box_harness.h"
#include "support/test_certs.h"

namespace {

class FormsBox : public ::testing::Test {
protected:
  void SetUp() override {
    char dir[] = "/tmp/vym-forms-fixture-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    fixture = dir;
    CommandResult copied = runCommand({"cp", "-a", toolPath("fixtures") + "/plain/.", fixture}, 30);
    ASSERT_EQ(copied.status, 0) << copied.output;
    BoxOptions options;
    options.fixture = fixture;
    ASSERT_TRUE(box.start(options)) << box.startOutput();
    ASSERT_TRUE(box.waitForStderr(kBanner, kBannerMs).has_value()) << "no start banner";
    ASSERT_TRUE(box.waitForListening(80, kBannerMs)) << "no web server";
  }
  void TearDown() override {
    if (HasFailure())
      std::cerr << "box " << box.name() << ":\n" << box.logTail();
    box.stop();
    if (!fixture.empty())
      removeTree(fixture);
  }
  CommandResult inLan(const std::vector<std::string> &args, int seconds = 30) {
    std::vector<std::string> argv = {"ip", "netns", "exec", box.lanNamespace()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, seconds);
  }
  // The page a form post answers with.
  CommandResult post(const std::string &page, const std::string &form) {
    return inLan({"curl", "-sS", "--max-time", "10", "--data", form, kBoxUrl + page});
  }
  // The DOM the browser built for a page (a path on the box's HTTP address, or
  // a whole URL), at a window width; its picture goes to VYM_KEEP_SCREENSHOTS
  // when set.
  std::string browse(const std::string &page, const std::string &name, int width = 1024) {
    std::string url = page.compare(0, 4, "http") == 0 ? page : kBoxUrl + page;
    return browseInLan(box, url, "forms-" + name, width, 900, 60);
  }
  std::string paramFile() { return readTextFile(box.root() + "/etc/params.dat"); }

  std::string fixture;
  Box box;
};

TEST_F(FormsBox, StartPageAtADesktopsAndAPhonesWidth) {
  for (int width : {1024, 390}) {
    std::string dom = browse("/start.html", "start-" + std::to_string(width), width);
    EXPECT_NE(dom.find("<h1>Device overview</h1>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("href=\"/network/dns.html\""), std::string::npos) << dom;
    EXPECT_EQ(dom.find("M(\""), std::string::npos) << dom;
  }
}

TEST_F(FormsBox, SettingsFormRoundTrip) {
  CommandResult answer = post("/device/description.html", "action=set&sys_name=lab+%3Cbox%3E");
  EXPECT_NE(answer.output.find("Parameters have been changed."), std::string::npos) << answer.output;
  EXPECT_NE(answer.output.find("value=\"lab &lt;box&gt;\""), std::string::npos) << answer.output;
  EXPECT_NE(paramFile().find("sys_name = lab <box>"), std::string::npos) << paramFile();
  std::string dom = browse("/device/description.html", "description");
  EXPECT_NE(dom.find("id=\"sys_name\" name=\"sys_name\" value=\"lab "), std::string::npos) << dom;
  EXPECT_EQ(dom.find("<box>"), std::string::npos) << dom;
}

TEST_F(FormsBox, RefusedFieldIsShownAtItsPlaceAndNothingIsStored) {
  std::string before = paramFile();
  CommandResult answer = post("/network/dns.html", "action=set&dns_domain=lab&dns_primary=300.1.2.3");
  EXPECT_NE(
      answer.output.find("name=\"dns_primary\" value=\"0.0.0.0\" inputmode=\"decimal\"><span class=\"err\">"),
      std::string::npos)
      << answer.output;
  EXPECT_EQ(before, paramFile());
}

TEST_F(FormsBox, ChangeThatNeedsARestartShowsTheWaitingPageAndEndsTheDaemon) {
  CommandResult answer = post("/security/port_access.html", "action=set&ip_filter_1=198.51.100.7&cold=1");
  EXPECT_NE(answer.output.find("The device is restarting."), std::string::npos) << answer.output;
  EXPECT_NE(answer.output.find("http-equiv=\"refresh\""), std::string::npos) << answer.output;
  EXPECT_NE(answer.output.find("url=http://192.0.2.10/security/port_access"), std::string::npos)
      << answer.output;
  EXPECT_NE(paramFile().find("ip_filter_1 = 198.51.100.7"), std::string::npos) << paramFile();
  std::optional<int> status = box.waitForExit(30000);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(2, *status);
}

TEST_F(FormsBox, LanguageSwitchShowsTranslatedText) {
  std::string dom = browse("/start_de.html", "start-de");
  EXPECT_NE(dom.find("<h1>Geräteübersicht</h1>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("lang=\"de\""), std::string::npos) << dom;
}

TEST_F(FormsBox, MailPagesShowTheStatisticsAndCheckNow) {
  std::string dom = browse("/network/email.html", "email");
  EXPECT_NE(dom.find("<th>Mails read</th><td>0</td>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("<th>Incoming mail: state</th><td>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("<th>Next mailbox check in (seconds)</th><td>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("name=\"checknow\""), std::string::npos) << dom;

  std::string before = paramFile();
  CommandResult answer = post("/network/email.html", "checknow=1&action=set&pop3_srv=mail.example");
  EXPECT_NE(answer.output.find("Check email now..."), std::string::npos) << answer.output;
  EXPECT_NE(answer.output.find("content=\"5; url=http://192.0.2.10/network/email"), std::string::npos)
      << answer.output;
  EXPECT_EQ(before, paramFile()) << "check now stores no field";

  // No trap destination is configured: its counters show "---".
  std::string notify = browse("/device/notify.html", "notify");
  EXPECT_NE(notify.find("<th>Recipient 1</th><td>0</td><td>0</td><td>---</td>"), std::string::npos) << notify;
}

TEST_F(FormsBox, SslPagesShowTheServicesTlsTexts) {
  std::string ssl = inLan({"curl", "-sS", "--max-time", "10", kBoxUrl + "/security/ssl.html"}).output;
  EXPECT_NE(ssl.find("<th>Last USB client</th><td>[Error]</td>"), std::string::npos) << ssl;
  EXPECT_NE(ssl.find("<th>Last SMTP connection</th><td>[Error]</td>"), std::string::npos) << ssl;
  EXPECT_NE(ssl.find("<option value=\"4\" selected>Any</option>"), std::string::npos)
      << "the stored level is the chosen one\n"
      << ssl;

  // Over HTTPS the request's own cipher is shown, on the details page with the
  // ciphers the server offers.
  TestCerts certs;
  TestCerts::Pair pair = certs.selfSigned("box", "rsa:2048", "/CN=192.0.2.10/O=Box");
  ASSERT_EQ(0, runCommand({"mkdir", "-p", box.root() + "/flash"}, 10).status);
  ASSERT_EQ(0, runCommand({"cp", pair.key, box.root() + "/flash/cert_pkey.pem"}, 10).status);
  ASSERT_EQ(0, runCommand({"cp", pair.cert, box.root() + "/flash/cert_srv.pem"}, 10).status);
  std::string tls = browse(kBoxTlsUrl + "/security/ssl.html", "ssl-https");
  EXPECT_TRUE(
      std::regex_search(tls, std::regex("<th>This connection</th><td>TLSv1\\.[23] </td><td> \\S+</td>")))
      << tls;
  std::string details = browse(kBoxTlsUrl + "/security/details.html", "ssl-details-https");
  EXPECT_TRUE(std::regex_search(details, std::regex("<th>This connection</th><td>TLSv1\\.[23], \\S+, Kx=")))
      << details;
  EXPECT_NE(details.find("<th>Last POP3 connection</th><td>[Error]</td>"), std::string::npos) << details;
  EXPECT_NE(details.find("<th>Library</th><td>"), std::string::npos) << details;
  EXPECT_NE(details.find("<tr><td>TLSv1"), std::string::npos) << "the offered ciphers\n" << details;
}

} // namespace
