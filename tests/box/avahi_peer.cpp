#include "avahi_peer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lan_host.h"

void BackgroundPeer::stop() {
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
}

bool writeTextFile(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "w");
  if (f == nullptr)
    return false;
  fputs(text.c_str(), f);
  return fclose(f) == 0;
}

std::vector<std::string> AvahiPeer::inLan(const std::vector<std::string> &args) const {
  return lanArgv(*box, args);
}

void AvahiPeer::start(Box &onBox, const std::string &serviceXml, const std::string &hostName) {
  box = &onBox;
  std::string run = box->runDir();
  std::string services = run + "/avahi-services";
  mkdir(services.c_str(), 0755);
  std::string serviceFile = services + "/peer.service";
  unlink(serviceFile.c_str());
  if (!serviceXml.empty()) {
    ASSERT_TRUE(writeTextFile(serviceFile, serviceXml));
  }
  ASSERT_TRUE(writeTextFile(run + "/dbus.conf",
                            "<busconfig><type>system</type><listen>unix:path=" + run +
                                "/dbus.sock</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                "<allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
                                "<allow receive_sender=\"*\"/></policy></busconfig>\n"));
  ASSERT_TRUE(writeTextFile(run + "/avahi.conf", "[server]\nhost-name=" + hostName +
                                                     "\nuse-ipv4=yes\nuse-ipv6=no\n"
                                                     "allow-interfaces=box-eth0\nenable-dbus=yes\n[publish]\n"
                                                     "publish-hinfo=no\npublish-workstation=no\n"));
  if (dbus.pid <= 0) {
    dbus.start(inLan({"dbus-daemon", "--nofork", "--config-file=" + run + "/dbus.conf"}));
    ASSERT_TRUE(box->waitFor([&] { return access((run + "/dbus.sock").c_str(), F_OK) == 0; }, 20000));
  }
  mkdir("/run/avahi-daemon", 0755);
  // Its own /run/avahi-daemon (pid file, socket) and services directory,
  // so that parallel tests do not meet.
  avahi.start(
      {"sh", "-c",
       "exec ip netns exec \"$0\" unshare -m sh -c 'mount -t tmpfs none /run/avahi-daemon && mount "
       "--bind \"$1\" /etc/avahi/services && DBUS_SYSTEM_BUS_ADDRESS=unix:path=\"$2\" exec avahi-daemon "
       "-f \"$3\" --no-drop-root --no-chroot --no-rlimits' sh \"$1\" \"$2\" \"$3\" 2>\"$4\"",
       box->lanNamespace(), services, run + "/dbus.sock", run + "/avahi.conf", run + "/avahi.err"});
  ASSERT_TRUE(box->waitFor([&] { return log().find("Server startup complete") != std::string::npos; }, 30000))
      << log();
}

CommandResult AvahiPeer::tool(const std::vector<std::string> &args) const {
  std::vector<std::string> argv = {"env",
                                   "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + box->runDir() + "/dbus.sock"};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(inLan(argv), 30);
}

std::string AvahiPeer::log() const {
  return box == nullptr ? "" : readTextFile(box->runDir() + "/avahi.err");
}
