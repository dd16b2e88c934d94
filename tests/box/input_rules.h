// The rules of the INPUT chain of a box's filter table, as a save tool
// (iptables-legacy-save, ip6tables-legacy-save) prints them: one "-A INPUT"
// line each.
#pragma once

#include <string>

#include "box_harness.h"

inline std::string inputRules(const Box &box, const char *saveTool) {
  std::string all =
      runCommand({"ip", "netns", "exec", box.boxNamespace(), saveTool, "-t", "filter"}, 30).output;
  std::string rules;
  size_t pos = 0;
  while ((pos = all.find("-A INPUT ", pos)) != std::string::npos) {
    size_t end = all.find('\n', pos);
    rules += all.substr(pos, end - pos) + "\n";
    pos = end;
  }
  return rules;
}
