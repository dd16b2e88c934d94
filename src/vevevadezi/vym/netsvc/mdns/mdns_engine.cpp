#include "vevevadezi/vym/netsvc/mdns/mdns_engine.h"

namespace vym::netsvc {

MdnsEngine::MdnsEngine() {
  rows[0].serviceLabel = "_https";
  rows[1].serviceLabel = "_http";
}

void MdnsEngine::resetProbe(bool fromDefaultName) {
  probeStep = 0;
  nextAnswerTick = 0;
  rxMessage = nullptr;
  rxLength = 0;
  for (MdnsRow &row : rows)
    row.pending = row.additional = 0;
  if (fromDefaultName) {
    naming.conflictCount = 0;
    naming.current.clear();
  }
}

std::vector<MdnsSend> MdnsEngine::onTimer(int64_t now) {
  std::vector<MdnsSend> out;
  if (nextAnswerTick != 0 && now >= nextAnswerTick) {
    nextAnswerTick = 0;
    if (probeStep > 3) {
      MdnsSend answers = build(MdnsMessageType::Answers);
      if (!answers.datagrams.empty())
        out.push_back(std::move(answers));
    }
  }
  if (probeStep == -1) {
    stepTick = now;
    probeStep = 0;
  }
  int64_t step = probeCount > kProbeCap ? kSlowProbeStepTicks : kProbeStepTicks;
  if (probeStep >= 0 && probeStep <= 2 && now - stepTick >= step) {
    out.push_back(build(MdnsMessageType::HostProbe));
    out.push_back(build(MdnsMessageType::ServiceProbe));
    probeStep++;
    probeCount++;
    stepTick = now;
  } else if (probeStep == 3 && now - stepTick >= kProbeStepTicks) {
    out.push_back(build(MdnsMessageType::Announcement));
    probeStep = 4;
    stepTick = now;
    // A finished round of probing ends a run of conflicts.
    probeCount = 0;
    if (naming.conflictCount != 0)
      nameToStore = true;
  }
  return out;
}

int64_t MdnsEngine::waitTicks(int64_t now) const {
  int64_t wait = -1;
  if (probeStep <= 3) {
    int64_t step = probeCount > kProbeCap && probeStep != 3 ? kSlowProbeStepTicks : kProbeStepTicks;
    wait = probeStep < 0 ? 1 : stepTick + step - now;
  }
  if (nextAnswerTick != 0 && (wait < 0 || nextAnswerTick - now < wait))
    wait = nextAnswerTick - now;
  if (wait == -1)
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
