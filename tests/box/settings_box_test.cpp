// Settings made in a browser as a person makes them, on the display product
// (ten USB ports), and kept across a restart: the settings of its tenth port,
// that port's key and device list, and wired IEEE 802.1X, whose change
// restarts the device. After the restart the pages show them again, in
// English on a desktop and in German on a phone. The web access page shows
// both passwords masked, and posted back as shown it keeps them. With
// VYM_KEEP_SCREENSHOTS set the browser's pictures go there for a person to
// look at.
#include <gtest/gtest.h>
#include <iostream>
#include <regex>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

#include "box_harness.h"

namespace {

class SettingsBox : public ::testing::Test {
protected:
  void TearDown() override {
    for (Box *box : {&first, &second}) {
      if (HasFailure() && box->running())
        std::cerr << "box " << box->name() << ":\n" << box->logTail();
      box->stop();
    }
  }
  void start(Box &box) {
    BoxOptions options;
    options.fixture = fixture.path();
    ASSERT_TRUE(box.start(options)) << box.startOutput();
    ASSERT_TRUE(box.waitForStderr(kBanner, kBannerMs).has_value()) << "no start banner";
    ASSERT_TRUE(box.waitForListening(80, kBannerMs)) << "no web server";
  }
  // Runs browser steps (JSON) in the box's "lan"; "" when every step ran,
  // else why.
  std::string browse(Box &box, const std::string &name, int width, const std::string &steps) {
    std::string plan = box.runDir() + "/" + name + ".json";
    FILE *f = fopen(plan.c_str(), "w");
    if (f == nullptr)
      return "cannot write " + plan;
    fprintf(f, "{\"width\": %d, \"profile\": \"%s/chromium-%s\", \"steps\": [%s]}", width,
            box.runDir().c_str(), name.c_str(), steps.c_str());
    fclose(f);
    CommandResult r =
        runCommand({"ip", "netns", "exec", box.lanNamespace(), "node", toolPath("browse"), plan}, 240);
    return r.status == 0 ? "" : r.output;
  }
  // The steps that open a page and keep what it shows as <label>.html (and
  // its picture where asked for).
  std::string look(Box &box, const std::string &page, const std::string &label) {
    std::string steps =
        "{\"go\": \"" + kBoxUrl + page + "\"}, {\"dom\": \"" + box.runDir() + "/" + label + ".html\"}";
    if (const char *dir = getenv("VYM_KEEP_SCREENSHOTS"))
      steps += ", {\"shot\": \"" + std::string(dir) + "/settings-" + label + ".png\"}";
    return steps;
  }
  std::string kept(Box &box, const std::string &label) {
    return readTextFile(box.runDir() + "/" + label + ".html");
  }

  FixtureCopy fixture{"display"};
  Box first, second;
};

// The part of a page from a field's id to the end of its select.
std::string selectOf(const std::string &page, const std::string &id) {
  size_t from = page.find("id=\"" + id + "\"");
  if (from == std::string::npos)
    return "";
  return page.substr(from, page.find("</select>", from) - from);
}

TEST_F(SettingsBox, PerPortSettingsAndIeee8021xMadeInABrowserAreKeptAfterARestart) {
  ASSERT_EQ("", fixture.error());
  ASSERT_TRUE(fixture.addParams({"admin_pwd = adminpass1", "any_pwd = userpass12"})) << fixture.error();
  start(first);
  std::string steps =
      look(first, "/device/usb.html", "usb-before") +
      ", {\"fill\": {\"#kiv_tag_10\": \"Scanner\", \"#kiv_poffdura_10\": \"25\"}}"
      ", {\"click\": \"form[action='/device/usb.html'] button[type=submit]\"}" +
      ", {\"dom\": \"" + first.runDir() + "/usb-saved.html\"}, " +
      look(first, "/security/devacc.html", "devacc-before") +
      ", {\"fill\": {\"#kiv_accctrl_10\": \"key\", \"#kiv_keyval_10\": \"port10key\","
      " \"#kiv_vendprodIDs_10\": \"fff0:0001\"}}"
      ", {\"click\": \"form:has(#kiv_keyval_10) button[type=submit]\"}, " +
      look(first, "/security/http.html", "http-before") +
      ", {\"fill\": {\"#any_name\": \"lab-user\"}}"
      ", {\"click\": \"form[action='/security/http.html'] button[type=submit]\"}" +
      ", {\"dom\": \"" + first.runDir() + "/http-saved.html\"}, " +
      look(first, "/security/authentication.html", "dot1x-before") +
      ", {\"fill\": {\"#auth_typ\": \"PEAP\", \"#auth_intern\": \"MSCHAP2\", \"#auth_extern\": "
      "\"PVER0\", \"#auth_name\": \"box10\", \"#auth_ano_name\": \"anon@lab\"}}"
      ", {\"click\": \"main button[type=submit]\"}" +
      ", {\"dom\": \"" + first.runDir() + "/dot1x-saved.html\"}";
  ASSERT_EQ("", browse(first, "change", 1024, steps));
  EXPECT_NE(kept(first, "usb-saved").find("Parameters have been changed."), std::string::npos)
      << kept(first, "usb-saved");
  std::string http = kept(first, "http-before");
  EXPECT_NE(http.find("name=\"any_pwd\" value=\"****\""), std::string::npos) << http;
  EXPECT_NE(http.find("name=\"admin_pwd\" value=\"****\""), std::string::npos) << http;
  EXPECT_EQ(http.find("userpass12"), std::string::npos) << http;
  EXPECT_EQ(http.find("adminpass1"), std::string::npos) << http;
  EXPECT_EQ(kept(first, "http-saved").find("class=\"err\""), std::string::npos) << kept(first, "http-saved");
  // 802.1X takes effect at the next start: the device restarts.
  EXPECT_NE(kept(first, "dot1x-saved").find("The device is restarting."), std::string::npos)
      << kept(first, "dot1x-saved");
  ASSERT_TRUE(first.waitForExit(30000).has_value()) << "no restart";
  std::string saved = readTextFile(first.root() + "/etc/params.dat");
  for (const char *line :
       {"kiv_tag_10 = Scanner\n", "kiv_poffdura_10 = 25\n", "kiv_accctrl_10 = key\n",
        "kiv_keyval_10 = port10key\n", "kiv_vendprodIDs_10 = fff0:0001\n", "auth_typ = PEAP\n",
        "auth_intern = MSCHAP2\n", "auth_extern = PVER0\n", "auth_ano_name = anon@lab\n",
        "any_name = lab-user\n", "any_pwd = userpass12\n", "admin_pwd = adminpass1\n"})
    EXPECT_NE(saved.find(std::string(" ") + line), std::string::npos) << line << saved;
  first.stop();

  ASSERT_TRUE(fixture.write("etc/params.dat", saved)) << fixture.error();
  start(second);
  struct Look {
    const char *lang;
    int width;
    const char *port10;
  } looks[] = {{"en", 1024, "<legend>Port 10: Scanner</legend>"},
               {"de", 390, "<legend>Port 10: Scanner</legend>"}};
  for (const Look &l : looks) {
    std::string tag = std::string(l.lang) + "-" + std::to_string(l.width);
    SCOPED_TRACE(tag);
    std::string suffix = std::string("_") + l.lang + ".html";
    ASSERT_EQ("", browse(second, "after-" + tag, l.width,
                         look(second, "/device/usb" + suffix, "usb-" + tag) + ", " +
                             look(second, "/security/devacc" + suffix, "devacc-" + tag) + ", " +
                             look(second, "/security/authentication" + suffix, "dot1x-" + tag)));
    std::string usb = kept(second, "usb-" + tag);
    EXPECT_NE(usb.find(l.port10), std::string::npos) << usb;
    EXPECT_NE(usb.find("name=\"kiv_tag_10\" value=\"Scanner\""), std::string::npos) << usb;
    EXPECT_NE(usb.find("name=\"kiv_poffdura_10\" value=\"25\""), std::string::npos) << usb;
    EXPECT_EQ(usb.find("M(\""), std::string::npos) << usb;
    std::string devacc = kept(second, "devacc-" + tag);
    EXPECT_NE(selectOf(devacc, "kiv_accctrl_10").find("<option value=\"key\" selected=\"\">"),
              std::string::npos)
        << devacc;
    // The key stays a secret: the page shows its mask only.
    EXPECT_NE(devacc.find("name=\"kiv_keyval_10\" value=\"****\""), std::string::npos) << devacc;
    EXPECT_EQ(devacc.find("port10key"), std::string::npos) << devacc;
    EXPECT_NE(devacc.find("name=\"kiv_vendprodIDs_10\" value=\"fff0:0001\""), std::string::npos) << devacc;
    std::string dot1x = kept(second, "dot1x-" + tag);
    EXPECT_NE(selectOf(dot1x, "auth_typ").find("<option value=\"PEAP\" selected=\"\">"), std::string::npos)
        << dot1x;
    EXPECT_NE(selectOf(dot1x, "auth_intern").find("<option value=\"MSCHAP2\" selected=\"\">"),
              std::string::npos)
        << dot1x;
    EXPECT_NE(selectOf(dot1x, "auth_extern").find("<option value=\"PVER0\" selected=\"\">"),
              std::string::npos)
        << dot1x;
    EXPECT_NE(dot1x.find("name=\"auth_ano_name\" value=\"anon@lab\""), std::string::npos) << dot1x;
  }
  EXPECT_NE(kept(second, "usb-de-390").find("Name des Ports"), std::string::npos)
      << kept(second, "usb-de-390");
}

} // namespace
