#include "vevevadezi/vym/notify/trap_sender.h"

namespace vym::notify {

namespace {

class SilentTrapSender : public TrapSender {
public:
  bool sendEventTrap(int, const TrapVariables &) override { return false; }
  bool sendRestartTrap(int, bool, int) override { return false; }
};

SilentTrapSender silent;
std::atomic<TrapSender *> installed{nullptr};

} // namespace

std::atomic<int32_t> trapsSent[2] = {{-1}, {-1}};

TrapSender &trapSender() {
  TrapSender *s = installed.load();
  return s != nullptr ? *s : silent;
}

void setTrapSender(TrapSender *sender) {
  installed.store(sender);
}

} // namespace vym::notify
