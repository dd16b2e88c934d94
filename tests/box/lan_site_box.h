// The fixture of the tests in which another web site, on 192.0.2.1:8080 in
// the box's "lan" namespace, serves pages a browser there opens: the box
// runs with a certificate pair for its address and its web server up; the
// site's server ends with the test.
#pragma once

#include <gtest/gtest.h>
#include <iostream>
#include <signal.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <utility>
#include <vector>

#include "box_harness.h"
#include "lan_host.h"

class LanSiteBox : public ::testing::Test {
protected:
  // shotPrefix starts the names of the pictures kept under VYM_KEEP_SCREENSHOTS.
  explicit LanSiteBox(std::string shotPrefix) : shotPrefix(std::move(shotPrefix)) {}

  void SetUp() override {
    ASSERT_TRUE(fixture.addCertificatePair("192.0.2.10")) << fixture.error();
    BoxOptions options;
    options.fixture = fixture.path();
    ASSERT_TRUE(box.start(options)) << box.startOutput();
    ASSERT_TRUE(box.waitForStderr(kBanner, kBannerMs).has_value()) << "no start banner";
    ASSERT_TRUE(box.waitForListening(80, kBannerMs)) << "no web server";
  }
  void TearDown() override {
    if (site > 0) {
      kill(site, SIGTERM);
      waitpid(site, nullptr, 0);
    }
    if (HasFailure())
      std::cerr << "box " << box.name() << ":\n" << box.logTail();
    box.stop();
  }
  CommandResult inLan(const std::vector<std::string> &args, int seconds = 30) {
    return runCommand(lanArgv(box, args), seconds);
  }
  // Starts the site's server (args, run in "lan"); true once url answers.
  bool serveSite(const std::vector<std::string> &args, const std::string &url) {
    site = spawnBackground(lanArgv(box, args));
    return site > 0 &&
           box.waitFor(
               [&] {
                 return inLan({"curl", "-sf", "--max-time", "2", "-o", "/dev/null", url}).status == 0;
               },
               20000);
  }
  std::string paramFile() { return readTextFile(box.root() + "/etc/params.dat"); }
  bool exists(const std::string &file) {
    struct stat st;
    return stat((box.root() + file).c_str(), &st) == 0;
  }
  // The steps of tools/browse that keep what the page shows as <name>.html
  // (and its picture where asked for).
  std::string keep(const std::string &name) {
    std::string steps = "{\"dom\": \"" + box.runDir() + "/" + name + ".html\"}";
    if (const char *dir = getenv("VYM_KEEP_SCREENSHOTS"))
      steps += ", {\"shot\": \"" + std::string(dir) + "/" + shotPrefix + name + ".png\"}";
    return steps;
  }
  std::string kept(const std::string &name) { return readTextFile(box.runDir() + "/" + name + ".html"); }

  FixtureCopy fixture;
  Box box;
  pid_t site = -1;

private:
  std::string shotPrefix;
};
