// Handling a received mDNS datagram: questions for our names, known answers
// that suppress ours, and records of other hosts that conflict with ours.
#include <arpa/inet.h>
#include <string.h>

#include "vevevadezi/vym/core/text/byte_order.h"
#include "vevevadezi/vym/netsvc/mdns/mdns_engine.h"

namespace vym::netsvc {

namespace {
constexpr int64_t kAnswerDelays[4] = {3, 6, 9, 12};
constexpr uint32_t kPtrKnownTtl = 3600;
constexpr uint32_t kKnownTtl = 30;
constexpr uint8_t kAnyInstance = kBitSrv | kBitTxt | kBitHost;
constexpr uint8_t kAnyShared = kBitSrv | kBitPtr | kBitTxt | kBitHost;
constexpr uint8_t kAnswerBits = 0x7D;

uint8_t bitOfType(uint16_t type) {
  switch (type) {
  case kDnsTypeSrv:
    return kBitSrv;
  case kDnsTypeTxt:
    return kBitTxt;
  case kDnsTypeA:
    return kBitHost;
  case kDnsTypePtr:
    return kBitPtr;
  default:
    return 0;
  }
}

} // namespace

int MdnsEngine::matchName(const DnsName &name, bool *host, bool *shared) const {
  *host = *shared = false;
  if (name.count == 2 && name.labelIs(1, "local", 5) && name.labelIs(0, naming.hostLabel())) {
    *host = true;
    return 0;
  }
  int first = name.count == 4 ? 1 : (name.count == 3 ? 0 : -1);
  if (first < 0 || !name.labelIs(first + 1, "_tcp", 4) || !name.labelIs(first + 2, "local", 5))
    return -1;
  for (int r = 0; r < kRows; r++) {
    if (!rowActive(r) || !name.labelIs(first, rows[r].serviceLabel, strlen(rows[r].serviceLabel)))
      continue;
    if (first == 0) {
      *shared = true;
      return r;
    }
    if (name.labelIs(0, naming.current))
      return r;
  }
  return -1;
}

void MdnsEngine::delayAnswer(int64_t now) {
  // A flood of questions must not push the answer out for ever.
  if (nextAnswerTick != 0)
    return;
  nextAnswerTick = now + kAnswerDelays[answerDelayIndex];
  answerDelayIndex = (answerDelayIndex + 1) % 4;
}

namespace {
bool isTypesName(const DnsName &name) {
  return name.count == 4 && name.labelIs(0, "_services", 9) && name.labelIs(1, "_dns-sd", 7) &&
         name.labelIs(2, "_udp", 4) && name.labelIs(3, "local", 5);
}
} // namespace

bool MdnsEngine::handleTypesQuestion(const DnsQuestion &q, int64_t now) {
  if (!isTypesName(q.name))
    return false;
  if (q.type != kDnsTypePtr && q.type != kDnsTypeAny)
    return true;
  for (int r = 0; r < kRows; r++)
    if (rowActive(r))
      ask(r, kBitTypes | kBitShared);
  delayAnswer(now);
  return true;
}

void MdnsEngine::handleTypesRecord(const DnsRecord &rec) {
  if (rec.type != kDnsTypePtr || rec.ttl <= kPtrKnownTtl || !isTypesName(rec.name))
    return;
  DnsName target;
  size_t pos = rec.rdOffset;
  bool host = false, shared = false;
  if (!readDnsName(rxMessage, rec.rdOffset + rec.rdLength, &pos, &target))
    return;
  int r = matchName(target, &host, &shared);
  if (r >= 0 && shared)
    rows[r].pending &= static_cast<uint8_t>(~kBitTypes);
}

void MdnsEngine::ask(int r, uint8_t bits) {
  rows[r].pending |= bits;
  rxAsked[r] |= bits;
}

void MdnsEngine::handleQuestion(const DnsQuestion &q, int64_t now) {
  if (handleTypesQuestion(q, now))
    return;
  bool host = false, shared = false;
  int r = matchName(q.name, &host, &shared);
  if (r < 0)
    return;
  if (host) {
    ask(r, kBitHostAsked);
    return;
  }
  if (q.type == kDnsTypeAny) {
    ask(r, shared ? kAnyShared | kBitShared : kAnyInstance);
    if (shared)
      delayAnswer(now);
    return;
  }
  uint8_t bit = bitOfType(q.type);
  if (bit == 0)
    return;
  ask(r, shared ? bit | kBitShared : bit);
  if (bit == kBitPtr)
    delayAnswer(now);
}

bool MdnsEngine::srvIsOurs(const DnsRecord &r, int row) const {
  if (r.rdLength < 7)
    return false;
  const uint8_t *p = rxMessage + r.rdOffset;
  if (text::getBe16(p) != 0 || text::getBe16(p + 2) != 0 || text::getBe16(p + 4) != rows[row].port)
    return false;
  DnsName target;
  size_t pos = r.rdOffset + 6;
  return readDnsName(rxMessage, r.rdOffset + r.rdLength, &pos, &target) && target.count == 2 &&
         target.labelIs(0, naming.hostLabel()) && target.labelIs(1, "local", 5);
}

int MdnsEngine::compareSrv(const DnsRecord &r, int row) const {
  if (r.rdLength < 7)
    return 0;
  const uint8_t *p = rxMessage + r.rdOffset;
  if (text::getBe16(p) != 0 || text::getBe16(p + 2) != 0)
    return 1;
  uint16_t port = text::getBe16(p + 4);
  if (port != rows[row].port)
    return port > rows[row].port ? 1 : -1;
  DnsName target;
  size_t pos = r.rdOffset + 6;
  if (!readDnsName(rxMessage, r.rdOffset + r.rdLength, &pos, &target) || target.count == 0)
    return 0;
  std::string ours = naming.hostLabel();
  size_t theirs = target.lengths[0];
  if (theirs != ours.size())
    return theirs > ours.size() ? 1 : -1;
  int c = memcmp(rxMessage + target.offsets[0], ours.data(), theirs);
  return c > 0 ? 1 : (c < 0 ? -1 : 0);
}

MdnsEngine::Conflict MdnsEngine::conflictOf(const DnsRecord &rec, int row, bool host, bool shared) const {
  Conflict c;
  if (rec.type == kDnsTypeSrv && !host && !shared) {
    c.srv = true;
    c.conflict = rec.rdLength >= 7 && !srvIsOurs(rec, row);
    if (c.conflict)
      c.theirsGreater = compareSrv(rec, row);
  } else if (rec.type == kDnsTypeA && rec.rdLength == 4 && !shared) {
    uint32_t theirs;
    memcpy(&theirs, rxMessage + rec.rdOffset, 4);
    c.conflict = theirs != address;
    c.host = host;
    if (c.conflict)
      c.theirsGreater = ntohl(theirs) > ntohl(address) ? 1 : -1;
  }
  return c;
}

// A record of ours that the querier already holds: no need to send it again
// while it holds it for more than half its TTL.
void MdnsEngine::handleKnownAnswer(const DnsRecord &rec, int r) {
  MdnsRow &row = rows[r];
  if (rec.type != kDnsTypePtr) {
    if (rec.ttl > kKnownTtl)
      row.pending &= static_cast<uint8_t>(~bitOfType(rec.type));
    return;
  }
  DnsName target;
  size_t pos = rec.rdOffset;
  bool targetHost = false, targetShared = false;
  bool ours = readDnsName(rxMessage, rec.rdOffset + rec.rdLength, &pos, &target) &&
              matchName(target, &targetHost, &targetShared) == r && !targetHost && !targetShared;
  if (ours && rec.ttl > kPtrKnownTtl) {
    row.pending &= static_cast<uint8_t>(~kBitPtr);
    nextAnswerTick = 0;
  }
}

// Another host holds one of our names with other data. While we probe or
// announce, its answer wins whatever its data; a simultaneous probe (in the
// authority section) or a record after our announcement is decided by the
// data: the greater wins. We rename the name we lost (the host name or the
// instance name), and probe anew when we win (once per guard time, else the
// message counts as a conflict).
int MdnsEngine::handleConflict(const Conflict &c, bool authority, int64_t now) {
  bool lost = (!authority && state != MdnsState::Running) || c.theirsGreater > 0;
  if (lost) {
    if (c.host)
      naming.renameHost();
    else
      naming.renameInstance();
    return 1;
  }
  if (c.theirsGreater == 0)
    return 0;
  int64_t &last = c.srv ? lastSrvConflict : lastAConflict;
  if (now - last >= kRestartGuardTicks) {
    last = now;
    state = MdnsState::Restart;
    return 0;
  }
  return 1;
}

int MdnsEngine::handleRecord(const DnsRecord &rec, bool authority, int64_t now) {
  bool host = false, shared = false;
  int r = matchName(rec.name, &host, &shared);
  if (r < 0) {
    handleTypesRecord(rec);
    return 0;
  }
  Conflict c = conflictOf(rec, r, host, shared);
  // In a query the answer section holds what the querier has cached: data
  // other than ours there (our old address, say) is out of date, no
  // conflict; only a response or a probe's authority records claim a name.
  bool response = (rxHeader.flags & kDnsFlagResponse) != 0;
  if (c.conflict && !response && !authority)
    return 0;
  if (c.conflict)
    return handleConflict(c, authority, now);
  if (!host)
    handleKnownAnswer(rec, r);
  return 0;
}

// Reads every question and the answer and authority records, applying them
// to the rows; a malformed message leaves the rows as they were.
MdnsEngine::RxOutcome MdnsEngine::readMessage(const DnsHeader &h, int64_t now) {
  MdnsRow saved[kRows];
  memcpy(saved, rows, sizeof(rows));
  int64_t savedAnswerTick = nextAnswerTick;
  auto malformed = [&] {
    // Nothing of a broken message is answered.
    memcpy(rows, saved, sizeof(rows));
    nextAnswerTick = savedAnswerTick;
    return RxOutcome::Malformed;
  };
  size_t pos = kDnsHeaderSize;
  for (int i = 0; i < h.qdCount; i++) {
    DnsQuestion q;
    if (!readDnsQuestion(rxMessage, rxLength, &pos, &q))
      return malformed();
    handleQuestion(q, now);
  }
  bool conflict = false;
  for (int i = 0; i < h.anCount + h.nsCount; i++) {
    DnsRecord rec;
    if (!readDnsRecord(rxMessage, rxLength, &pos, &rec))
      return conflict ? RxOutcome::Conflict : malformed();
    if (handleRecord(rec, i >= h.anCount, now))
      conflict = true;
  }
  return conflict ? RxOutcome::Conflict : RxOutcome::Handled;
}

// The answers to a query: a legacy reply to a sender not on the mDNS port,
// then the multicast answer, at once or (for shared records) after its delay.
std::vector<MdnsSend> MdnsEngine::answerQuery(uint16_t srcPort, int64_t now) {
  std::vector<MdnsSend> out;
  if (srcPort != kMdnsPort) {
    MdnsSend legacy = build(MdnsMessageType::LegacyReply);
    if (!legacy.datagrams.empty())
      out.push_back(std::move(legacy));
  }
  rxMessage = nullptr;
  uint8_t v = 0;
  for (const MdnsRow &row : rows)
    v |= row.pending;
  // Shared records (the PTR of a service, the service types) wait for their
  // delay.
  uint8_t delayed = v & (kBitPtr | kBitTypes);
  MdnsSend answer;
  if (!delayed || (nextAnswerTick != 0 && now >= nextAnswerTick)) {
    answer = build(MdnsMessageType::Answers);
    if (delayed)
      nextAnswerTick = 0;
  } else if (v & kAnswerBits) {
    answer = build(MdnsMessageType::ImmediateAnswers);
  }
  if (!answer.datagrams.empty())
    out.push_back(std::move(answer));
  return out;
}

std::vector<MdnsSend> MdnsEngine::onDatagram(const uint8_t *data, size_t length, uint16_t srcPort,
                                             int64_t now) {
  DnsHeader h;
  if (!decodeDnsHeader(data, length, &h))
    return {};
  if (static_cast<int>(h.qdCount) + h.anCount + h.nsCount + h.arCount > kMaxRecordsIn)
    return {};
  rxMessage = data;
  rxLength = length;
  rxHeader = h;
  memset(rxAsked, 0, sizeof(rxAsked));
  RxOutcome outcome = readMessage(h, now);
  bool answer = outcome == RxOutcome::Handled && state == MdnsState::Running;
  if (outcome != RxOutcome::Malformed && !answer) {
    // Until our names are ours, nothing is answered.
    if (outcome == RxOutcome::Conflict) {
      state = MdnsState::Probing;
      probesSent = 0;
      noteConflict(now);
    }
    for (MdnsRow &row : rows)
      row.pending = row.additional = 0;
    nextAnswerTick = 0;
  }
  if (!answer || (h.flags & kDnsFlagTruncated)) {
    rxMessage = nullptr;
    return {};
  }
  return answerQuery(srcPort, now);
}

} // namespace vym::netsvc
