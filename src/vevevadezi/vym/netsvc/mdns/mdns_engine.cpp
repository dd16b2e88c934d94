#include "vevevadezi/vym/netsvc/mdns/mdns_engine.h"

namespace vym::netsvc {

MdnsEngine::MdnsEngine() {
  rows[0].serviceLabel = "_https";
  rows[1].serviceLabel = "_http";
}

void MdnsEngine::resetProbe(bool fromDefaultName) {
  state = MdnsState::Probing;
  probesSent = 0;
  nextAnswerTick = 0;
  addressAnnouncementsLeft = 0;
  rxMessage = nullptr;
  rxLength = 0;
  for (MdnsRow &row : rows)
    row.pending = row.additional = 0;
  settling = false;
  if (fromDefaultName) {
    naming.conflictCount = 0;
    naming.hostConflictCount = 0;
    naming.current.clear();
  }
}

void MdnsEngine::stepProbing(int64_t now, std::vector<MdnsSend> &out) {
  if (state == MdnsState::Restart) {
    stepTick = now;
    state = MdnsState::Probing;
    probesSent = 0;
  }
  if (state == MdnsState::Probing && now - stepTick >= kProbeStepTicks && now >= probeHoldTick) {
    out.push_back(build(MdnsMessageType::HostProbe));
    out.push_back(build(MdnsMessageType::ServiceProbe));
    if (++probesSent == kProbeRounds)
      state = MdnsState::Announcing;
    stepTick = now;
  } else if (state == MdnsState::Announcing && now - stepTick >= kProbeStepTicks) {
    out.push_back(build(MdnsMessageType::Announcement));
    state = MdnsState::Running;
    stepTick = now;
    // The announcement carries the address as it is now.
    addressAnnouncementsLeft = 0;
    settling = naming.conflictCount != 0;
  }
}

void MdnsEngine::noteConflict(int64_t now) {
  bool recent = conflictsSeen > 0 && now - lastConflictTick < kConflictWindowTicks;
  lastConflictTick = now;
  conflictTicks[conflictNext] = now;
  conflictNext = (conflictNext + 1) % kConflictBurst;
  if (conflictsSeen < kConflictBurst)
    conflictsSeen++;
  // With the ring full, the next slot holds the oldest of the last
  // kConflictBurst conflicts. Once held, probing stays slow while conflicts
  // keep coming, until a quiet window.
  bool burst = conflictsSeen == kConflictBurst && now - conflictTicks[conflictNext] < kConflictWindowTicks;
  holdingProbes = burst || (holdingProbes && recent);
  if (holdingProbes)
    probeHoldTick = now + kConflictHoldTicks;
}

void MdnsEngine::settleNameWhenDue(int64_t now) {
  if (!settling || state != MdnsState::Running || now - stepTick < kNameSettleTicks)
    return;
  settling = false;
  nameToStore = true;
}

void MdnsEngine::announceAddressWhenDue(int64_t now, std::vector<MdnsSend> &out) {
  if (state != MdnsState::Running || addressAnnouncementsLeft <= 0 || now < nextAddressAnnouncement)
    return;
  MdnsSend update = build(MdnsMessageType::AddressAnnouncement);
  if (!update.datagrams.empty())
    out.push_back(std::move(update));
  addressAnnouncementsLeft--;
  nextAddressAnnouncement = now + kAddressAnnounceTicks;
}

std::vector<MdnsSend> MdnsEngine::onTimer(int64_t now) {
  std::vector<MdnsSend> out;
  if (nextAnswerTick != 0 && now >= nextAnswerTick) {
    nextAnswerTick = 0;
    if (state == MdnsState::Running) {
      MdnsSend answers = build(MdnsMessageType::Answers);
      if (!answers.datagrams.empty())
        out.push_back(std::move(answers));
    }
  }
  stepProbing(now, out);
  settleNameWhenDue(now);
  announceAddressWhenDue(now, out);
  return out;
}

void MdnsEngine::setAddress(uint32_t newAddress, int64_t now) {
  if (newAddress == address)
    return;
  address = newAddress;
  if (state != MdnsState::Running)
    return;
  addressAnnouncementsLeft = kAddressAnnouncements;
  nextAddressAnnouncement = now;
}

int64_t MdnsEngine::waitTicks(int64_t now) const {
  bool limited = false;
  int64_t wait = 0;
  auto sooner = [&](int64_t ticks) {
    if (!limited || ticks < wait)
      wait = ticks;
    limited = true;
  };
  if (state == MdnsState::Restart) {
    sooner(1);
  } else if (state != MdnsState::Running) {
    int64_t due = stepTick + kProbeStepTicks;
    if (state == MdnsState::Probing && probeHoldTick > due)
      due = probeHoldTick;
    sooner(due - now);
  }
  if (state == MdnsState::Running && settling)
    sooner(stepTick + kNameSettleTicks - now);
  if (nextAnswerTick != 0)
    sooner(nextAnswerTick - now);
  if (state == MdnsState::Running && addressAnnouncementsLeft > 0)
    sooner(nextAddressAnnouncement - now);
  if (!limited)
    return -1;
  return wait < 1 ? 1 : wait;
}

bool MdnsEngine::takeNameToStore(std::string *name) {
  if (!nameToStore)
    return false;
  nameToStore = false;
  *name = naming.current;
  return true;
}

} // namespace vym::netsvc
