// Web logins in the simulated box, from "lan": an administrator in a headless
// browser logs in with the factory password, sees the start page with the
// USB port table (simulated devices plugged, one held by a KIV client), frees
// that port, changes a setting and logs out, in English and German at a
// desktop's and a phone's width. Sessions restored from the saved table, a
// session that expires, a wrong password, a guessing client and a second
// browser with a session of its own are checked with curl. With
// VYM_KEEP_SCREENSHOTS set the pictures go there for a person to look at.
#include <gtest/gtest.h>
#include <regex>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "box_harness.h"
#include "support/test_certs.h"

namespace {

constexpr int kScanMs = 30000;

// A session of the saved table: key, level, ticks since the last visit.
struct SavedSession {
  const char *key;
  int level;
  int64_t idleTicks;
};

void putLe(std::string &image, size_t at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    image[at + i] = static_cast<char>(value >> (8 * i));
}

// The 824-byte session file as the daemon saves it.
std::string sessionFile(const std::vector<SavedSession> &sessions) {
  std::string image(824, '\0');
  putLe(image, 0, 0x00010030, 4);
  for (int slot = 0; slot < 17; ++slot)
    putLe(image, 8 + 48 * slot + 44, 0xffffffffu, 4);
  int slot = 2;
  for (const SavedSession &s : sessions) {
    size_t at = 8 + 48 * static_cast<size_t>(slot++);
    memcpy(&image[at], s.key, 16);
    putLe(image, at + 20, static_cast<uint32_t>(s.level), 4);
    putLe(image, at + 24, static_cast<uint64_t>(-s.idleTicks), 8);
    putLe(image, at + 32, static_cast<uint64_t>(-s.idleTicks), 8);
    putLe(image, at + 44, static_cast<uint32_t>(s.level), 4);
  }
  return image;
}

class SessionsBox : public ::testing::Test {
protected:
  void start(const std::vector<std::pair<std::string, std::string>> &params,
             const std::string &sessions = "") {
    fixture = std::make_unique<FixtureCopy>("twophy");
    ASSERT_TRUE(fixture->setParams(params)) << fixture->error();
    if (!sessions.empty()) {
      ASSERT_TRUE(fixture->write("var/sessions.raw", sessions)) << fixture->error();
    }
    BoxOptions options;
    options.fixture = fixture->path();
    ASSERT_TRUE(box.start(options)) << box.startOutput();
    ASSERT_TRUE(box.waitForStderr(kBanner, kBannerMs).has_value()) << "no start banner";
    // The banner comes before the web server opens its ports.
    ASSERT_TRUE(box.waitForListening(80, kBannerMs) && box.waitForListening(443, kBannerMs))
        << "no web server";
  }
  void TearDown() override {
    if (HasFailure())
      std::cerr << "box " << box.name() << ":\n" << box.logTail();
    if (kivPid > 0) {
      kill(kivPid, SIGTERM);
      waitpid(kivPid, nullptr, 0);
    }
    box.stop();
  }
  CommandResult inLan(const std::vector<std::string> &args, int seconds = 60) {
    std::vector<std::string> argv = {"ip", "netns", "exec", box.lanNamespace()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, seconds);
  }
  // curl with the headers of the answer before its body.
  std::string curl(const std::string &page, const std::string &cookie = "", const std::string &form = "") {
    std::vector<std::string> argv = {"curl", "-sS", "-i", "--max-time", "20"};
    if (!cookie.empty())
      argv.insert(argv.end(), {"-H", "Cookie: SessKey=" + cookie});
    if (!form.empty())
      argv.insert(argv.end(), {"--data", form});
    argv.push_back(kBoxUrl + page);
    return inLan(argv).output;
  }
  static std::string cookieOf(const std::string &answer) {
    std::smatch m;
    return std::regex_search(answer, m, std::regex("Set-Cookie: SessKey=([A-Za-z0-9]{16})")) ? m[1].str()
                                                                                             : "";
  }
  // Runs the browser steps (JSON) in "lan"; "" when every step ran, else why.
  std::string browse(const std::string &name, int width, const std::string &steps) {
    return browseStepsInLan(box, name, width, steps);
  }
  // The steps that keep what the page shows as <name>-<label>.html (and its
  // picture where asked for).
  std::string keep(const std::string &name, const std::string &label) {
    std::string steps = "{\"dom\": \"" + box.runDir() + "/" + name + "-" + label + ".html\"}";
    if (const char *dir = getenv("VYM_KEEP_SCREENSHOTS"))
      steps += ", {\"shot\": \"" + std::string(dir) + "/sessions-" + name + "-" + label + ".png\"}";
    return steps;
  }
  std::string kept(const std::string &name, const std::string &label) {
    return readTextFile(box.runDir() + "/" + name + "-" + label + ".html");
  }
  // Plugs a loopback device on a port and waits until the table lists it.
  void plug(const char *devpath, const char *serial) {
    std::string answer = box.control({"plug", "loopback", "1", devpath, serial});
    ASSERT_EQ(0, answer.compare(0, 3, "ok ")) << answer;
    ASSERT_TRUE(box.waitFor(
        [&] { return box.control({"usb-table"}).find(std::string("serial=") + serial) != std::string::npos; },
        kScanMs))
        << box.control({"usb-table"});
  }
  // The table row of the device with serial ("row=N").
  int rowOf(const char *serial) {
    std::string t = box.control({"usb-table"});
    std::smatch m;
    std::regex entry(std::string("row=(\\d+)[^|]*serial=") + serial);
    return std::regex_search(t, m, entry) ? atoi(m[1].str().c_str()) : -1;
  }

  std::unique_ptr<FixtureCopy> fixture;
  Box box;
  pid_t kivPid = -1;
};

TEST_F(SessionsBox, AnAdministratorFromLogInToLogOutInBothLanguagesAndWidths) {
  // The KIV client below sends no heartbeat while it holds its port: the box
  // waits for none (by default it drops a client silent for 180 s, less than
  // the browsers take on a busy machine).
  start({{"sessKeys", "on"}, {"kiv_heartbeat", "0"}});
  plug("1.1", "FREE-1");
  plug("1.2", "HELD-2");
  int held = rowOf("HELD-2");
  ASSERT_GE(held, 0);
  // A KIV client takes the device on port 2 and holds it.
  std::string script = box.runDir() + "/hold.kiv";
  FILE *f = fopen(script.c_str(), "w");
  ASSERT_NE(nullptr, f);
  // It ends, with success, only when the box withdraws the device (message 19),
  // which the test asks for after its browsers ran, however long they took:
  // its wait is bounded by the test's own (TearDown ends it).
  fprintf(f, "connect %d 2 lab-pc\nexpect status=0\nexpect-event 19 %d 2 %d\n", held, held,
          scaledWait(600000));
  fclose(f);
  kivPid = spawnBackground(
      {"ip", "netns", "exec", box.lanNamespace(), VYM_KIV, "--host", "192.0.2.10", "script", script});
  ASSERT_GT(kivPid, 0);
  ASSERT_TRUE(box.waitFor(
      [&] { return box.control({"usb-table"}).find("state=in-use") != std::string::npos; }, kScanMs))
      << box.control({"usb-table"});

  struct Look {
    const char *lang;
    int width;
    const char *overview;
    const char *loggedOut;
  } looks[] = {
      {"en", 1024, "<h1>Device overview</h1>", "<h1>Log in</h1>"},
      {"de", 390, "<h1>Geräteübersicht</h1>", "<h1>Anmelden</h1>"},
      {"en", 390, "<h1>Device overview</h1>", "<h1>Log in</h1>"},
      {"de", 1024, "<h1>Geräteübersicht</h1>", "<h1>Anmelden</h1>"},
  };
  for (const Look &look : looks) {
    std::string name = std::string(look.lang) + "-" + std::to_string(look.width);
    SCOPED_TRACE(name);
    std::string lang = look.lang;
    std::string steps =
        "{\"go\": \"" + kBoxUrl + "/index_" + lang + ".html\"}, " + keep(name, "login") +
        ", {\"fill\": {\"#name\": \"Admin\", \"#pwd\": \"\"}}, {\"click\": \"button[type=submit]\"}, " +
        keep(name, "start") + ", {\"go\": \"" + kBoxUrl + "/device/description.html\"}" +
        ", {\"fill\": {\"#sys_name\": \"lab-" + name + "\"}}, {\"click\": \"main button[type=submit]\"}, " +
        keep(name, "changed") + ", {\"click\": \"a[href='/exit.html']\"}, " + keep(name, "exit") +
        ", {\"go\": \"" + kBoxUrl + "/start.html\"}, " + keep(name, "after");
    ASSERT_EQ("", browse(name, look.width, steps));

    EXPECT_NE(kept(name, "login").find("name=\"pwd\""), std::string::npos) << kept(name, "login");
    std::string startPage = kept(name, "start");
    EXPECT_NE(startPage.find(look.overview), std::string::npos) << startPage;
    EXPECT_NE(startPage.find("<b>Admin</b>"), std::string::npos) << "logged in\n" << startPage;
    EXPECT_NE(startPage.find("FREE-1"), std::string::npos) << startPage;
    EXPECT_NE(startPage.find("HELD-2"), std::string::npos) << startPage;
    EXPECT_EQ(startPage.find("M(\""), std::string::npos) << startPage;
    EXPECT_NE(kept(name, "changed").find("value=\"lab-" + name + "\""), std::string::npos)
        << kept(name, "changed");
    EXPECT_NE(kept(name, "exit").find(look.loggedOut), std::string::npos) << kept(name, "exit");
    std::string after = kept(name, "after");
    EXPECT_EQ(after.find(look.overview), std::string::npos) << "logged out\n" << after;
    EXPECT_NE(after.find(look.loggedOut), std::string::npos) << after;
  }
  std::string start = kept("en-1024", "start");
  EXPECT_TRUE(std::regex_search(start, std::regex("HELD-2</td><td>Occupied by [^<]+<form")))
      << "the client holding port 2\n"
      << start;
  EXPECT_NE(start.find("name=\"disconnect\" value=\"2\""), std::string::npos) << start;
  EXPECT_NE(kept("de-390", "start").find("Belegt von"), std::string::npos) << kept("de-390", "start");

  // The administrator frees port 2: its client is told that the device was
  // withdrawn (message 19), which ends its script with success.
  std::string steps = "{\"go\": \"" + kBoxUrl + "/index_en.html\"}, {\"fill\": {\"#name\": \"Admin\"}}, " +
                      "{\"click\": \"button[type=submit]\"}, {\"click\": \"button[type=submit]\"}, " +
                      keep("disconnect", "start");
  ASSERT_EQ("", browse("disconnect", 1024, steps));
  int status = -1;
  EXPECT_TRUE(box.waitFor([&] { return waitpid(kivPid, &status, WNOHANG) == kivPid; }, kScanMs))
      << "the client got no message 19";
  if (status != -1)
    kivPid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the client's script failed: " << status;
}

TEST_F(SessionsBox, SavedSessionsWrongPasswordsGuessersAndTwoBrowsers) {
  // Two sessions of the last run: one visited a second ago, one that has 300
  // of its 600 s left (ticks of 10 ms). The box's ticks are let run ahead
  // past the old one's end rather than waited for, so a slow start cannot
  // use up its time before the first look.
  const char *live = "LiveSession0Key1";
  const char *old = "OldSession0Key22";
  start({{"sessKeys", "on"}, {"sessKeyTimeout", "600"}, {"any_pwd", "userpass1"}},
        sessionFile({{live, 3, 100}, {old, 3, 30000}}));

  std::string restored = curl("/start.html", live);
  EXPECT_NE(restored.find("<h1>Device overview</h1>"), std::string::npos) << restored;
  // The update check polls without keeping the session alive: the old one
  // expires, and its browser is sent back to the login.
  const std::string poll = "/maintenance/updatecheck.html";
  EXPECT_EQ(0u, curl(poll, old).find("HTTP/1.1 200")) << "still live";
  // 301 s later the old one is past its end (unless a poll kept it alive);
  // the live one, visited just before, is not.
  EXPECT_NE(curl("/start.html", live).find("<h1>Device overview</h1>"), std::string::npos);
  ASSERT_EQ(box.control({"gpio-counter-skip", "30100"}), "ok");
  std::string expired;
  EXPECT_TRUE(box.waitFor(
      [&] {
        expired = curl(poll, old);
        return expired.compare(0, 12, "HTTP/1.1 302") == 0;
      },
      90000))
      << expired;
  EXPECT_TRUE(std::regex_search(expired, std::regex("Location: /index(_[a-z]{2})?\\.html"))) << expired;
  EXPECT_EQ(0u, curl("/start.html", old).find("HTTP/1.1 302"));
  EXPECT_EQ(0u, curl("/start.html", live).find("HTTP/1.1 200")) << "the other session lives on";

  // A wrong password in the browser.
  ASSERT_EQ("", browse("wrong", 390,
                       "{\"go\": \"" + kBoxUrl +
                           "/index_en.html\"}, {\"fill\": {\"#name\": \"User\", \"#pwd\": " +
                           "\"nope\"}}, {\"click\": \"button[type=submit]\"}, " + keep("wrong", "page")));
  EXPECT_NE(kept("wrong", "page").find("The password is incorrect."), std::string::npos)
      << kept("wrong", "page");
  EXPECT_NE(kept("wrong", "page").find("value=\"User\""), std::string::npos) << kept("wrong", "page");

  // A wrong password: no cookie, the message, the name kept (escaped).
  std::string wrong = curl("/index.html", "", "action=set&name=User&pwd=nope");
  EXPECT_EQ("", cookieOf(wrong)) << wrong;
  EXPECT_NE(wrong.find("The password is incorrect."), std::string::npos) << wrong;
  std::string wrongName = curl("/index.html", "", "action=set&name=%3Cb%3Ex&pwd=nope");
  EXPECT_NE(wrongName.find("The user name is incorrect."), std::string::npos) << wrongName;
  EXPECT_EQ(wrongName.find("<b>x"), std::string::npos) << wrongName;

  // Two browsers: a session each, and the cookie is neither readable by
  // scripts nor sent by other sites.
  std::string first = curl("/index.html", "", "action=set&name=User&pwd=userpass1");
  std::string second = curl("/index.html", "", "action=set&name=Admin&pwd=");
  std::string a = cookieOf(first), b = cookieOf(second);
  ASSERT_NE("", a) << first;
  ASSERT_NE("", b) << second;
  EXPECT_NE(a, b);
  EXPECT_NE(first.find("SessKey=" + a + "; PATH=/; HttpOnly; SameSite=Strict"), std::string::npos) << first;
  EXPECT_TRUE(std::regex_search(first, std::regex("Location: /start(_[a-z]{2})?\\.html"))) << first;
  EXPECT_NE(curl("/start.html", a).find("<b>User</b>"), std::string::npos);
  EXPECT_NE(curl("/start.html", b).find("<b>Admin</b>"), std::string::npos);
  EXPECT_EQ(0u, curl("/network/dns.html", a).find("HTTP/1.1 302"))
      << "a user's session is no administrator's";
  EXPECT_EQ(0u, curl("/network/dns.html", b).find("HTTP/1.1 200"));
  EXPECT_EQ(box.daemonStdout().find(a), std::string::npos) << "the key is in no log";
  EXPECT_EQ(box.daemonStderr().find(a), std::string::npos) << "the key is in no log";

  // A guessing client: after three failures each further one holds the
  // address for 2 s, doubling up to 60 s, and a try during a hold is refused
  // unchecked. The box's ticks are let run past each hold, so that every
  // guess is checked and the last one holds for 60 s, more than the next
  // request takes on a busy machine: then even the right password waits.
  for (int i = 0; i < 9; ++i) {
    std::string guess = curl("/index.html", "", "action=set&name=Admin&pwd=guess" + std::to_string(i));
    EXPECT_NE(guess.find("The password is incorrect."), std::string::npos) << "guess " << i << "\n" << guess;
    if (i >= 3 && i < 8) {
      ASSERT_EQ(box.control({"gpio-counter-skip", std::to_string(100 * ((1 << (i - 2)) + 1))}), "ok");
    }
  }
  std::string held = curl("/index.html", "", "action=set&name=Admin&pwd=");
  EXPECT_EQ("", cookieOf(held)) << held;
  EXPECT_NE(held.find("Too many failed log-ins."), std::string::npos) << held;
}

// A session key given over HTTPS is marked Secure, so the browser never
// sends it over plain HTTP (where only the redirector may answer, but the
// key would already be on the wire); one given over plain HTTP is not.
TEST_F(SessionsBox, TheCookieOfAnHttpsLoginIsSecure) {
  start({{"sessKeys", "on"}});
  TestCerts certs;
  TestCerts::Pair pair = certs.selfSigned("box", "rsa:2048", "/CN=192.0.2.10/O=Box");
  ASSERT_EQ(0, runCommand({"mkdir", "-p", box.root() + "/flash"}, 10).status);
  ASSERT_EQ(0, runCommand({"cp", pair.key, box.root() + "/flash/cert_pkey.pem"}, 10).status);
  ASSERT_EQ(0, runCommand({"cp", pair.cert, box.root() + "/flash/cert_srv.pem"}, 10).status);
  struct {
    std::string url;
    const char *attributes;
  } logins[] = {{kBoxTlsUrl, "; PATH=/; HttpOnly; SameSite=Strict; Secure\r"},
                {kBoxUrl, "; PATH=/; HttpOnly; SameSite=Strict\r"}};
  for (const auto &login : logins) {
    std::string answer = inLan({"curl", "-sS", "-k", "-i", "--max-time", "20", "--data",
                                "action=set&name=Admin&pwd=", login.url + "/index.html"})
                             .output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(answer, m, std::regex("Set-Cookie: SessKey=[A-Za-z0-9]{16}([^\n]*)")))
        << login.url << "\n"
        << answer;
    EXPECT_EQ(m[1].str(), login.attributes) << login.url;
  }
}

} // namespace
