// The mail servers of the box tests in the "lan" namespace: Exim takes the
// box's mails (STARTTLS and AUTH LOGIN required) and delivers them into one
// maildir per recipient; Dovecot serves the maildir of "box" over POP3
// (USER/PASS, APOP, POP3S), so the box's own mails to box@lab.test land in the
// mailbox it polls. A capture of port 25 shows what went over the wire in
// clear. With helpers that read the stored mails.
#pragma once

#include <algorithm>
#include <dirent.h>
#include <gtest/gtest.h>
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
#include "support/exim_config.h"

constexpr const char *kLanIp = "192.0.2.1";

// Runs argv inside the "lan" namespace.
inline std::vector<std::string> inLan(const std::string &ns, std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"ip", "netns", "exec", ns});
  return argv;
}

inline void writeFile(const std::string &path, const std::string &text, mode_t mode = 0644) {
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  chmod(path.c_str(), mode);
}

// The files of a maildir (new and cur), each read whole, in name order.
inline std::vector<std::string> maildirMails(const std::string &dir) {
  std::vector<std::string> names;
  for (const char *sub : {"/new", "/cur"}) {
    if (DIR *d = opendir((dir + sub).c_str())) {
      while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
          names.push_back(dir + sub + "/" + e->d_name);
      closedir(d);
    }
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> out;
  for (const std::string &n : names)
    out.push_back(readTextFile(n));
  return out;
}

// The header block of a stored mail (up to its first empty line).
inline std::string headerOf(const std::string &mail) {
  size_t end = mail.find("\n\n");
  return end == std::string::npos ? mail : mail.substr(0, end + 1);
}
inline std::string bodyOf(const std::string &mail) {
  size_t end = mail.find("\n\n");
  return end == std::string::npos ? "" : mail.substr(end + 2);
}

// The value of a header field (first occurrence, continuation lines joined).
inline std::string headerField(const std::string &mail, const std::string &name) {
  std::smatch m;
  std::string header = headerOf(mail);
  if (!std::regex_search(header, m, std::regex("(^|\n)" + name + ": ?([^\n]*(\n[ \t][^\n]*)*)")))
    return "<missing>";
  return std::regex_replace(m[2].str(), std::regex("\n[ \t]"), " ");
}

// Exim, Dovecot and a capture of port 25, all in "lan", with their files in
// one directory that the mail user (Exim's own) can enter. They listen before
// the daemon starts (the box's lan set-up starts them), so its first mail and
// its first poll find them, however slowly a busy machine brings them up.
class MailWorld {
public:
  MailWorld() = default;
  MailWorld(const MailWorld &) = delete;
  MailWorld &operator=(const MailWorld &) = delete;
  ~MailWorld() { stop(); }

  // Makes the files: the key pair, the folders and both configurations.
  bool prepare() {
    char dir[] = "/tmp/vym-mail-world-XXXXXX";
    if (mkdtemp(dir) == nullptr)
      return false;
    dir_ = dir;
    chmod(dir, 0755);
    CommandResult made =
        runCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                    "/CN=mail.test", "-keyout", dir_ + "/key.pem", "-out", dir_ + "/cert.pem"},
                   60);
    if (made.status != 0)
      return fail("openssl: " + made.output);
    for (const char *sub :
         {"/spool", "/log", "/mail", "/mail/box", "/mail/box/new", "/mail/box/cur", "/mail/box/tmp",
          "/mail/ops", "/mail/evil", "/mail/guest", "/mail/latin", "/dovecot-run", "/dovecot-state"})
      mkdir((dir_ + sub).c_str(), 0755);
    writeFile(dir_ + "/exim.conf", eximConfigText(dir_, kLanIp, 25));
    writeDovecotConfig();
    // The key is read by Exim after it dropped root.
    if (runCommand({"sh", "-c",
                    "chown -R Debian-exim:Debian-exim " + dir_ + "/spool " + dir_ + "/log " + dir_ +
                        "/mail " + dir_ + "/key.pem"},
                   30)
            .status != 0)
      return fail("chown");
    return true;
  }

  // The box's lan set-up (BoxOptions::lanSetup) that starts the capture,
  // Exim and Dovecot, each noting its pid, and ends once Exim (25) and
  // Dovecot (110, 995) listen and the capture writes.
  std::string lanSetup() const {
    return lanPeersSetup("dumpcap -q -i any -f 'tcp port 25' -w " + dir_ + "/smtp.pcapng &\necho $! >" +
                             dir_ + "/capture.pid\nexim4 -bdf -C " + dir_ + "/exim.conf &\necho $! >" + dir_ +
                             "/exim.pid\ndovecot -F -c " + dir_ + "/dovecot.conf >" + dir_ +
                             "/dovecot.out 2>&1 &\necho $! >" + dir_ + "/dovecot.pid",
                         lanListens('t', 25) + " && " + lanListens('t', 110) + " && " + lanListens('t', 995) +
                             " && test -s " + dir_ + "/smtp.pcapng");
  }

  // Ends the capture, so that its file is whole.
  void stopCapture() { stopProcess("capture", "dumpcap"); }
  void stop() {
    stopCapture();
    stopProcess("exim", "exim4");
    stopProcess("dovecot", "dovecot");
    if (!dir_.empty() && getenv("VYM_KEEP_MAIL_WORLD") == nullptr)
      runCommand({"rm", "-rf", dir_}, 30);
  }

  // A mail put into the polled mailbox as Dovecot's user owns it.
  void seed(const std::string &name, const std::string &text) {
    std::string path = dir_ + "/mail/box/new/" + name;
    writeFile(path, text, 0600);
    runCommand({"chown", "Debian-exim:Debian-exim", path}, 10);
  }
  bool seededGone(const std::string &name) const {
    struct stat st;
    return stat((dir_ + "/mail/box/new/" + name).c_str(), &st) != 0 && mailboxMails().empty();
  }
  std::vector<std::string> mailboxMails() const { return maildirMails(dir_ + "/mail/box"); }
  // What Exim delivered to a local part.
  std::vector<std::string> delivered(const std::string &local) const {
    return maildirMails(dir_ + "/mail/" + local);
  }
  std::string eximLog() const { return readTextFile(dir_ + "/log/mainlog"); }
  // The folder that holds one maildir per local part.
  std::string mailDir() const { return dir_ + "/mail"; }
  std::string dovecotLog() const { return readTextFile(dir_ + "/dovecot.out"); }
  std::string capture() const { return readTextFile(dir_ + "/smtp.pcapng"); }
  const std::string &failure() const { return failure_; }

private:
  bool fail(const std::string &why) {
    failure_ = why;
    return false;
  }
  // Ends a peer the lan set-up started (no child of this process): SIGTERM,
  // then SIGKILL when it is still there after 30 s.
  // Only while the pid names that program: once the box stopped it, the pid
  // may be another process's.
  void stopProcess(const char *peer, const char *program) {
    if (dir_.empty())
      return;
    std::string pidFile = dir_ + "/" + peer + ".pid";
    pid_t pid = static_cast<pid_t>(atoi(readTextFile(pidFile).c_str()));
    unlink(pidFile.c_str());
    auto running = [&] {
      std::string stat = readTextFile("/proc/" + std::to_string(pid) + "/stat");
      size_t name = stat.find('('), end = stat.rfind(')');
      return name != std::string::npos && end != std::string::npos && end + 2 < stat.size() &&
             stat.compare(name + 1, end - name - 1, program) == 0 && stat[end + 2] != 'Z';
    };
    if (pid <= 0 || !running())
      return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 300 && running(); ++i)
      usleep(100 * 1000);
    if (running())
      kill(pid, SIGKILL);
  }

  // POP3 and POP3S for the user "box", APOP allowed; the mailbox is the
  // maildir Exim delivers box@lab.test into.
  void writeDovecotConfig() {
    writeFile(dir_ + "/users", "box:{PLAIN}popsecret\n");
    writeFile(dir_ + "/dovecot.conf",
              "base_dir = " + dir_ + "/dovecot-run\nstate_dir = " + dir_ +
                  "/dovecot-state\nlog_path = /dev/stderr\n"
                  "protocols = pop3\nlisten = " +
                  kLanIp + "\nssl = yes\nssl_cert = <" + dir_ + "/cert.pem\nssl_key = <" + dir_ +
                  "/key.pem\n"
                  "disable_plaintext_auth = no\nauth_mechanisms = plain login apop\nauth_verbose = yes\n"
                  "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " +
                  dir_ +
                  "/users\n}\n"
                  "userdb {\n  driver = static\n  args = uid=Debian-exim gid=Debian-exim home=" +
                  dir_ + "/mail/%u\n}\nfirst_valid_uid = 1\nmail_location = maildir:" + dir_ +
                  "/mail/%u\n"
                  "default_internal_user = mail\ndefault_login_user = mail\n"
                  "service pop3-login {\n  inet_listener pop3 {\n    port = 110\n  }\n"
                  "  inet_listener pop3s {\n    port = 995\n    ssl = yes\n  }\n}\n");
  }

  std::string dir_;
  std::string failure_;
};

// A mail as a mail program would leave it in a maildir (LF line ends).
inline std::string mailText(const std::string &from, const std::string &subject, const std::string &body) {
  return "Return-Path: <" + from + ">\nFrom: " + from + "\nTo: box@lab.test\nSubject: " + subject +
         "\nDate: Sun, 13 Dec 2026 10:00:00 +0000\nMessage-ID: <" + std::to_string(rand()) +
         "@lab.test>\nMIME-Version: 1.0\nContent-Type: text/plain; charset=us-ascii\n\n" + body;
}
