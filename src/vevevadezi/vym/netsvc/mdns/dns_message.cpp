#include "vevevadezi/vym/netsvc/mdns/dns_message.h"
#include "vevevadezi/vym/core/text/byte_order.h"

#include <string.h>

namespace vym::netsvc {

namespace {
constexpr uint8_t kPointerBits = 0xC0;
constexpr uint16_t kMaxPointerTarget = 0x3FFF;

uint8_t lower(uint8_t c) {
  return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c;
}
} // namespace

bool dnsLabelEquals(const uint8_t *a, size_t an, const uint8_t *b, size_t bn) {
  if (an != bn)
    return false;
  for (size_t i = 0; i < an; i++)
    if (lower(a[i]) != lower(b[i]))
      return false;
  return true;
}

bool decodeDnsHeader(const uint8_t *data, size_t length, DnsHeader *out) {
  if (data == nullptr || length < kDnsHeaderSize)
    return false;
  out->id = text::getBe16(data);
  out->flags = text::getBe16(data + 2);
  out->qdCount = text::getBe16(data + 4);
  out->anCount = text::getBe16(data + 6);
  out->nsCount = text::getBe16(data + 8);
  out->arCount = text::getBe16(data + 10);
  return true;
}

void encodeDnsHeader(const DnsHeader &h, uint8_t *out) {
  const uint16_t fields[6] = {h.id, h.flags, h.qdCount, h.anCount, h.nsCount, h.arCount};
  for (int i = 0; i < 6; i++) {
    out[2 * i] = static_cast<uint8_t>(fields[i] >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(fields[i]);
  }
}

bool DnsName::labelIs(int i, const char *text, size_t n) const {
  return i >= 0 && i < count &&
         dnsLabelEquals(message + offsets[i], lengths[i], reinterpret_cast<const uint8_t *>(text), n);
}

std::string DnsName::label(int i) const {
  if (i < 0 || i >= count)
    return "";
  return std::string(reinterpret_cast<const char *>(message + offsets[i]), lengths[i]);
}

std::string DnsName::text() const {
  std::string out;
  for (int i = 0; i < count; i++) {
    if (i > 0)
      out += '.';
    out += label(i);
  }
  return out;
}

bool readDnsName(const uint8_t *message, size_t length, size_t *pos, DnsName *out) {
  out->message = message;
  out->count = 0;
  size_t at = *pos;
  // Where the labels now being read began: a pointer must point before it.
  size_t segmentStart = at;
  size_t nameLength = 1;
  size_t resume = 0;
  int hops = 0;
  for (;;) {
    if (at >= length)
      return false;
    uint8_t len = message[at];
    if ((len & kPointerBits) == kPointerBits) {
      if (at + 1 >= length || ++hops > kMaxPointerHops)
        return false;
      size_t target = static_cast<size_t>((len & 0x3F) << 8 | message[at + 1]);
      if (target < kDnsHeaderSize || target >= segmentStart)
        return false;
      if (hops == 1)
        resume = at + 2;
      at = segmentStart = target;
      continue;
    }
    if (len & kPointerBits) // 0x40 and 0x80: reserved label types
      return false;
    if (len == 0) {
      *pos = hops > 0 ? resume : at + 1;
      return true;
    }
    nameLength += 1u + len;
    if (nameLength > kDnsMaxName || out->count >= kDnsMaxLabels || len > length - at - 1)
      return false;
    out->offsets[out->count] = static_cast<uint16_t>(at + 1);
    out->lengths[out->count] = len;
    out->count++;
    at += 1u + len;
  }
}

bool readDnsQuestion(const uint8_t *message, size_t length, size_t *pos, DnsQuestion *out) {
  if (!readDnsName(message, length, pos, &out->name) || length - *pos < 4)
    return false;
  out->type = text::getBe16(message + *pos);
  out->klass = text::getBe16(message + *pos + 2);
  *pos += 4;
  return true;
}

bool readDnsRecord(const uint8_t *message, size_t length, size_t *pos, DnsRecord *out) {
  if (!readDnsName(message, length, pos, &out->name) || length - *pos < 10)
    return false;
  const uint8_t *p = message + *pos;
  out->type = text::getBe16(p);
  out->klass = text::getBe16(p + 2);
  out->ttl = static_cast<uint32_t>(p[4]) << 24 | static_cast<uint32_t>(p[5]) << 16 |
             static_cast<uint32_t>(p[6]) << 8 | p[7];
  out->rdLength = text::getBe16(p + 8);
  *pos += 10;
  if (out->rdLength > length - *pos)
    return false;
  out->rdOffset = *pos;
  *pos += out->rdLength;
  return true;
}

DnsNameParts &DnsNameParts::add(const char *text, size_t n) {
  if (count < 8) {
    labels[count] = text;
    lengths[count] = n;
    count++;
  }
  return *this;
}

DnsNameParts &DnsNameParts::add(const char *text) {
  return add(text, strlen(text));
}

DnsNameParts DnsNameParts::of(const DnsName &name) {
  DnsNameParts parts;
  for (int i = 0; i < name.count && i < 8; i++)
    parts.add(reinterpret_cast<const char *>(name.message + name.offsets[i]), name.lengths[i]);
  return parts;
}

DnsWriter::DnsWriter(uint8_t *buffer, size_t room) : buffer_(buffer), room_(room) {
  if (room_ < kDnsHeaderSize) {
    failed_ = true;
    used_ = 0;
  }
}

bool DnsWriter::room(size_t n) {
  if (failed_ || n > room_ - used_) {
    failed_ = true;
    return false;
  }
  return true;
}

int DnsWriter::findSuffix(const DnsNameParts &name, int from) const {
  for (int s = 0; s < suffixCount_; s++) {
    DnsName written;
    size_t pos = suffixes_[s];
    if (!readDnsName(buffer_, used_, &pos, &written) || written.count != name.count - from)
      continue;
    // Byte for byte: a name keeps the spelling it is written with, also
    // where an earlier name differs only in case.
    bool same = true;
    for (int i = 0; same && i < written.count; i++)
      same = written.lengths[i] == name.lengths[from + i] &&
             memcmp(buffer_ + written.offsets[i], name.labels[from + i], written.lengths[i]) == 0;
    if (same)
      return suffixes_[s];
  }
  return -1;
}

bool DnsWriter::writeName(const DnsNameParts &name) {
  for (int i = 0; i < name.count; i++) {
    int earlier = findSuffix(name, i);
    if (earlier >= 0)
      return write16(static_cast<uint16_t>(0xC000 | earlier));
    size_t n = name.lengths[i];
    if (n == 0 || n > kDnsMaxLabel) {
      failed_ = true;
      return false;
    }
    if (used_ <= kMaxPointerTarget && suffixCount_ < kMaxSuffixes)
      suffixes_[suffixCount_++] = static_cast<uint16_t>(used_);
    if (!write8(static_cast<uint8_t>(n)) || !writeBytes(name.labels[i], n))
      return false;
  }
  return write8(0);
}

bool DnsWriter::writeQuestion(const DnsNameParts &name, uint16_t type, uint16_t klass) {
  if (!writeName(name) || !write16(type) || !write16(klass))
    return false;
  counts_[static_cast<int>(DnsSection::Question)]++;
  return true;
}

bool DnsWriter::beginRecord(const DnsRecordHead &head, uint16_t type, size_t *lengthAt) {
  if (!writeName(head.name) || !write16(type) || !write16(head.klass) || !write32(head.ttl))
    return false;
  *lengthAt = reserve16();
  return !failed_;
}

bool DnsWriter::endRecord(DnsSection section, size_t lengthAt) {
  if (failed_)
    return false;
  patch16(lengthAt, static_cast<uint16_t>(used_ - lengthAt - 2));
  counts_[static_cast<int>(section)]++;
  return true;
}

bool DnsWriter::writePtrRecord(DnsSection section, const DnsRecordHead &head, const DnsNameParts &target) {
  size_t at = 0;
  return beginRecord(head, kDnsTypePtr, &at) && writeName(target) && endRecord(section, at);
}

bool DnsWriter::writeSrvRecord(DnsSection section, const DnsRecordHead &head, uint16_t priority,
                               uint16_t weight, uint16_t port, const DnsNameParts &target) {
  size_t at = 0;
  return beginRecord(head, kDnsTypeSrv, &at) && write16(priority) && write16(weight) && write16(port) &&
         writeName(target) && endRecord(section, at);
}

bool DnsWriter::writeTxtRecord(DnsSection section, const DnsRecordHead &head, const uint8_t *data, size_t n) {
  size_t at = 0;
  return beginRecord(head, kDnsTypeTxt, &at) && writeBytes(data, n) && endRecord(section, at);
}

bool DnsWriter::writeARecord(DnsSection section, const DnsRecordHead &head, uint32_t address) {
  size_t at = 0;
  return beginRecord(head, kDnsTypeA, &at) && writeBytes(&address, 4) && endRecord(section, at);
}

void DnsWriter::writeHeader(uint16_t id, uint16_t flags) {
  if (room_ < kDnsHeaderSize)
    return;
  DnsHeader h;
  h.id = id;
  h.flags = flags;
  h.qdCount = counts_[0];
  h.anCount = counts_[1];
  h.nsCount = counts_[2];
  h.arCount = counts_[3];
  encodeDnsHeader(h, buffer_);
}

bool DnsWriter::write8(uint8_t v) {
  if (!room(1))
    return false;
  buffer_[used_++] = v;
  return true;
}

bool DnsWriter::write16(uint16_t v) {
  return write8(static_cast<uint8_t>(v >> 8)) && write8(static_cast<uint8_t>(v));
}

bool DnsWriter::write32(uint32_t v) {
  return write16(static_cast<uint16_t>(v >> 16)) && write16(static_cast<uint16_t>(v));
}

bool DnsWriter::writeBytes(const void *data, size_t n) {
  if (!room(n))
    return false;
  memcpy(buffer_ + used_, data, n);
  used_ += n;
  return true;
}

size_t DnsWriter::reserve16() {
  size_t at = used_;
  write16(0);
  return at;
}

void DnsWriter::patch16(size_t at, uint16_t v) {
  if (at + 2 <= used_) {
    buffer_[at] = static_cast<uint8_t>(v >> 8);
    buffer_[at + 1] = static_cast<uint8_t>(v);
  }
}

} // namespace vym::netsvc
