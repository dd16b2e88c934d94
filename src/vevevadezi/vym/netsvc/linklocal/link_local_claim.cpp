#include "vevevadezi/vym/netsvc/linklocal/link_local_claim.h"

#include <algorithm>

namespace vym::netsvc {

int64_t LinkLocalClaim::randomTicks(int64_t low, int64_t high) const {
  return std::clamp(random_ != nullptr ? random_(low, high) : low, low, high);
}

void LinkLocalClaim::start(uint32_t address, int64_t now) {
  address_ = address;
  phase_ = Phase::Probing;
  sent_ = 0;
  int64_t begin = now;
  if (conflicts_ >= kMaxConflicts && now < lastStart_ + kRateLimitInterval)
    begin = lastStart_ + kRateLimitInterval;
  due_ = begin + randomTicks(0, kProbeWait);
  lastStart_ = due_;
  defended_ = false;
  settled_ = false;
}

bool LinkLocalClaim::takeSettled() {
  if (phase_ != Phase::Held || settled_)
    return false;
  settled_ = true;
  conflicts_ = 0;
  return true;
}

LinkLocalClaim::Action LinkLocalClaim::onTime(int64_t now) {
  if (nextDue() < 0 || now < due_)
    return Action::None;
  if (phase_ == Phase::Probing) {
    if (sent_ < kProbes) {
      ++sent_;
      due_ = now + (sent_ < kProbes ? randomTicks(kProbeMin, kProbeMax) : kAnnounceWait);
      return Action::SendProbe;
    }
    phase_ = Phase::Announcing;
    sent_ = 0;
  }
  ++sent_;
  if (sent_ >= kAnnouncements)
    phase_ = Phase::Held;
  due_ = now + kAnnounceInterval;
  return Action::SendAnnouncement;
}

LinkLocalClaim::Action LinkLocalClaim::onArp(const ArpPacket &packet, int64_t now) {
  if (phase_ == Phase::Idle || !fromOtherHost(packet))
    return Action::None;
  bool uses = packet.senderIp == address_;
  if (phase_ == Phase::Probing) {
    // Before the first probe (the rate limit's pause) the claim has not
    // begun: nothing there is a conflict yet.
    if (sent_ == 0)
      return Action::None;
    // Another host probing for the same address counts as one that has it.
    bool probesToo = packet.senderIp == 0 && packet.op == kArpRequest && packet.targetIp == address_;
    if (!uses && !probesToo)
      return Action::None;
    ++conflicts_;
    return Action::GiveUp;
  }
  if (!uses)
    return Action::None;
  if (defended_ && now - lastDefence_ < kDefendInterval) {
    ++conflicts_;
    return Action::GiveUp;
  }
  defended_ = true;
  lastDefence_ = now;
  return Action::SendAnnouncement;
}

} // namespace vym::netsvc
