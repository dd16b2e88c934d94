// A save that changed nothing changes nothing, on every product: a fresh box
// whose pages were all viewed (the Wi-Fi information page reads the card's
// serial number) and that saw a USB device come and go has each settings
// form saved in the browser as the form shows it. No save restarts the box
// or its services, none says "Parameters have been changed.", and the
// parameter file is neither changed nor rewritten: what the daemon wrote for
// itself (the medium it chose, the serial number, the device's row) never
// rides on the user's save. And start-up clears the Wi-Fi state a former run
// left in the file.
#include <gtest/gtest.h>
#include <iostream>
#include <regex>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "box_harness.h"

namespace {

// Generous bounds: the box tests run side by side, also under the sanitizers.
constexpr int kEventMs = 30000;
constexpr const char *kCardSerial = "00:00:5e:00:53:77";

struct Product {
  const char *fixture;
  // Where the simulated device is plugged (tools/fixtures/README.md).
  const char *bus;
  const char *devpath;
};

void PrintTo(const Product &product, std::ostream *os) {
  *os << product.fixture;
}

const Product kProducts[] = {{"plain", "1", "1.1"},
                             {"wifi", "1", "1.1"},
                             {"cardreader", "1", "1.2"},
                             {"display", "2", "1"},
                             {"twophy", "1", "1.1"}};

// The settings forms; a product that lacks one answers its page otherwise.
const char *const kForms[] = {
    "/device/description.html", "/network/ipv4.html",         "/network/ipv6.html",
    "/network/ip4vlan.html",    "/network/wlan.html",         "/network/dns.html",
    "/network/snmp.html",       "/network/bonjour.html",      "/device/port.html",
    "/device/usb.html",         "/device/time.html",          "/network/email.html",
    "/device/notify.html",      "/device/relay.html",         "/security/ssl.html",
    "/security/http.html",      "/security/port_access.html", "/security/authentication.html",
    "/security/encrypt.html",   "/security/devacc.html"};

// The pages that only show something (the forms are viewed too).
const char *const kViews[] = {"/start.html",
                              "/sitemap.html",
                              "/contact.html",
                              "/security/details.html",
                              "/security/certificate.html",
                              "/security/sscert.html",
                              "/security/rqcert.html",
                              "/security/pkcs12.html",
                              "/security/ca.html",
                              "/security/mime.html",
                              "/security/request.html",
                              "/security/showcert.html",
                              "/security/showforg.html",
                              "/security/showmime.html",
                              "/security/showca.html",
                              "/security/showrequ.html",
                              "/maintenance/backup.html",
                              "/maintenance/sdcard.html",
                              "/maintenance/reset.html",
                              "/maintenance/restart.html",
                              "/maintenance/update.html",
                              "/maintenance/showparams.html",
                              "/txt/parameters.txt",
                              "/help/helpen.html",
                              "/info/index.html",
                              "/info/threads",
                              "/info/filter",
                              "/info/usb",
                              "/info/net",
                              "/info/dev",
                              "/info/wlan"};

// The Save button of the form that sets the page's parameters.
constexpr const char *kSaveButton = "form:has(input[name='action'][value='set']) button[type=submit]";

class SavesBox : public ::testing::TestWithParam<Product> {
protected:
  void TearDown() override {
    if (HasFailure() && box.running())
      std::cerr << "box " << box.name() << ":\n" << box.logTail();
    box.stop();
  }

  void start(const FixtureCopy &fixture) {
    ASSERT_EQ("", fixture.error());
    BoxOptions options;
    options.fixture = fixture.path();
    ASSERT_TRUE(box.start(options)) << box.startOutput();
    ASSERT_TRUE(box.waitForStderr(kBanner, kBannerMs).has_value()) << "no start banner";
    ASSERT_TRUE(box.waitForListening(80, kBannerMs)) << "no web server";
  }

  // The text of a parameter, "<answer>" when the box has none.
  std::string param(const std::string &name) {
    std::string answer = box.control({"param", name});
    if (answer.compare(0, name.size() + 1, name + "=") != 0)
      return "<" + answer + ">";
    return answer.substr(name.size() + 1);
  }

  // Every URL fetched once from "lan"; the status of each ("000" when none).
  std::vector<std::string> fetch(const std::vector<std::string> &pages) {
    std::vector<std::string> argv = {"ip",         "netns", "exec", box.lanNamespace(), "curl", "-sS",
                                     "--max-time", "20",    "-w",   "%{http_code}\\n"};
    for (const std::string &page : pages) {
      argv.push_back(kBoxUrl + page);
      argv.insert(argv.end(), {"-o", "/dev/null"});
    }
    std::string output = runCommand(argv, 240).output;
    std::vector<std::string> codes;
    size_t from = 0;
    for (size_t end; (end = output.find('\n', from)) != std::string::npos; from = end + 1)
      if (end - from == 3)
        codes.push_back(output.substr(from, 3));
    codes.resize(pages.size(), "000");
    return codes;
  }

  // The row the device at devpath holds once the table shows it present; -1.
  int presentRow(const std::string &devpath) {
    std::smatch m;
    std::string table = box.control({"usb-table"});
    std::regex row("row=(\\d+) state=present [^|]* devpath=" +
                   std::regex_replace(devpath, std::regex("\\."), "\\.") + " ");
    return std::regex_search(table, m, row) ? atoi(m[1].str().c_str()) : -1;
  }

  Box box;
};

std::string fileOf(const Box &box) {
  return readTextFile(box.root() + "/etc/params.dat");
}

ino_t inodeOf(const Box &box) {
  struct stat st {};
  return stat((box.root() + "/etc/params.dat").c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_P(SavesBox, ASaveThatChangedNothingRestartsNothingAndRewritesNothing) {
  const Product &product = GetParam();
  FixtureCopy fixture(product.fixture);
  bool wifi = std::string(product.fixture) == "wifi";
  if (wifi) {
    ASSERT_TRUE(fixture.write("sim/wext", std::string("essid lab net\nserial ") + kCardSerial + "\n"))
        << fixture.error();
  }
  start(fixture);
  if (HasFatalFailure())
    return;
  std::string file = fileOf(box);
  ino_t inode = inodeOf(box);
  ASSERT_NE(file, "");

  // Every page viewed once; the settings forms among them.
  std::vector<std::string> pages(std::begin(kViews), std::end(kViews));
  pages.insert(pages.end(), std::begin(kForms), std::end(kForms));
  std::vector<std::string> codes = fetch(pages);
  if (wifi) {
    EXPECT_EQ(param("wifi_serial"), kCardSerial) << "the information page reads the card's serial";
  }

  // A device comes and goes: the attach and the removal write its row.
  std::string plugged = box.control({"plug", "loopback", product.bus, product.devpath, "SAVES-1"});
  ASSERT_EQ(plugged.compare(0, 3, "ok "), 0) << plugged;
  int row = -1;
  ASSERT_TRUE(box.waitFor([&] { return (row = presentRow(product.devpath)) >= 0; }, kEventMs))
      << box.control({"usb-table"});
  std::string owner = "usb_owner_" + std::to_string(row + 1);
  ASSERT_TRUE(box.waitFor([&] { return param(owner) == "Available"; }, kEventMs)) << param(owner);
  ASSERT_EQ(box.control({"unplug", product.bus, product.devpath}), "ok");
  ASSERT_TRUE(box.waitFor([&] { return param(owner) == "-"; }, kEventMs)) << param(owner);

  // Each form the product has, saved as the browser shows it.
  std::vector<std::string> forms;
  std::string steps;
  for (size_t i = 0; i < std::size(kForms); ++i) {
    if (codes[std::size(kViews) + i] != "200")
      continue;
    std::string label = "save-" + std::to_string(forms.size());
    forms.push_back(kForms[i]);
    if (!steps.empty())
      steps += ", ";
    steps += "{\"go\": \"" + kBoxUrl + kForms[i] + "\"}, {\"click\": \"" + kSaveButton + "\"}, {\"dom\": \"" +
             box.runDir() + "/" + label + ".html\"}";
  }
  ASSERT_FALSE(forms.empty()) << "no settings form answered";
  std::string browsed = browseStepsInLan(box, "saves", 1024, steps);
  for (size_t i = 0; i < forms.size(); ++i) {
    SCOPED_TRACE(forms[i]);
    std::string answer = readTextFile(box.runDir() + "/save-" + std::to_string(i) + ".html");
    ASSERT_NE(answer.find("action=\"" + forms[i] + "\""), std::string::npos) << browsed << answer;
    EXPECT_EQ(answer.find("The device is restarting."), std::string::npos) << answer;
    EXPECT_EQ(answer.find("http-equiv=\"refresh\""), std::string::npos) << "services restarted\n" << answer;
    EXPECT_EQ(answer.find("Parameters have been changed."), std::string::npos) << answer;
    EXPECT_EQ(answer.find("class=\"err\""), std::string::npos) << "a field refused\n" << answer;
  }
  EXPECT_EQ("", browsed);
  EXPECT_FALSE(box.exitStatus().has_value()) << "the daemon ended";
  EXPECT_EQ(fileOf(box), file);
  EXPECT_EQ(inodeOf(box), inode) << "the parameter file was rewritten";
}

INSTANTIATE_TEST_SUITE_P(Products, SavesBox, ::testing::ValuesIn(kProducts),
                         [](const ::testing::TestParamInfo<Product> &info) {
                           return std::string(info.param.fixture);
                         });

// The Wi-Fi state in the file is a former run's: a Wi-Fi product started
// with Wi-Fi switched off reports no link, not the quality, rate and mode
// that run saw.
TEST(WifiStateBox, StartUpClearsTheWifiStateAFormerRunLeft) {
  FixtureCopy fixture("plain");
  // A cable product that also has Wi-Fi (the compatibility id's Wi-Fi bit).
  ASSERT_TRUE(fixture.setKey("conf.d/product_params", "compat_id", "compat_id=04000081")) << fixture.error();
  ASSERT_TRUE(fixture.setKey("conf.d/firmware_params", "compat_id", "compat_id=04000081")) << fixture.error();
  ASSERT_TRUE(fixture.setParams(
      {{"wifi", "off"}, {"wifi_level", "77"}, {"wifi_speed", "11Mb/s"}, {"wifi_status", "2"}}))
      << fixture.error();
  Box box;
  BoxOptions options;
  options.fixture = fixture.path();
  ASSERT_TRUE(box.start(options)) << box.startOutput();
  ASSERT_TRUE(box.waitForStderr(kBanner, kBannerMs).has_value()) << "no start banner\n" << box.logTail();
  std::string state;
  for (const char *name : {"wifi_level", "wifi_speed", "wifi_status", "wifi_onair"})
    state += box.control({"param", name}) + "\n";
  EXPECT_EQ(state, "wifi_level=0\nwifi_speed=\nwifi_status=0\nwifi_onair=off\n") << box.logTail();
  box.stop();
}

} // namespace
