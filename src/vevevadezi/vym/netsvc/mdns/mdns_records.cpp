// Building the responder's messages, one function per message type, from the
// records of the rows' pending and additional bits.
#include "vevevadezi/vym/netsvc/mdns/mdns_engine.h"

namespace vym::netsvc {

namespace {
constexpr uint16_t kResponseFlags = kDnsFlagResponse | kDnsFlagAuthoritative;
constexpr uint8_t kRecordBits[4] = {kBitSrv, kBitPtr, kBitTxt, kBitTypes};
// The TXT record's rdata: one empty string.
constexpr uint8_t kEmptyTxt[1] = {0};

DnsNameParts serviceName(const MdnsRow &row) {
  return DnsNameParts().add(row.serviceLabel).add("_tcp").add("local");
}

DnsNameParts instanceName(const std::string &instance, const MdnsRow &row) {
  return DnsNameParts().add(instance).add(row.serviceLabel).add("_tcp").add("local");
}

DnsNameParts typesName() {
  return DnsNameParts().add("_services").add("_dns-sd").add("_udp").add("local");
}

DnsNameParts hostName(const std::string &host) {
  return DnsNameParts().add(host).add("local");
}
} // namespace

bool MdnsEngine::rowActive(int r) const {
  return rows[r].port != 0 && !naming.current.empty();
}

// The bits a row writes into this section, or -1 when it is skipped:
// immediate answers leave out rows that answer a shared question, and PTR
// records (they wait for their delay).
int MdnsEngine::bitsToWrite(MdnsRow &row, DnsSection section, const WriteFlags &f) {
  if (section != DnsSection::Additional)
    row.additional = 0;
  uint8_t bits = section == DnsSection::Additional ? row.additional : row.pending;
  if (f.immediate) {
    if (row.pending & kBitShared)
      return -1;
    bits &= static_cast<uint8_t>(~kBitPtr);
  }
  return bits;
}

void MdnsEngine::writeRowRecords(MdnsDatagrams &out, DnsSection section, const MdnsRow &row, uint8_t bits,
                                 const WriteFlags &f) {
  std::string host = naming.hostLabel();
  for (uint8_t bit : kRecordBits) {
    if (!(bits & bit))
      continue;
    DnsWriter *w = out.next();
    if (w == nullptr)
      return;
    bool shared = bit == kBitPtr || bit == kBitTypes;
    DnsRecordHead head;
    head.klass = static_cast<uint16_t>(kDnsClassIn | (f.cacheFlush && !shared ? kDnsCacheFlush : 0));
    head.ttl = f.goodbye ? 0 : (shared ? kPtrTtl : kRecordTtl);
    switch (bit) {
    case kBitSrv:
      head.name = instanceName(naming.current, row);
      w->writeSrvRecord(section, head, 0, 0, row.port, hostName(host));
      break;
    case kBitPtr:
      head.name = serviceName(row);
      w->writePtrRecord(section, head, instanceName(naming.current, row));
      break;
    case kBitTypes:
      head.name = typesName();
      w->writePtrRecord(section, head, serviceName(row));
      break;
    default:
      head.name = instanceName(naming.current, row);
      w->writeTxtRecord(section, head, kEmptyTxt, sizeof kEmptyTxt);
      break;
    }
  }
}

void MdnsEngine::writeHostRecord(MdnsDatagrams &out, DnsSection section, const WriteFlags &f) {
  DnsWriter *w = out.next();
  if (w == nullptr)
    return;
  // The name's parts point into host: it lives as long as the writes.
  std::string host = naming.hostLabel();
  DnsRecordHead head;
  head.name = hostName(host);
  head.klass = static_cast<uint16_t>(kDnsClassIn | (f.cacheFlush ? kDnsCacheFlush : 0));
  head.ttl = f.goodbye ? 0 : kRecordTtl;
  w->writeARecord(section, head, address);
  out.hostWritten = true;
}

// After a row's records: what they ask to add, and (unless they were
// questions, a legacy reply or additional records) the bits now answered.
void MdnsEngine::noteWritten(MdnsRow &row, DnsSection section, uint8_t bits, const WriteFlags &f) {
  if (section == DnsSection::Additional)
    return;
  if (f.additionalWanted) {
    if (bits & kBitPtr)
      row.additional |= static_cast<uint8_t>(((kBitSrv | kBitTxt) & ~bits) | kBitHost);
    if (bits & kBitSrv)
      row.additional |= kBitHost;
  }
  if (!f.legacy) {
    row.pending &= static_cast<uint8_t>(~(bits | kBitHost | kBitHostAsked));
    if (row.pending == kBitShared)
      row.pending = 0;
  }
}

// The records of every active row's bits in row order (SRV, PTR, TXT, then
// the service type), then the host's A record once when a row asked for it.
// As questions, only the probes' ANY questions for the instances.
void MdnsEngine::writeSection(MdnsDatagrams &out, DnsSection section, const WriteFlags &f) {
  bool wantHost = false;
  for (int r = 0; r < kRows; r++) {
    if (!rowActive(r))
      continue;
    MdnsRow &row = rows[r];
    int written = bitsToWrite(row, section, f);
    if (written < 0)
      continue;
    uint8_t bits = static_cast<uint8_t>(written);
    if (bits & (kBitHost | kBitHostAsked))
      wantHost = true;
    if (f.questions) {
      if (DnsWriter *w = (bits & kBitProbe) ? out.next() : nullptr)
        w->writeQuestion(instanceName(naming.current, row), kDnsTypeAny, kDnsClassIn);
      continue;
    }
    writeRowRecords(out, section, row, bits, f);
    noteWritten(row, section, bits, f);
  }
  if (wantHost && !(section == DnsSection::Additional && out.hostWritten))
    writeHostRecord(out, section, f);
}

MdnsSend MdnsEngine::buildImmediateAnswers() {
  MdnsDatagrams out(0, kResponseFlags);
  WriteFlags answers;
  answers.cacheFlush = answers.additionalWanted = answers.immediate = true;
  WriteFlags additional;
  additional.cacheFlush = true;
  writeSection(out, DnsSection::Answer, answers);
  writeSection(out, DnsSection::Additional, additional);
  return out.finish(false);
}

MdnsSend MdnsEngine::buildLegacyReply() {
  MdnsDatagrams out(rxHeader.id, static_cast<uint16_t>(kResponseFlags | rxHeader.flags));
  // The query's own questions, as asked: resolvers match the reply's
  // question section against what they sent.
  size_t pos = kDnsHeaderSize;
  for (int i = 0; i < rxHeader.qdCount; i++) {
    DnsQuestion q;
    DnsWriter *w = out.next();
    if (w == nullptr || !readDnsQuestion(rxMessage, rxLength, &pos, &q))
      break;
    w->writeQuestion(DnsNameParts::of(q.name), q.type, q.klass);
  }
  WriteFlags answers;
  answers.additionalWanted = answers.legacy = true;
  WriteFlags additional;
  additional.legacy = true;
  // Only what this query asked for; the rest stays pending for the
  // multicast answers.
  uint8_t pending[kRows];
  for (int r = 0; r < kRows; r++) {
    pending[r] = rows[r].pending;
    rows[r].pending &= rxAsked[r];
  }
  writeSection(out, DnsSection::Answer, answers);
  writeSection(out, DnsSection::Additional, additional);
  for (int r = 0; r < kRows; r++)
    rows[r].pending = pending[r];
  // Without an answer the reply is not sent: a resolver that takes the first
  // reply would learn that the name has no records.
  return out.finish(true);
}

MdnsSend MdnsEngine::buildAnnouncement() {
  MdnsDatagrams out(0, kResponseFlags);
  for (MdnsRow &row : rows)
    row.pending = kBitSrv | kBitPtr | kBitTxt | kBitHost;
  WriteFlags answers;
  answers.cacheFlush = true;
  writeSection(out, DnsSection::Answer, answers);
  return out.finish(false);
}

MdnsSend MdnsEngine::buildAddressAnnouncement() {
  MdnsDatagrams out(0, kResponseFlags);
  WriteFlags answers;
  answers.cacheFlush = true;
  if (!naming.current.empty())
    writeHostRecord(out, DnsSection::Answer, answers);
  return out.finish(false);
}

MdnsSend MdnsEngine::buildHostProbe() {
  MdnsDatagrams out(0, 0);
  if (DnsWriter *w = out.next())
    w->writeQuestion(hostName(naming.hostLabel()), kDnsTypeAny, kDnsClassIn);
  for (MdnsRow &row : rows)
    row.pending = kBitHost;
  writeSection(out, DnsSection::Authority, WriteFlags());
  return out.finish(false);
}

MdnsSend MdnsEngine::buildServiceProbe() {
  MdnsDatagrams out(0, 0);
  for (MdnsRow &row : rows)
    row.pending = kBitProbe;
  WriteFlags questions;
  questions.questions = true;
  writeSection(out, DnsSection::Question, questions);
  for (MdnsRow &row : rows)
    row.pending = kBitSrv;
  writeSection(out, DnsSection::Authority, WriteFlags());
  return out.finish(false);
}

MdnsSend MdnsEngine::buildGoodbye() {
  MdnsDatagrams out(0, kResponseFlags);
  for (MdnsRow &row : rows)
    row.pending = kBitPtr;
  WriteFlags answers;
  answers.cacheFlush = answers.goodbye = true;
  writeSection(out, DnsSection::Answer, answers);
  return out.finish(false);
}

MdnsSend MdnsEngine::buildAnswers() {
  MdnsDatagrams out(0, kResponseFlags);
  WriteFlags answers;
  answers.cacheFlush = answers.additionalWanted = true;
  WriteFlags additional;
  additional.cacheFlush = true;
  writeSection(out, DnsSection::Answer, answers);
  writeSection(out, DnsSection::Additional, additional);
  return out.finish(false);
}

MdnsSend MdnsEngine::build(MdnsMessageType type) {
  switch (type) {
  case MdnsMessageType::ImmediateAnswers:
    return buildImmediateAnswers();
  case MdnsMessageType::LegacyReply:
    return buildLegacyReply();
  case MdnsMessageType::Announcement:
    return buildAnnouncement();
  case MdnsMessageType::AddressAnnouncement:
    return buildAddressAnnouncement();
  case MdnsMessageType::HostProbe:
    return buildHostProbe();
  case MdnsMessageType::ServiceProbe:
    return buildServiceProbe();
  case MdnsMessageType::Goodbye:
    return buildGoodbye();
  case MdnsMessageType::Answers:
    break;
  }
  return buildAnswers();
}

} // namespace vym::netsvc
