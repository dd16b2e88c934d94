// DNS messages as mDNS uses them: the 12-byte header, names with compression,
// questions and resource records, read from a datagram and written into one.
//
// Reading trusts nothing: every label, pointer and length is checked against
// the message; a label is at most 63 bytes, a name at most 255; a compression
// pointer must point behind the header and strictly before the start of the
// labels it continues, so pointers can never loop, and a name follows at most
// kMaxPointerHops of them. Names read are references into the message (no
// copy); labels are compared without regard to ASCII case.
//
// Writing compresses every name against the names already written into the
// same datagram (byte for byte, so each name keeps its spelling).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string>

namespace vym::netsvc {

constexpr size_t kDnsHeaderSize = 12;
constexpr size_t kDnsMaxLabel = 63;
constexpr size_t kDnsMaxName = 255;
constexpr int kDnsMaxLabels = 128;
constexpr int kMaxPointerHops = 128;

constexpr uint16_t kDnsTypeA = 1;
constexpr uint16_t kDnsTypePtr = 12;
constexpr uint16_t kDnsTypeTxt = 16;
constexpr uint16_t kDnsTypeAaaa = 28;
constexpr uint16_t kDnsTypeSrv = 33;
constexpr uint16_t kDnsTypeAny = 255;
constexpr uint16_t kDnsClassIn = 1;
constexpr uint16_t kDnsCacheFlush = 0x8000;

constexpr uint16_t kDnsFlagResponse = 0x8000;
constexpr uint16_t kDnsFlagAuthoritative = 0x0400;
constexpr uint16_t kDnsFlagTruncated = 0x0200;

struct DnsHeader {
  uint16_t id = 0;
  uint16_t flags = 0;
  uint16_t qdCount = 0;
  uint16_t anCount = 0;
  uint16_t nsCount = 0;
  uint16_t arCount = 0;
};

bool decodeDnsHeader(const uint8_t *data, size_t length, DnsHeader *out);
void encodeDnsHeader(const DnsHeader &header, uint8_t *out);

// A name read from a message: its labels as offsets into the message.
struct DnsName {
  const uint8_t *message = nullptr;
  uint16_t offsets[kDnsMaxLabels] = {};
  uint8_t lengths[kDnsMaxLabels] = {};
  int count = 0;

  // Label i equals text (length n), ASCII case ignored.
  bool labelIs(int i, const char *text, size_t n) const;
  bool labelIs(int i, const std::string &text) const { return labelIs(i, text.data(), text.size()); }
  std::string label(int i) const;
  // The dotted form (for messages and tests).
  std::string text() const;
};

// Reads the name at *pos of message[0..length); *pos moves behind it in the
// record stream. False on any malformation.
bool readDnsName(const uint8_t *message, size_t length, size_t *pos, DnsName *out);

struct DnsQuestion {
  DnsName name;
  uint16_t type = 0;
  uint16_t klass = 0; // with the unicast-response bit
};

struct DnsRecord {
  DnsName name;
  uint16_t type = 0;
  uint16_t klass = 0; // with the cache-flush bit
  uint32_t ttl = 0;
  uint16_t rdLength = 0;
  size_t rdOffset = 0; // where the rdata starts in the message
};

bool readDnsQuestion(const uint8_t *message, size_t length, size_t *pos, DnsQuestion *out);
// The whole rdata must lie inside the message.
bool readDnsRecord(const uint8_t *message, size_t length, size_t *pos, DnsRecord *out);

// A name to write: up to 8 labels, each pointer and length.
struct DnsNameParts {
  const char *labels[8] = {};
  size_t lengths[8] = {};
  int count = 0;
  DnsNameParts &add(const char *text, size_t n);
  DnsNameParts &add(const std::string &text) { return add(text.data(), text.size()); }
  DnsNameParts &add(const char *text);
  // The labels of a name read from a message (at most 8 are taken).
  static DnsNameParts of(const DnsName &name);
};

enum class DnsSection : uint8_t { Question, Answer, Authority, Additional };

// What every resource record starts with, besides its type.
struct DnsRecordHead {
  DnsNameParts name;
  uint16_t klass = kDnsClassIn; // with the cache-flush bit where wanted
  uint32_t ttl = 0;
};

// Writes one datagram: a header slot first, then questions and records (or
// names and fields); every write fails (false, nothing more written) once
// room runs out. Questions and records are counted per section for the
// header.
class DnsWriter {
public:
  static constexpr int kMaxSuffixes = 48;

  DnsWriter(uint8_t *buffer, size_t room);

  bool writeQuestion(const DnsNameParts &name, uint16_t type, uint16_t klass);
  bool writePtrRecord(DnsSection section, const DnsRecordHead &head, const DnsNameParts &target);
  bool writeSrvRecord(DnsSection section, const DnsRecordHead &head, uint16_t priority, uint16_t weight,
                      uint16_t port, const DnsNameParts &target);
  bool writeTxtRecord(DnsSection section, const DnsRecordHead &head, const uint8_t *data, size_t n);
  // address in network byte order.
  bool writeARecord(DnsSection section, const DnsRecordHead &head, uint32_t address);
  // Entries written into a section so far.
  uint16_t count(DnsSection section) const { return counts_[static_cast<int>(section)]; }
  // Fills the header slot: id, flags and the four counts.
  void writeHeader(uint16_t id, uint16_t flags);

  bool writeName(const DnsNameParts &name);
  bool write8(uint8_t v);
  bool write16(uint16_t v);
  bool write32(uint32_t v);
  bool writeBytes(const void *data, size_t n);
  // Space for a 16-bit field filled in later with patch16.
  size_t reserve16();
  void patch16(size_t at, uint16_t v);

  size_t size() const { return used_; }
  bool failed() const { return failed_; }
  const uint8_t *data() const { return buffer_; }

private:
  bool room(size_t n);
  int findSuffix(const DnsNameParts &name, int from) const;
  // The record's name, type, class, TTL and a slot for its rdata length.
  bool beginRecord(const DnsRecordHead &head, uint16_t type, size_t *lengthAt);
  // Fills the rdata length and counts the record.
  bool endRecord(DnsSection section, size_t lengthAt);

  uint8_t *buffer_;
  size_t room_;
  size_t used_ = kDnsHeaderSize;
  bool failed_ = false;
  // Offsets of names written so far (each a suffix that later names may
  // point to).
  uint16_t suffixes_[kMaxSuffixes] = {};
  int suffixCount_ = 0;
  uint16_t counts_[4] = {};
};

// Two labels equal without regard to ASCII case.
bool dnsLabelEquals(const uint8_t *a, size_t an, const uint8_t *b, size_t bn);

} // namespace vym::netsvc
