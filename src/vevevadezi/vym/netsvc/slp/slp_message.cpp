/*
 * Decodes and encodes the SLP version 1 messages of the device's service type and holds the rules
 * for answering them, as pure functions on bytes and strings. A request passes through
 * decodeSlpServiceRequest (header and length checks, predicate text), then parseSlpPredicate
 * (where-clause items into an SlpQuery), then dropUnusableAddress (clears address items that
 * cannot be applied), then decideSlpRequest (answer, change address, or refuse). The answer text
 * comes from buildSlpServiceUrl, and encodeSlpServiceReply frames it, copying header fields from
 * the request. Addresses stay in network order in SlpQuery and are turned into host order only for
 * arithmetic.
 */
#include "vevevadezi/vym/netsvc/slp/slp_message.h"
#include "vevevadezi/vym/core/text/byte_order.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

namespace vym::netsvc {

namespace {
// Caps on the attribute word and the name value; longer text is cut, not rejected.
constexpr size_t kMaxAttributeName = 50;
constexpr size_t kMaxNameValue = 120;

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The first blank-delimited word of text, at most limit characters.
std::string firstWord(const std::string &text, size_t limit) {
  size_t start = 0;
  while (start < text.size() && isBlank(text[start]))
    start++;
  size_t end = start;
  // The limit counts from the first non-blank character, so leading blanks do not use it up: with
  // limit 3, "  abcd" gives "abc".
  while (end < text.size() && !isBlank(text[end]) && end - start < limit)
    end++;
  return text.substr(start, end - start);
}

// "%u.%u.%u.%u", each number's low 8 bits one octet; false unless all four
// numbers are there.
bool readDottedQuad(const std::string &text, uint32_t *word) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4)
    return false;
  uint32_t host = (a & 0xFF) << 24 | (b & 0xFF) << 16 | (c & 0xFF) << 8 | (d & 0xFF);
  *word = htonl(host);
  return true;
}

void readItem(const std::string &item, SlpQuery *out) {
  // The attribute is the item's first blank-delimited word, so "X-QEL-NAME == a" yields
  // "X-QEL-NAME", but "X-QEL-NAME==a" yields the whole item and matches no attribute; the value is
  // everything after the first "==", blanks included.
  std::string attribute = firstWord(item, kMaxAttributeName);
  size_t equals = item.find("==");
  if (equals == std::string::npos)
    return;
  std::string value = item.substr(equals + 2);
  const char *a = attribute.c_str();
  // Attributes compare case-insensitively and unknown ones are ignored; a repeated attribute
  // overwrites the earlier one, so a later address that fails to read sets its has-flag back to
  // false.
  if (strcasecmp(a, "X-QEL-NAME") == 0) {
    out->name = firstWord(value, kMaxNameValue);
    out->hasName = true;
  } else if (strcasecmp(a, "X-QEL-IP") == 0) {
    out->hasAddress = readDottedQuad(value, &out->address);
  } else if (strcasecmp(a, "X-QEL-IPMASK") == 0) {
    out->hasMask = readDottedQuad(value, &out->mask);
  } else if (strcasecmp(a, "X-QEL-IPGATE") == 0) {
    out->hasGateway = readDottedQuad(value, &out->gateway);
  }
}

// The mask of the address's class (A, B or C) for an address without one.
bool isLinkLocalWord(uint32_t networkOrder) {
  return (ntohl(networkOrder) & 0xFFFF0000u) == 0xA9FE0000u;
}

uint32_t classMask(uint32_t host) {
  if (host < 0x80000000u)
    return 0xFF000000u;
  if (host < 0xC0000000u)
    return 0xFFFF0000u;
  return 0xFFFFFF00u;
}
} // namespace

bool decodeSlpHeader(const uint8_t *data, size_t length, SlpHeader *out) {
  // Nothing past byte 11 is read, so any datagram of 12 bytes or more yields a header whatever its
  // length field says.
  if (data == nullptr || length < kSlpHeaderSize)
    return false;
  out->version = data[0];
  out->function = data[1];
  out->length = text::getBe16(data + 2);
  out->flags = data[4];
  out->dialect = data[5];
  out->language = text::getBe16(data + 6);
  out->encoding = text::getBe16(data + 8);
  out->xid = text::getBe16(data + 10);
  return true;
}

bool decodeSlpServiceRequest(const uint8_t *data, size_t length, std::string *predicate) {
  SlpHeader header;
  if (!decodeSlpHeader(data, length, &header) || header.version != kSlpVersion ||
      header.function != kSlpServiceRequest)
    return false;
  // A length field that claims more than arrived is a lie; one that claims
  // less bounds the message.
  if (header.length < kSlpHeaderSize || header.length > length)
    return false;
  size_t end = header.length;
  size_t at = kSlpHeaderSize;
  // Each check compares against end - at instead of adding to at, so no sum can overflow; at never
  // passes end, so the difference stays non-negative.
  if (end - at < 2)
    return false;
  // The previous-responder list is skipped unread. Example: header length 40 and list length 4 put
  // the predicate length at offset 18, leaving at most 20 bytes of predicate.
  size_t listLength = text::getBe16(data + at);
  at += 2;
  if (listLength > end - at)
    return false;
  at += listLength;
  if (end - at < 2)
    return false;
  size_t predicateLength = text::getBe16(data + at);
  at += 2;
  if (predicateLength > kSlpMaxPredicate || predicateLength > end - at)
    return false;
  predicate->assign(reinterpret_cast<const char *>(data + at), predicateLength);
  // The text ends at its first NUL, as a C string would.
  size_t nul = predicate->find('\0');
  if (nul != std::string::npos)
    predicate->resize(nul);
  return true;
}

// *out is reset first, so no item of an earlier query survives; the result is true even when the
// where-clause holds no known item.
bool parseSlpPredicate(const std::string &predicate, SlpQuery *out) {
  *out = SlpQuery();
  // The service type may appear anywhere in the predicate, not only at its start.
  size_t type = predicate.find(kSlpServiceType);
  if (type == std::string::npos)
    return false;
  size_t first = predicate.find('/', type + strlen(kSlpServiceType));
  if (first == std::string::npos)
    return false;
  size_t second = predicate.find('/', first + 1);
  if (second == std::string::npos)
    return false;
  // The where-clause runs from after the second slash to the third, or to the end when no third
  // slash follows. Example: "service:x-qelps:/DEFAULT/X-QEL-NAME == a/" gives "X-QEL-NAME == a".
  size_t whereEnd = predicate.find('/', second + 1);
  std::string where =
      predicate.substr(second + 1, whereEnd == std::string::npos ? std::string::npos : whereEnd - second - 1);
  size_t start = 0;
  // Every comma-separated piece goes to readItem, including empty pieces and the piece after the
  // last comma.
  for (;;) {
    size_t comma = where.find(',', start);
    readItem(where.substr(start, comma == std::string::npos ? std::string::npos : comma - start), out);
    if (comma == std::string::npos)
      break;
    start = comma + 1;
  }
  return true;
}

void dropUnusableAddress(SlpQuery *query) {
  if (!query->hasAddress)
    return;
  uint32_t host = ntohl(query->address);
  uint32_t mask = query->hasMask ? ntohl(query->mask) : classMask(host);
  bool contiguous = mask != 0 && ((~mask + 1) & ~mask) == 0;
  bool usable = contiguous && (host >> 24) != 0 && (host >> 24) != 127 && host < 0xE0000000u;
  // Neither the subnet's own address nor its broadcast address (a /31 or /32
  // has neither).
  uint32_t hostPart = host & ~mask;
  if (usable && ~mask > 1 && (hostPart == 0 || hostPart == ~mask))
    usable = false;
  // A gateway equal to the new address, or outside its subnet, clears every address item, not only
  // the gateway.
  if (usable && query->hasGateway) {
    uint32_t gateway = ntohl(query->gateway);
    usable = gateway == 0 || ((gateway & mask) == (host & mask) && gateway != host);
  }
  if (!usable) {
    query->hasAddress = query->hasMask = query->hasGateway = false;
    query->address = query->mask = query->gateway = 0;
  }
}

size_t encodeSlpServiceReply(const uint8_t *request, const std::string &url, uint8_t *out, size_t room) {
  size_t total = kSlpReplyFixedSize + url.size();
  // Example: a 100-byte URL gives a total of 120; the total must fit the 16-bit length field.
  if (total > 0xFFFF || total > room)
    return 0;
  out[0] = kSlpVersion;
  out[1] = kSlpServiceReply;
  text::putBe16(out + 2, static_cast<uint16_t>(total));
  out[4] = 0;
  // Bytes 5 to 11 are copied from the request, so request must hold at least 12 bytes; memmove
  // still works if out and request overlap.
  memmove(out + 5, request + 5, kSlpHeaderSize - 5);
  // From offset 12: error code 0, URL count 1, lifetime, URL length, then the URL bytes with no
  // terminator.
  text::putBe16(out + 12, 0);
  text::putBe16(out + 14, 1);
  text::putBe16(out + 16, kSlpUrlLifetime);
  text::putBe16(out + 18, static_cast<uint16_t>(url.size()));
  memcpy(out + kSlpReplyFixedSize, url.data(), url.size());
  return total;
}

SlpDecision decideSlpRequest(const SlpQuery &query, const char *defaultName, uint32_t currentAddress) {
  SlpDecision d;
  // A query without a name is answered; one whose name differs is ignored, address items included.
  if (query.hasName && strcasecmp(query.name.c_str(), defaultName) != 0)
    return d;
  d.answer = true;
  // No change is considered when the address is absent (also after dropUnusableAddress cleared
  // it), equals the current one, or the query carries no name.
  if (!query.hasAddress || query.address == currentAddress || !query.hasName)
    return d;
  // Taking the address depends only on the device's current address, not on the requested one.
  if (isLinkLocalWord(currentAddress))
    d.changeAddress = true;
  else
    d.limitedAccess = true;
  return d;
}

std::string buildSlpServiceUrl(const SlpUrlFields &f) {
  char head[160];
  snprintf(head, sizeof(head),
           ";x-qel-mode=prot;x-qel-ver=%u.%u.%u;x-qel-nettype=%s;x-qel-swid=%u;x-qel-product=", f.version,
           f.release, f.subrelease, f.wireless ? "WLAN" : "ETHER", f.softwareId);
  std::string url = std::string(kSlpServiceType) + "//" + f.localAddress + ";x-qel-name=" + f.defaultName +
                    head + f.productName;
  if (f.limitedAccess)
    url += ";x-limited-access";
  return url;
}

} // namespace vym::netsvc
