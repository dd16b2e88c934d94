// Running things as a host on the box's cable: in its "lan" namespace.
#pragma once

#include <string>
#include <vector>

#include "box_harness.h"

// The argv that runs args in the box's "lan" namespace.
inline std::vector<std::string> lanArgv(const Box &box, const std::vector<std::string> &args) {
  std::vector<std::string> argv = {"ip", "netns", "exec", box.lanNamespace()};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Starts the box on this fixture; multicast from "lan" then leaves through
// the cable, as the box's responders need for their answers to be heard.
inline bool startWithLanMulticast(Box &box, const std::string &fixture) {
  BoxOptions options;
  options.fixture = fixture;
  if (!box.start(options))
    return false;
  runCommand(lanArgv(box, {"ip", "route", "add", "224.0.0.0/4", "dev", "box-eth0"}), 10);
  return true;
}
