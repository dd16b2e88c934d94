/*
 * Keeps the installed display in an atomic pointer and falls back to one static NoDisplay, so
 * displayPort() always returns a usable reference.
 */
#include "vevevadezi/vym/core/runtime/display_port.h"

#include <atomic>

namespace vym::runtime {

namespace {

class NoDisplay : public DisplayPort {
public:
  bool exists() const override { return false; }
  int failedSupplies() const override { return 0; }
  // Reports success with nothing shown, as callers expect when there is no display.
  int show(char, char, unsigned) override { return 1; }
  int release(char, char) override { return 0; }
  int sweepStep(int) override { return 1; }
  void showIdle() override {}
};

NoDisplay standIn;
std::atomic<DisplayPort *> installed{nullptr};

} // namespace

DisplayPort &displayPort() {
  DisplayPort *p = installed.load();
  return p != nullptr ? *p : standIn;
}

void setDisplayPort(DisplayPort *port) {
  installed.store(port);
}

bool displayPortInstalled() {
  return installed.load() != nullptr;
}

} // namespace vym::runtime
