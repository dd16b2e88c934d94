// avahi-daemon in a box's "lan" namespace, on a private system bus: it
// publishes services (and its host name) on the cable as another host would,
// and its tools browse and resolve what the box publishes.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "box_harness.h"

// How long the box or avahi may take to answer or to settle a name on a busy
// machine.
constexpr int kAnswerWaitMs = 60000;

// A background process of a test, ended and reaped with the object.
class BackgroundPeer {
public:
  BackgroundPeer() = default;
  BackgroundPeer(const BackgroundPeer &) = delete;
  BackgroundPeer &operator=(const BackgroundPeer &) = delete;
  ~BackgroundPeer() { stop(); }
  void start(const std::vector<std::string> &argv) { pid = spawnBackground(argv); }
  void stop();
  pid_t pid = -1;
};

bool writeTextFile(const std::string &path, const std::string &text);

class AvahiPeer {
public:
  // Starts the bus (once) and avahi-daemon in the box's "lan" (box-eth0
  // only, IPv4), with this host name and the given service file (none when
  // empty); fails the test when avahi does not come up.
  void start(Box &box, const std::string &serviceXml, const std::string &hostName = "lanpeer");
  // Ends avahi-daemon (the bus stays for the next start).
  void stopDaemon() { avahi.stop(); }
  void stop() {
    avahi.stop();
    dbus.stop();
  }
  // An avahi tool in "lan" on this bus.
  CommandResult tool(const std::vector<std::string> &args) const;
  // avahi-daemon's log.
  std::string log() const;

private:
  std::vector<std::string> inLan(const std::vector<std::string> &args) const;

  Box *box = nullptr;
  BackgroundPeer dbus, avahi;
};
