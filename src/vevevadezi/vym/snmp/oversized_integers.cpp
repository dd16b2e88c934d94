#include "vevevadezi/vym/snmp/oversized_integers.h"

namespace vym::snmp {

namespace {

constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kOctetString = 0x04;
constexpr uint8_t kCounter32 = 0x41;
constexpr uint8_t kGauge32 = 0x42;
constexpr uint8_t kTimeTicks = 0x43;
constexpr uint8_t kFirstPdu = 0xa0;
constexpr uint8_t kLastPdu = 0xa8;
constexpr int kVersion3 = 3;

// One BER element: its tag and its content.
struct Element {
  uint8_t tag = 0;
  const uint8_t *content = nullptr;
  size_t length = 0;
};

// Reads the element at *pos of [.., end) and moves *pos past it; false when
// it runs past end or its length is not one the library reads (no more length
// bytes than a size holds, no indefinite form).
bool readElement(const uint8_t **pos, const uint8_t *end, Element &e) {
  const uint8_t *p = *pos;
  if (end - p < 2)
    return false;
  e.tag = *p++;
  size_t length = *p++;
  if (length & 0x80) {
    size_t count = length & 0x7f;
    if (count == 0 || count > sizeof(size_t) || static_cast<size_t>(end - p) < count)
      return false;
    length = 0;
    while (count-- > 0)
      length = (length << 8) | *p++;
  }
  if (static_cast<size_t>(end - p) < length)
    return false;
  e.content = p;
  e.length = length;
  *pos = p + length;
  return true;
}

bool readExpected(const uint8_t **pos, const uint8_t *end, uint8_t tag, Element &e) {
  return readElement(pos, end, e) && e.tag == tag;
}

// True when the content of an integer of this tag holds a value beyond the
// type's 32 bits. Leading bytes that only extend the sign do not count.
bool oversized(const Element &e) {
  bool isSigned = e.tag == kInteger;
  if (!isSigned && e.tag != kCounter32 && e.tag != kGauge32 && e.tag != kTimeTicks)
    return false;
  if (e.length == 0)
    return false;
  bool negative = (e.content[0] & 0x80) != 0;
  if (!isSigned && negative)
    return true;
  if (e.length <= 4)
    return false;
  size_t extra = e.length - 4;
  // A signed value's fifth byte from the end may only repeat the sign of the
  // last four; an unsigned one's may only be zero.
  uint8_t fill = isSigned && (e.content[extra] & 0x80) != 0 ? 0xff : 0x00;
  for (size_t i = 0; i < extra; ++i)
    if (e.content[i] != fill)
      return true;
  return false;
}

// The PDU: request id, error status, error index, then the bindings.
PduScan scanPdu(const uint8_t *pos, const uint8_t *end, std::vector<int> &out) {
  Element pdu;
  if (!readElement(&pos, end, pdu) || pdu.tag < kFirstPdu || pdu.tag > kLastPdu)
    return PduScan::Malformed;
  const uint8_t *p = pdu.content, *pduEnd = pdu.content + pdu.length;
  Element e;
  for (int i = 0; i < 3; ++i)
    if (!readExpected(&p, pduEnd, kInteger, e))
      return PduScan::Malformed;
  Element list;
  if (!readExpected(&p, pduEnd, kSequence, list))
    return PduScan::Malformed;
  p = list.content;
  const uint8_t *listEnd = list.content + list.length;
  for (int index = 1; p < listEnd; ++index) {
    Element binding, name, value;
    if (!readExpected(&p, listEnd, kSequence, binding))
      return PduScan::Malformed;
    const uint8_t *b = binding.content, *bindingEnd = binding.content + binding.length;
    if (!readElement(&b, bindingEnd, name) || !readElement(&b, bindingEnd, value))
      return PduScan::Malformed;
    if (oversized(value))
      out.push_back(index);
  }
  return PduScan::Read;
}

// Reads an INTEGER of at most four bytes into *value.
bool readSmallInteger(const uint8_t **pos, const uint8_t *end, long *value) {
  Element e;
  if (!readExpected(pos, end, kInteger, e) || e.length == 0 || e.length > 4)
    return false;
  long v = (e.content[0] & 0x80) != 0 ? -1 : 0;
  for (size_t i = 0; i < e.length; ++i)
    v = static_cast<long>((static_cast<unsigned long>(v) << 8) | e.content[i]);
  *value = v;
  return true;
}

} // namespace

PduScan scanScopedPdu(const uint8_t *data, size_t len, std::vector<int> &oversized) {
  const uint8_t *pos = data, *end = data + len;
  Element scoped, engine, context;
  if (!readExpected(&pos, end, kSequence, scoped))
    return PduScan::Malformed;
  const uint8_t *p = scoped.content, *scopedEnd = scoped.content + scoped.length;
  if (!readExpected(&p, scopedEnd, kOctetString, engine) ||
      !readExpected(&p, scopedEnd, kOctetString, context))
    return PduScan::Malformed;
  return scanPdu(p, scopedEnd, oversized);
}

PduScan scanMessage(const uint8_t *data, size_t len, std::vector<int> &oversized) {
  const uint8_t *pos = data, *end = data + len;
  Element message;
  long version = 0;
  if (!readExpected(&pos, end, kSequence, message))
    return PduScan::Malformed;
  const uint8_t *p = message.content, *messageEnd = message.content + message.length;
  if (!readSmallInteger(&p, messageEnd, &version))
    return PduScan::Malformed;
  Element e;
  if (version != kVersion3) {
    // SNMPv1 and v2c: the community, then the PDU.
    if (!readExpected(&p, messageEnd, kOctetString, e))
      return PduScan::Malformed;
    return scanPdu(p, messageEnd, oversized);
  }
  // SNMPv3: header data, security parameters, then the scoped PDU in plain
  // text or encrypted in an OCTET STRING.
  if (!readExpected(&p, messageEnd, kSequence, e) || !readExpected(&p, messageEnd, kOctetString, e))
    return PduScan::Malformed;
  if (p < messageEnd && *p == kOctetString)
    return PduScan::Encrypted;
  return scanScopedPdu(p, static_cast<size_t>(messageEnd - p), oversized);
}

} // namespace vym::snmp
