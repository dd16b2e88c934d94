// An update image that arrives by mail: the operator's "update kiv" mail with
// the current TAN in its text part and the image as a base64 attachment lies
// in the mailbox Dovecot serves in "lan"; the box's POP3 pass hands it to the
// image writer, which writes the simulated firmware partition byte for byte
// and ends the daemon with exit code 2. The box ends, so it has a box of its
// own. Software packages that must be refused leave the installed one.
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "box_harness.h"
#include "mail_world.h"
#include "refused_packages.h"

namespace {

// The Notify task's first pass comes 15 s after its start; a poll a minute
// later at most (the tests ask for one at once, as the mail page's "check
// now" does, so the scheduled poll is only the fallback).
constexpr int kFirstPassMs = 60000;
constexpr int kPollMs = 90000;

const std::vector<std::string> kParams = {"smtp_srv = 192.0.2.1",    "smtp_ssl = on",
                                          "smtp_auth = on",          "smtp_usr = device",
                                          "smtp_pwd = s3cret",       "smtp_sender = box@lab.test",
                                          "mailto_1 = ops@lab.test", "noti_pup_1 = on",
                                          "sys_name = lab-box",      "pop3 = on",
                                          "pop3_srv = 192.0.2.1",    "pop3_usr = box",
                                          "pop3_pwd = popsecret",    "pop3_sec = 2",
                                          "pop3_port = 995",         "pop3_poll = 1"};

// The operator's update mail: the TAN in a text part, the image as a base64
// attachment (76-character lines, as mail programs write them).
std::string updateMail(const std::string &tan, const std::string &base64) {
  std::string lines;
  for (size_t at = 0; at < base64.size(); at += 76)
    lines += base64.substr(at, 76) + "\n";
  const std::string b = "=_update_part_7f3a";
  return "Return-Path: <ops@lab.test>\nFrom: ops@lab.test\nTo: box@lab.test\nSubject: cmd: update kiv\n"
         "Date: Sun, 13 Dec 2026 10:00:00 +0000\nMessage-ID: <update-1@lab.test>\nMIME-Version: 1.0\n"
         "Content-Type: multipart/mixed; boundary=\"" +
         b + "\"\n\nThis is a multi-part message in MIME format.\n\n--" + b +
         "\nContent-Type: text/plain; charset=us-ascii\n\nTAN = " + tan + "\n\n--" + b +
         "\nContent-Type: application/octet-stream; name=\"fw.img\"\nContent-Transfer-Encoding: base64\n"
         "Content-Disposition: attachment; filename=\"fw.img\"\n\n" +
         lines + "\n--" + b + "--\n";
}

class MailUpdateBox : public ::testing::Test {
protected:
  void TearDown() override {
    if (HasFailure() && world != nullptr)
      std::cerr << "box " << box.name() << ":\n"
                << box.logTail() << "\nExim:\n"
                << world->eximLog() << "\nDovecot:\n"
                << world->dovecotLog();
    world.reset();
    box.stop();
  }

  // The TAN of the restart mail to the operator; "" while there is none.
  std::string restartTan() {
    std::smatch m;
    for (const std::string &mail : world->delivered("ops"))
      if (headerField(mail, "Subject").compare(0, 8, "Restart ") == 0 &&
          std::regex_search(mail, m, std::regex("\tTAN += ([A-Za-z0-9]{16})\n")))
        return m[1];
    return "";
  }

  // Starts the box with the mail parameters, the mail world listening before
  // the daemon starts, and waits for the restart mail that carries the TAN.
  void startWithMailWorld() {
    ASSERT_TRUE(fixture.addParams(kParams)) << fixture.error();
    world = std::make_unique<MailWorld>();
    ASSERT_TRUE(world->prepare()) << world->failure();
    BoxOptions options;
    options.fixture = fixture.path();
    options.lanSetup = world->lanSetup();
    ASSERT_TRUE(box.start(options)) << box.startOutput() << "\nDovecot:\n" << world->dovecotLog();
    ASSERT_TRUE(box.waitFor([&] { return !restartTan().empty(); }, kFirstPassMs)) << "no restart mail";
  }

  // Seeds the operator's update mail and asks the box to read its mailbox
  // now, as the mail page's "check now" button does.
  void deliverUpdateMail(const std::string &base64Image, const std::string &name = "3000.U1.lab") {
    world->seed(name, updateMail(restartTan(), base64Image));
    CommandResult asked = runCommand({"ip", "netns", "exec", box.lanNamespace(), "curl", "-sS", "--max-time",
                                      "10", "-o", "/dev/null", "-w", "%{http_code}", "-d", "checknow=1",
                                      "http://192.0.2.10/network/email.html"},
                                     30);
    EXPECT_EQ(asked.output, "200") << asked.output;
  }

  FixtureCopy fixture{"twophy"};
  Box box;
  std::unique_ptr<MailWorld> world;
};

// Software packages by mail that the writer refuses, one mail after the
// other (refusedPackages(): an entry climbs out of the root or writes
// through a link, the archive is cut short, an entry claims 8 GiB): the
// installed application and software.bin stay as they were, none of the
// packages' entries is written, in the box or out of it, and the daemon goes
// on running.
TEST_F(MailUpdateBox, RefusedSoftwarePackagesFromTheMailboxLeaveTheInstalledOne) {
  ASSERT_TRUE(fixture.write("flash/application/old", "old application")) << fixture.error();
  ASSERT_TRUE(fixture.write("flash/software.bin", std::string(128, 'h'))) << fixture.error();
  startWithMailWorld();
  if (HasFatalFailure())
    return;
  // "/flash/left" points at a folder of the box's run outside its root.
  std::string outside = box.runDir() + "/outside";
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  ASSERT_EQ(symlink(outside.c_str(), (box.root() + "/flash/left").c_str()), 0);
  size_t count = 0;
  for (const RefusedPackage &c : refusedPackages()) {
    SCOPED_TRACE(c.what);
    std::string base64;
    ASSERT_EQ(makeRefusedPackage(c, box.root() + "/tmp/pkg.img", "--compat-id 0x81 --software-id 22", outside,
                                 &base64),
              "");
    ++count;
    deliverUpdateMail(base64, std::to_string(3000 + count) + ".U1.lab");
    EXPECT_EQ(waitForRefusal(box, count, kPollMs + 30000), "");
    EXPECT_EQ(refusedPackageTraces(box.root(), outside), "");
  }
  EXPECT_TRUE(box.running());
}

TEST_F(MailUpdateBox, AFirmwareImageFromTheMailboxIsWrittenAndTheDaemonEndsWithExitCode2) {
  // The partition exists (the writer never creates it).
  ASSERT_TRUE(fixture.write("dev/mtdblock2", "old firmware")) << fixture.error();
  startWithMailWorld();
  if (HasFatalFailure())
    return;

  std::string payload = box.root() + "/tmp/fw.bin", image = box.root() + "/tmp/fw.img";
  CommandResult made =
      runCommand({"bash", "-c",
                  "head -c 150000 /dev/urandom > " + payload + " && " + toolPath("make-update-image") +
                      " --type fw --compat-id 0xffffffff --compat-level 99 " + payload + " " + image +
                      " && base64 -w0 " + image},
                 30);
  ASSERT_EQ(made.status, 0) << made.output;
  deliverUpdateMail(made.output);

  std::optional<int> status = box.waitForExit(kPollMs + 30000);
  ASSERT_TRUE(status.has_value()) << "still running; mailbox: " << world->mailboxMails().size() << " mails";
  EXPECT_EQ(*status, 2);
  std::string written = readTextFile(box.root() + "/dev/mtdblock2");
  EXPECT_TRUE(written == readTextFile(image)) << "the partition holds " << written.size() << " bytes";
  // The mail was deleted before the restart: it is not taken again.
  EXPECT_TRUE(world->mailboxMails().empty());
}

} // namespace
