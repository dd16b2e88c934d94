// Building the responder's messages: records of the rows' pending and
// additional bits, split into datagrams of about kSplitAt bytes of records.
#include <arpa/inet.h>
#include <memory>
#include <string.h>

#include "vevevadezi/vym/netsvc/mdns/mdns_engine.h"

namespace vym::netsvc {

namespace {
constexpr uint16_t kResponseFlags = kDnsFlagResponse | kDnsFlagAuthoritative;
constexpr uint8_t kRecordBits[4] = {kBitSrv, kBitPtr, kBitTxt, kBitTypes};
} // namespace

// The datagrams of one message under construction.
class MdnsEngine::Builder {
public:
  Builder(uint16_t id, uint16_t flags) : id_(id), flags_(flags) { open(); }

  // The writer for the next entry of a section; a datagram holding more
  // than kSplitAt bytes of records is closed first. Null once the datagram
  // limit is reached or a write failed.
  DnsWriter *next() {
    if (writer_ == nullptr || writer_->failed())
      return nullptr;
    if (writer_->size() - kDnsHeaderSize > kSplitAt) {
      if (static_cast<int>(datagrams_.size()) >= kMaxDatagrams)
        return nullptr;
      close();
      open();
    }
    return writer_.get();
  }
  void counted(Section section) {
    if (writer_ != nullptr && !writer_->failed())
      counts_[section]++;
  }
  bool hostWritten = false;

  MdnsSend finish(bool legacy) {
    close();
    MdnsSend send;
    send.legacy = legacy;
    if (failed_)
      return send;
    for (size_t i = 0; i < datagrams_.size(); i++) {
      if (i + 1 < datagrams_.size())
        datagrams_[i][3] |= static_cast<uint8_t>(kDnsFlagTruncated);
    }
    bool any = false;
    for (auto &d : datagrams_)
      any = any || d.size() > kDnsHeaderSize;
    if (any)
      send.datagrams = std::move(datagrams_);
    return send;
  }

private:
  void open() {
    buffer_.assign(kDatagramRoom, 0);
    writer_ = std::make_unique<DnsWriter>(buffer_.data(), buffer_.size());
    memset(counts_, 0, sizeof(counts_));
  }
  void close() {
    if (writer_ == nullptr)
      return;
    if (writer_->failed())
      failed_ = true;
    DnsHeader h;
    h.id = id_;
    h.flags = flags_;
    h.qdCount = counts_[kQuestion];
    h.anCount = counts_[kAnswer];
    h.nsCount = counts_[kAuthority];
    h.arCount = counts_[kAdditional];
    encodeDnsHeader(h, buffer_.data());
    buffer_.resize(writer_->size());
    datagrams_.push_back(buffer_);
    writer_.reset();
  }

  uint16_t id_, flags_;
  std::vector<uint8_t> buffer_;
  std::unique_ptr<DnsWriter> writer_;
  uint16_t counts_[4] = {};
  bool failed_ = false;
  std::vector<std::vector<uint8_t>> datagrams_;
};

namespace {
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

uint16_t typeOfBit(uint8_t bit) {
  switch (bit) {
  case kBitSrv:
    return kDnsTypeSrv;
  case kBitPtr:
  case kBitTypes:
    return kDnsTypePtr;
  case kBitTxt:
    return kDnsTypeTxt;
  default:
    return kDnsTypeAny;
  }
}
} // namespace

bool MdnsEngine::rowActive(int r) const {
  return rows[r].port != 0 && !naming.current.empty();
}

void MdnsEngine::writeSection(Builder &b, Section section, const WriteFlags &f) {
  std::string host = naming.hostLabel();
  bool wantHost = false;
  for (int r = 0; r < kRows; r++) {
    MdnsRow &row = rows[r];
    if (!rowActive(r))
      continue;
    if (section != kAdditional)
      row.additional = 0;
    uint8_t bits = section == kAdditional ? row.additional : row.pending;
    if (f.immediate) {
      if (row.pending & kBitShared)
        continue;
      bits &= static_cast<uint8_t>(~kBitPtr);
    }
    if (bits & (kBitHost | kBitHostAsked))
      wantHost = true;
    if (f.questions) {
      if (bits & kBitProbe)
        if (DnsWriter *w = b.next()) {
          w->writeName(instanceName(naming.current, row));
          w->write16(kDnsTypeAny);
          w->write16(kDnsClassIn);
          b.counted(section);
        }
      continue;
    }
    for (uint8_t bit : kRecordBits) {
      if (!(bits & bit))
        continue;
      DnsWriter *w = b.next();
      if (w == nullptr)
        break;
      bool shared = bit == kBitPtr || bit == kBitTypes;
      w->writeName(bit == kBitTypes ? typesName()
                   : bit == kBitPtr ? serviceName(row)
                                    : instanceName(naming.current, row));
      w->write16(typeOfBit(bit));
      w->write16(static_cast<uint16_t>(kDnsClassIn | (f.cacheFlush && !shared ? kDnsCacheFlush : 0)));
      w->write32(f.goodbye ? 0 : (shared ? kPtrTtl : kRecordTtl));
      size_t length = w->reserve16();
      size_t start = w->size();
      if (bit == kBitSrv) {
        w->write16(0);
        w->write16(0);
        w->write16(row.port);
        w->writeName(hostName(host));
      } else if (bit == kBitPtr) {
        w->writeName(instanceName(naming.current, row));
      } else if (bit == kBitTypes) {
        w->writeName(serviceName(row));
      } else {
        w->write8(0);
      }
      w->patch16(length, static_cast<uint16_t>(w->size() - start));
      b.counted(section);
    }
    if (f.additionalWanted && section != kAdditional) {
      if (bits & kBitPtr)
        row.additional |= static_cast<uint8_t>(((kBitSrv | kBitTxt) & ~bits) | kBitHost);
      if (bits & kBitSrv)
        row.additional |= kBitHost;
    }
    if (!f.legacy && section != kAdditional) {
      row.pending &= static_cast<uint8_t>(~(bits | kBitHost | kBitHostAsked));
      if (row.pending == kBitShared)
        row.pending = 0;
    }
  }
  if (!wantHost || (section == kAdditional && b.hostWritten))
    return;
  DnsWriter *w = b.next();
  if (w == nullptr)
    return;
  w->writeName(hostName(host));
  w->write16(kDnsTypeA);
  w->write16(static_cast<uint16_t>(kDnsClassIn | (f.cacheFlush ? kDnsCacheFlush : 0)));
  w->write32(f.goodbye ? 0 : kRecordTtl);
  w->write16(4);
  w->writeBytes(&address, 4);
  b.counted(section);
  b.hostWritten = true;
}

MdnsSend MdnsEngine::build(MdnsMessageType type) {
  WriteFlags answers;
  WriteFlags additional;
  switch (type) {
  case MdnsMessageType::ImmediateAnswers: {
    Builder b(0, kResponseFlags);
    answers.cacheFlush = answers.additionalWanted = answers.immediate = true;
    additional.cacheFlush = true;
    writeSection(b, kAnswer, answers);
    writeSection(b, kAdditional, additional);
    return b.finish(false);
  }
  case MdnsMessageType::LegacyReply: {
    Builder b(rxHeader.id, static_cast<uint16_t>(kResponseFlags | rxHeader.flags));
    // The query's own questions, as asked: resolvers match the reply's
    // question section against what they sent.
    size_t pos = kDnsHeaderSize;
    for (int i = 0; i < rxHeader.qdCount; i++) {
      DnsQuestion q;
      DnsWriter *w = b.next();
      if (w == nullptr || !readDnsQuestion(rxMessage, rxLength, &pos, &q))
        break;
      w->writeName(DnsNameParts::of(q.name));
      w->write16(q.type);
      w->write16(q.klass);
      b.counted(kQuestion);
    }
    answers.additionalWanted = answers.legacy = true;
    additional.legacy = true;
    writeSection(b, kAnswer, answers);
    writeSection(b, kAdditional, additional);
    return b.finish(true);
  }
  case MdnsMessageType::Announcement: {
    Builder b(0, kResponseFlags);
    for (MdnsRow &row : rows)
      row.pending = kBitSrv | kBitPtr | kBitTxt | kBitHost;
    answers.cacheFlush = true;
    writeSection(b, kAnswer, answers);
    return b.finish(false);
  }
  case MdnsMessageType::HostProbe: {
    Builder b(0, 0);
    std::string host = naming.hostLabel();
    if (DnsWriter *w = b.next()) {
      w->writeName(hostName(host));
      w->write16(kDnsTypeAny);
      w->write16(kDnsClassIn);
      b.counted(kQuestion);
    }
    for (MdnsRow &row : rows)
      row.pending = kBitHost;
    writeSection(b, kAuthority, answers);
    return b.finish(false);
  }
  case MdnsMessageType::ServiceProbe: {
    Builder b(0, 0);
    for (MdnsRow &row : rows)
      row.pending = kBitProbe;
    answers.questions = true;
    writeSection(b, kQuestion, answers);
    for (MdnsRow &row : rows)
      row.pending = kBitSrv;
    writeSection(b, kAuthority, WriteFlags());
    return b.finish(false);
  }
  case MdnsMessageType::Goodbye: {
    Builder b(0, kResponseFlags);
    for (MdnsRow &row : rows)
      row.pending = kBitPtr;
    answers.cacheFlush = answers.goodbye = true;
    writeSection(b, kAnswer, answers);
    return b.finish(false);
  }
  case MdnsMessageType::Answers:
    break;
  }
  Builder b(0, kResponseFlags);
  answers.cacheFlush = answers.additionalWanted = true;
  additional.cacheFlush = true;
  writeSection(b, kAnswer, answers);
  writeSection(b, kAdditional, additional);
  return b.finish(false);
}

} // namespace vym::netsvc
