// The Notify task in the simulated box against real peers in the "lan"
// namespace: its traps as snmptrapd receives them, and its mails as an SMTP
// server (STARTTLS and AUTH LOGIN required) stores them.
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <regex>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "box_harness.h"

namespace {

constexpr const char *kLanIp = "192.0.2.1";
constexpr const char *kBoxIp = "192.0.2.10";
// The Notify task starts its work 15 s after it starts; the restart trap
// follows at once (its sink listens before the daemon starts: the bound only
// ends a wait for a trap that never comes, on however busy a machine).
constexpr int kRestartTrapMs = 120000;
constexpr int kEventTrapMs = 15000;

// The two-PHY product (it has the mail and trap feature, and its USB ports
// map the simulated bus: devpath 1.2 is port 2) with a trap sink in
// "lan", the restart trap and the attach/detach traps switched on.
const std::vector<std::string> kTrapParams = {"trapto_1 = 192.0.2.1", "trapcommu_1 = evtraps", "trappup = on",
                                              "trapdev = on"};

// The same product mailing its restart to one recipient through the SMTP
// server in "lan", encrypted and logged in.
const std::vector<std::string> kMailParams = {
    "smtp_srv = 192.0.2.1",    "smtp_ssl = on",     "smtp_auth = on",
    "smtp_usr = device",       "smtp_pwd = s3cret", "smtp_sender = box@lab.test",
    "mailto_1 = ops@lab.test", "noti_pup_1 = on",   "sys_name = lab-box"};
constexpr int kRestartMailMs = 120000;

// One v1 trap as snmptrapd logged it.
struct LoggedTrap {
  std::string agent, enterprise, community, varbinds;
  int generic = -1, specific = -1;
};

// The logged traps in their order; a line per trap (see the format below).
std::vector<LoggedTrap> loggedTraps(const std::string &log) {
  std::vector<LoggedTrap> out;
  std::regex line("TRAP ([^|]*)\\|([^|]*)\\|([0-9]+)\\|\\.?([0-9]+)\\|([^|]*)\\|([^\n]*)");
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
    const std::smatch &m = *it;
    LoggedTrap t;
    t.agent = m[1];
    t.enterprise = m[2];
    t.generic = atoi(m[3].str().c_str());
    t.specific = atoi(m[4].str().c_str());
    t.community = m[5];
    t.varbinds = m[6];
    out.push_back(t);
  }
  return out;
}

// The value text of one variable in a logged trap's list ("<missing>" when
// the trap lacks it).
std::string varbind(const LoggedTrap &trap, const std::string &oid) {
  std::smatch m;
  std::regex item(std::regex_replace(oid, std::regex("\\."), "\\.") + " = ([^\t]*)");
  if (!std::regex_search(trap.varbinds, m, item))
    return "<missing>";
  std::string value = m[1];
  while (!value.empty() && (value.back() == ' ' || value.back() == '\r'))
    value.pop_back();
  return value;
}

// snmptrapd in "lan", logging one line per trap to the box's run directory.
// It listens before the daemon starts (the box's lan set-up starts it), so
// the restart trap, sent once, finds it however slowly it comes up.
class TrapSink {
public:
  explicit TrapSink(const Box &box) : box_(box) {}

  static std::string lanSetup() {
    return "printf 'authCommunity log evtraps\\n' >notify-snmptrapd.conf\n"
           "snmptrapd -f -n -On -C -c \"$PWD/notify-snmptrapd.conf\" -Lf \"$PWD/notify-traps.log\" "
           "-F $'TRAP %a|%N|%w|%q|%P|%v\\n' udp:" +
           std::string(kLanIp) + ":162 &";
  }
  static std::string listening() { return lanListens('u', 162); }

  std::string text() const { return readTextFile(box_.runDir() + "/notify-traps.log"); }
  std::vector<LoggedTrap> traps() const { return loggedTraps(text()); }

private:
  const Box &box_;
};

class NotifyBox : public ::testing::Test {
protected:
  // snmptrapd reads no MIB files: the log stays numeric and quiet.
  static void SetUpTestSuite() { setenv("MIBS", "", 1); }
  void TearDown() override {
    if (HasFailure())
      std::cerr << "box " << box.name() << ":\n" << box.logTail();
    box.stop();
  }

  // The text of a parameter through the control channel.
  std::string param(const std::string &name) {
    std::string answer = box.control({"param", name});
    if (answer.compare(0, name.size() + 1, name + "=") != 0)
      return "<" + answer + ">";
    return answer.substr(name.size() + 1);
  }

  // Starts a box from the copy of the two-PHY fixture with these parameter
  // lines added, and the peers that `lanSetup` starts listening before the
  // daemon starts.
  bool startBox(const std::vector<std::string> &params, const std::string &lanSetup) {
    if (!fixture.addParams(params)) {
      ADD_FAILURE() << fixture.error();
      return false;
    }
    BoxOptions options;
    options.fixture = fixture.path();
    options.kickOff = "5"; // a restart after a first start: warmStart
    options.lanSetup = lanSetup;
    bool started = box.start(options);
    EXPECT_TRUE(started) << box.startOutput();
    return started;
  }

  FixtureCopy fixture{"twophy"};
  Box box;
};

// The SMTP server of the mail client's tests, listening on port 25 in "lan"
// before the daemon starts (the box's lan set-up starts it); the mails it
// stores land in a directory of the box's run.
class MailSink {
public:
  explicit MailSink(const Box &box) : box_(box), dir_(box.runDir() + "/notify-mail") {}

  static std::string lanSetup() {
    return "mkdir notify-mail && openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=mail.test "
           "-keyout notify-mail/key.pem -out notify-mail/cert.pem 2>/dev/null || exit 1\n"
           "dir=\"$PWD/notify-mail\"\n/usr/bin/python3 " +
           std::string(VYM_SOURCE_DIR) +
           "/tests/peer/smtp_peer.py 25 \"$dir/cert.pem\" \"$dir/key.pem\" device s3cret \"$dir\" " + kLanIp +
           " >\"$dir/server.log\" 2>&1 &";
  }
  static std::string listening() { return lanListens('t', 25); }

  std::string serverLog() const { return readTextFile(dir_ + "/server.log"); }
  // The first mail stored, "" while none.
  std::string firstMail() const { return mail(1); }
  // The n-th mail stored (from 1), "" while there is none.
  std::string mail(int n) const { return readTextFile(dir_ + "/mail" + std::to_string(n)); }

private:
  const Box &box_;
  std::string dir_;
};

// The first trap the predicate accepts, waiting for it at most timeoutMs.
std::optional<LoggedTrap> waitForTrap(Box &box, const TrapSink &sink,
                                      const std::function<bool(const LoggedTrap &)> &wanted, int timeoutMs) {
  std::optional<LoggedTrap> found;
  box.waitFor(
      [&] {
        for (const LoggedTrap &t : sink.traps())
          if (wanted(t)) {
            found = t;
            return true;
          }
        return false;
      },
      timeoutMs);
  return found;
}

TEST_F(NotifyBox, RestartAndDeviceTrapsReachTheTrapSink) {
  ASSERT_TRUE(startBox(kTrapParams, lanPeersSetup(TrapSink::lanSetup(), TrapSink::listening())));
  TrapSink sink(box);

  // The restart trap: generic warmStart (1), the specific code is the
  // device's restart count.
  std::optional<LoggedTrap> restart = waitForTrap(
      box, sink, [](const LoggedTrap &t) { return t.generic != 6; }, kRestartTrapMs);
  ASSERT_TRUE(restart.has_value()) << "no restart trap:\n" << sink.text();
  EXPECT_EQ(restart->generic, 1) << sink.text();
  EXPECT_EQ(std::to_string(restart->specific), param("life")) << sink.text();
  EXPECT_EQ(restart->enterprise, ".1.3.6.1.4.1.8072.3.2.10") << sink.text();
  EXPECT_EQ(restart->agent, kBoxIp) << sink.text();
  EXPECT_NE(restart->community.find("evtraps"), std::string::npos) << sink.text();

  // A device plugged in: trap 6/51, event 3 "device attached", its port and
  // descriptor texts as the box lists them.
  std::string answer = box.control({"plug", "loopback", "1", "1.2", "LOOP-51"});
  ASSERT_EQ(answer.compare(0, 3, "ok "), 0) << answer;
  std::optional<LoggedTrap> attached = waitForTrap(
      box, sink, [](const LoggedTrap &t) { return t.generic == 6; }, kEventTrapMs);
  ASSERT_TRUE(attached.has_value()) << "no attach trap:\n"
                                    << sink.text() << "\nUSB table: " << box.control({"usb-table"});
  EXPECT_EQ(attached->enterprise, ".1.3.6.1.4.1.8072.4") << sink.text();
  EXPECT_EQ(attached->specific, 51) << sink.text();
  EXPECT_EQ(attached->agent, kBoxIp) << sink.text();
  EXPECT_NE(attached->community.find("evtraps"), std::string::npos) << sink.text();
  const std::string base = ".1.3.6.1.4.1.32473.2.51.";
  // The attach queues the trap before it writes the row's parameters (the
  // owner last, "-" until then): the texts are compared once they are there.
  EXPECT_TRUE(box.waitFor([&] { return param("usb_owner_1") == "Available"; }, kEventTrapMs))
      << box.control({"usb-table"});
  EXPECT_EQ(varbind(*attached, base + "1"), "INTEGER: 3") << attached->varbinds;
  EXPECT_EQ(varbind(*attached, base + "2"), "INTEGER: 2") << attached->varbinds;
  EXPECT_EQ(varbind(*attached, base + "3"), "STRING: \"device attached\"") << attached->varbinds;
  EXPECT_EQ(varbind(*attached, base + "4"), "STRING: \"" + param("usb_manu_1") + "\"") << attached->varbinds;
  EXPECT_EQ(varbind(*attached, base + "6"), "STRING: \"" + param("usb_prod_1") + "\"") << attached->varbinds;
  EXPECT_EQ(varbind(*attached, base + "8"), "STRING: \"LOOP-51\"") << attached->varbinds;
  // Exactly one restart trap and one event trap so far.
  EXPECT_EQ(sink.traps().size(), 2u) << sink.text();

  // Unplugged: event 4 "device detached" on the same port.
  ASSERT_EQ(box.control({"unplug", "1", "1.2"}), "ok");
  std::optional<LoggedTrap> detached = waitForTrap(
      box, sink,
      [&](const LoggedTrap &t) { return t.generic == 6 && varbind(t, base + "1") == "INTEGER: 4"; },
      kEventTrapMs);
  ASSERT_TRUE(detached.has_value()) << "no detach trap:\n" << sink.text();
  EXPECT_EQ(varbind(*detached, base + "2"), "INTEGER: 2") << detached->varbinds;
  EXPECT_EQ(varbind(*detached, base + "3"), "STRING: \"device detached\"") << detached->varbinds;
  EXPECT_EQ(varbind(*detached, base + "8"), "STRING: \"LOOP-51\"") << detached->varbinds;
}

// The box's milliseconds of its GPIO log's last request (0 while none).
int64_t lastGpioMs(Box &box) {
  std::string log = box.control({"gpio-log"});
  size_t at = log.rfind(';');
  return atoll(log.c_str() + (at == std::string::npos ? 0 : at + 1));
}

// Whether the display showed `text` (as gpio-display writes it, "E.1") after
// the box's millisecond `since` of its GPIO log: it shows it now, or a display
// request (0x80140acc) after then wrote it. The display gives the codes in its
// queue (the empty card slot's E4 among them) and the idle text their turns,
// so one reading may fall on another's turn.
bool displayShowedSince(Box &box, const std::string &text, int64_t since) {
  if (box.control({"gpio-display"}) == "display=" + text)
    return true;
  uint32_t word = 0;
  int place = 0;
  for (char c : text) {
    if (c == '.')
      word |= place == 1 ? uint32_t{'.'} : uint32_t{'.'} << 16; // after the first or the second character
    else
      word |= static_cast<uint32_t>(static_cast<unsigned char>(c)) << (place++ == 0 ? 24 : 8);
  }
  char wanted[32];
  snprintf(wanted, sizeof wanted, " 0x80140acc 0x%08x ", word);
  std::string log = box.control({"gpio-log"});
  for (size_t at = log.find(wanted); at != std::string::npos; at = log.find(wanted, at + 1)) {
    size_t start = log.rfind(';', at);
    if (atoll(log.c_str() + (start == std::string::npos ? 0 : start + 1)) > since)
      return true;
  }
  return false;
}

// A refused update image on a board with the display: the display never
// shows "DL" and keeps its idle text, and a supply that fails afterwards is
// still shown (E1) and reported (power trap, event 11).
TEST_F(NotifyBox, ARefusedImageOnADisplayBoardLeavesTheDisplayAndThePowerTraps) {
  ASSERT_TRUE(fixture.setKey("conf.d/product_params", "gpio_hw_project", "gpio_hw_project=278"))
      << fixture.error();
  std::vector<std::string> params = kTrapParams;
  params.push_back("trap_pwr = on");
  ASSERT_TRUE(startBox(params, lanPeersSetup(TrapSink::lanSetup(), TrapSink::listening())));
  TrapSink sink(box);
  ASSERT_TRUE(waitForTrap(
      box, sink, [](const LoggedTrap &t) { return t.generic != 6; }, kRestartTrapMs))
      << "no restart trap:\n"
      << sink.text();

  // An image whose checksum is wrong: the pre-check passes, the writer refuses.
  std::string payload = box.root() + "/tmp/fw.bin", image = box.root() + "/tmp/fw.img";
  CommandResult made = runCommand(
      {"bash", "-c",
       "head -c 50000 /dev/urandom > " + payload + " && " + toolPath("make-update-image") +
           " --type fw --compat-id 0xffffffff --compat-level 99 --crc 0x1234 " + payload + " " + image},
      30);
  ASSERT_EQ(made.status, 0) << made.output;
  ASSERT_EQ(box.control({"update-file", "/tmp/fw.img"}), "result=0");
  ASSERT_TRUE(box.waitFor([&] { return box.control({"update-state"}).find("state=1 error=7 ") == 0; }, 60000))
      << box.control({"update-state"});
  int64_t refused = lastGpioMs(box);
  std::string idle = param("disp_def").substr(0, 2);
  EXPECT_TRUE(box.waitFor([&] { return displayShowedSince(box, idle, refused); }, kEventTrapMs))
      << box.control({"gpio-display"}) << "\n"
      << box.control({"gpio-log"});
  // No display record of "DL" (request 0x80140acc, 'D' << 24 | 'L' << 8 and the dots).
  EXPECT_FALSE(std::regex_search(box.control({"gpio-log"}), std::regex("0x80140acc 0x44[0-9a-f]{2}4c")))
      << "DL was shown";

  int64_t failing = lastGpioMs(box);
  ASSERT_EQ(box.control({"gpio-inputs", "2"}), "inputs=0x00000002");
  const std::string base = ".1.3.6.1.4.1.32473.2.51.";
  std::optional<LoggedTrap> power = waitForTrap(
      box, sink,
      [&](const LoggedTrap &t) { return t.generic == 6 && varbind(t, base + "1") == "INTEGER: 11"; },
      kEventTrapMs);
  EXPECT_TRUE(power.has_value()) << "no power trap after the refused image:\n" << sink.text();
  EXPECT_TRUE(box.waitFor([&] { return displayShowedSince(box, "E.1", failing); }, kEventTrapMs))
      << box.control({"gpio-display"}) << "\n"
      << box.control({"gpio-log"});
}

TEST_F(NotifyBox, RestartMailReachesTheRecipientWithTheDeviceList) {
  // The box has no certificate pair of its own (the simulator makes none):
  // a client session needs none. A device is plugged from the start (before
  // the mail goes out 15 s after the Notify task's start, however slowly the
  // box starts): the restart mail lists it.
  ASSERT_TRUE(fixture.write("sim/usb", "loopback 1 1.2 LOOP-M1\n")) << fixture.error();
  ASSERT_TRUE(startBox(kMailParams, lanPeersSetup(MailSink::lanSetup(), MailSink::listening())));
  MailSink sink(box);
  ASSERT_TRUE(box.waitFor([&] { return !sink.firstMail().empty(); }, kRestartMailMs)) << "no mail arrived:\n"
                                                                                      << sink.serverLog();
  std::string mail = sink.firstMail();
  // The envelope, inside TLS and logged in.
  EXPECT_NE(mail.find("X-Peer-Tls: yes\r\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("X-Peer-Auth: yes\r\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("X-Peer-From: box@lab.test\r\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("X-Peer-To: ops@lab.test\r\n"), std::string::npos) << mail;
  // The header lines.
  size_t headerEnd = mail.find("\r\n\r\n");
  ASSERT_NE(headerEnd, std::string::npos) << mail;
  std::string header = mail.substr(0, headerEnd + 2);
  EXPECT_TRUE(std::regex_search(header, std::regex("\r\nTo: ?ops@lab\\.test\r\n"))) << header;
  EXPECT_TRUE(std::regex_search(header, std::regex("\r\nFrom: box <box@lab\\.test>\r\n"))) << header;
  EXPECT_TRUE(std::regex_search(
      header, std::regex("\r\nSubject: Restart Network USB Server 8-port, two Ethernet ports: "
                         "\"lab-box\" \\(192\\.0\\.2\\.10\\)[^\r\n]*\r\n")))
      << header;
  EXPECT_TRUE(std::regex_search(header, std::regex("\r\nDate: [^\r\n]+\r\n"))) << header;
  EXPECT_TRUE(std::regex_search(header, std::regex("\r\nContent-Type: text/plain;"))) << header;
  // The body: the box with its title, the TAN (the recipient is a configured
  // one), and the device list with the plugged device.
  std::string body = mail.substr(headerEnd + 4);
  EXPECT_TRUE(std::regex_search(body, std::regex("\r\n##   Restart +##\r\n"))) << body;
  EXPECT_TRUE(std::regex_search(body, std::regex("\tTAN += [A-Za-z0-9]{16}\r\n"))) << body;
  size_t list = body.find("=== USB Devices ===");
  ASSERT_NE(list, std::string::npos) << body;
  std::string entry = " Port  2:\r\n ---------\r\n Manufacturer : " + param("usb_manu_1") +
                      "\r\n Product      : " + param("usb_prod_1") +
                      "\r\n Serial       : LOOP-M1\r\n Device status: Available\r\n";
  EXPECT_NE(body.find(entry, list), std::string::npos) << body;
}

// The box's time of day moved to 08:31:00 in its own zone: "" or what went
// wrong.
std::string moveClockToHalfPastEight(Box &box) {
  std::string clock = box.control({"wall-clock"}), local = box.control({"local-time"});
  std::smatch now, day;
  if (!std::regex_search(clock, now, std::regex("now=([0-9]+)")) ||
      !std::regex_search(local, day, std::regex(" ([0-9]{2}):([0-9]{2}):([0-9]{2}) ")))
    return "no box time: " + clock + " / " + local;
  long seconds = atol(now[1].str().c_str());
  long ofDay =
      atol(day[1].str().c_str()) * 3600 + atol(day[2].str().c_str()) * 60 + atol(day[3].str().c_str());
  box.control({"wall-clock", std::to_string(seconds - ofDay + 8 * 3600 + 31 * 60)});
  local = box.control({"local-time"});
  return local.find(" 08:3") != std::string::npos ? "" : "the box time did not move: " + local;
}

// A change of the Ethernet links reaches the Notify task: the link trap at
// once, the link mail at the task's next pass. The status mail of the
// schedule (every day at 08:30 to 08:39) follows at the first status check
// that finds the box's time in its window; the checks come 6 minutes apart,
// so the test lets the box's ticks run ahead instead of waiting for them.
TEST_F(NotifyBox, TheLinkTrapTheLinkMailAndTheScheduledStatusMailGoOut) {
  std::vector<std::string> params = kTrapParams;
  for (const char *line :
       {"trap_lnk = on", "smtp_srv = 192.0.2.1", "smtp_ssl = on", "smtp_auth = on", "smtp_usr = device",
        "smtp_pwd = s3cret", "smtp_sender = box@lab.test", "mailto_1 = ops@lab.test", "noti_lnk_1 = on",
        "noti_stat_1 = on", "notistat_d = al", "notistat_h = 8", "notistat_tm = 3"})
    params.push_back(line);
  ASSERT_TRUE(startBox(params, lanPeersSetup(TrapSink::lanSetup() + "\n" + MailSink::lanSetup(),
                                             TrapSink::listening() + " && " + MailSink::listening())));
  ASSERT_EQ(moveClockToHalfPastEight(box), "");
  TrapSink traps(box);
  MailSink mails(box);
  ASSERT_TRUE(waitForTrap(
      box, traps, [](const LoggedTrap &t) { return t.generic != 6; }, kRestartTrapMs))
      << "no restart trap:\n"
      << traps.text();

  // The second PHY loses its link (the box's own network stays up): event 17
  // with the link word, PHY 0's bit alone.
  ASSERT_EQ(box.control({"phy-link", "4", "down"}), "ok");
  const std::string base = ".1.3.6.1.4.1.32473.2.51.";
  std::optional<LoggedTrap> link = waitForTrap(
      box, traps,
      [&](const LoggedTrap &t) { return t.generic == 6 && varbind(t, base + "1") == "INTEGER: 17"; },
      kEventTrapMs);
  ASSERT_TRUE(link.has_value()) << "no link trap:\n" << traps.text();
  EXPECT_EQ(varbind(*link, base + "2"), "INTEGER: 1") << link->varbinds;
  EXPECT_EQ(varbind(*link, base + "3"), "STRING: \"network link event\"") << link->varbinds;

  // The task's loop waits 30 s between its passes.
  ASSERT_TRUE(box.waitFor([&] { return !mails.mail(1).empty(); }, kRestartMailMs)) << "no link mail:\n"
                                                                                   << mails.serverLog();
  // (The card slot's report of no card, queued at the task's start, goes in
  // the same mail and names it.)
  std::string linkMail = mails.mail(1);
  EXPECT_NE(linkMail.find("X-Peer-To: ops@lab.test\r\n"), std::string::npos) << linkMail;
  size_t links = linkMail.find("=== Network links ===");
  ASSERT_NE(links, std::string::npos) << linkMail;
  EXPECT_NE(linkMail.find("Left  RJ-45 network connector: no link", links), std::string::npos) << linkMail;
  EXPECT_NE(linkMail.find("Right RJ-45 network connector: link established", links), std::string::npos)
      << linkMail;

  // Each skip of 6 minutes makes the next status check due at once; the
  // first check after a start or a change reads the schedule, a later one
  // sends.
  std::string status;
  for (int skip = 0; skip < 6 && status.empty(); ++skip) {
    ASSERT_EQ(box.control({"gpio-counter-skip", "36100"}), "ok");
    box.waitFor([&] { return !(status = mails.mail(2)).empty(); }, 10000);
  }
  ASSERT_FALSE(status.empty()) << "no status mail at " << box.control({"local-time"}) << ":\n"
                               << mails.serverLog();
  EXPECT_TRUE(std::regex_search(status, std::regex("\r\nSubject: status information [^\r\n]*\r\n")))
      << status;
  EXPECT_NE(status.find("X-Peer-To: ops@lab.test\r\n"), std::string::npos) << status;
  EXPECT_NE(status.find("=== USB Devices ==="), std::string::npos)
      << "the status mail lists the devices" << status;
}

} // namespace
