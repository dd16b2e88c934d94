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
  if (fromDefaultName) {
    naming.conflictCount = 0;
    naming.current.clear();
  }
}

void MdnsEngine::stepProbing(int64_t now, std::vector<MdnsSend> &out) {
  if (state == MdnsState::Restart) {
    stepTick = now;
    state = MdnsState::Probing;
    probesSent = 0;
  }
  int64_t step = probeCount > kProbeCap ? kSlowProbeStepTicks : kProbeStepTicks;
  if (state == MdnsState::Probing && now - stepTick >= step) {
    out.push_back(build(MdnsMessageType::HostProbe));
    out.push_back(build(MdnsMessageType::ServiceProbe));
    if (++probesSent == kProbeRounds)
      state = MdnsState::Announcing;
    probeCount++;
    stepTick = now;
  } else if (state == MdnsState::Announcing && now - stepTick >= kProbeStepTicks) {
    out.push_back(build(MdnsMessageType::Announcement));
    state = MdnsState::Running;
    stepTick = now;
    // A finished round of probing ends a run of conflicts.
    probeCount = 0;
    // The announcement carries the address as it is now.
    addressAnnouncementsLeft = 0;
    if (naming.conflictCount != 0)
      nameToStore = true;
  }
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
    bool slow = probeCount > kProbeCap && state == MdnsState::Probing;
    sooner(stepTick + (slow ? kSlowProbeStepTicks : kProbeStepTicks) - now);
  }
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
