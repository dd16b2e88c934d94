/*
 * Converts KIV request bodies and reply payloads between wire bytes and the value types of
 * kiv_bodies.h. Decoders check the input length first: exactly for most bodies, a minimum for the
 * control setup and a range for the key list. They then copy fields, with multi-byte fields
 * big-endian except in isochronous descriptors, which are little-endian. kivFixedBodySize tells
 * the reader how many bytes to take first. For set-configuration and isochronous transfers the
 * rest is then sized from the decoded head by pairBytes and kivIsoDescriptorBytes. Encoders write
 * into fixed-size caller arrays or append to byte vectors.
 */
#include "vevevadezi/vym/usbsrv/kiv/kiv_bodies.h"

#include <string.h>

#include "vevevadezi/vym/core/text/byte_order.h"

namespace vym::usbsrv {

namespace {
// Turns a 16-bit field of a USB descriptor (little-endian, at p) into the
// big-endian order of a KIV payload, in place.
void kivSwapLeFieldToBe(uint8_t *p) {
  // Example: the bytes 0x34 0x12 (value 0x1234) become 0x12 0x34.
  text::putBe16(p, text::getLe16(p));
}
} // namespace

size_t kivFixedBodySize(uint32_t command) {
  switch (command) {
  case KIV_CLAIM_INTERFACE:
  case KIV_RELEASE_INTERFACE:
  case KIV_ABORT_ENDPOINT:
  case KIV_CLEAR_HALT:
    return KivDeviceItem::kWireSize;
  case KIV_RELEASE_DEVICE:
  case KIV_RESET_DEVICE:
  case KIV_GET_DEVICE_STATUS:
    return KivDeviceRef::kWireSize;
  case KIV_SUBMIT_URB:
    return KivTransferHeader::kWireSize;
  case KIV_DISCARD_URB:
  case KIV_HEARTBEAT:
    return 4;
  case KIV_SET_CONFIGURATION:
    return KivSetConfiguration::kFixedSize;
  case KIV_CONNECT_DEVICE:
    return KivConnect::kWireSize;
  // Every unlisted command returns 0, including 29, whose key list is sized from the header
  // instead.
  default:
    return 0;
  }
}

bool decodeKivDeviceRef(const uint8_t *in, size_t len, KivDeviceRef *out) {
  if (len != KivDeviceRef::kWireSize)
    return false;
  // Row and port are copied as raw bytes; no range is checked here.
  out->row = in[0];
  out->port = in[1];
  return true;
}

bool decodeKivDeviceItem(const uint8_t *in, size_t len, KivDeviceItem *out) {
  if (len != KivDeviceItem::kWireSize)
    return false;
  out->row = in[0];
  out->port = in[1];
  out->item = in[2];
  return true;
}

bool decodeKivDiscardTag(const uint8_t *in, size_t len, uint32_t *tag) {
  if (len != 4)
    return false;
  *tag = text::getBe32(in);
  return true;
}

bool decodeKivSetConfigurationHead(const uint8_t *in, size_t len, KivSetConfiguration *out) {
  if (len != KivSetConfiguration::kFixedSize)
    return false;
  out->row = in[0];
  out->port = in[1];
  out->configuration = in[2];
  out->pairCount = in[3];
  return true;
}

bool decodeKivSetConfigurationPairs(const uint8_t *in, size_t len, KivSetConfiguration *out) {
  // The head must be decoded first, since it sets the expected length. Example: configuration 1
  // with count 3 expects 6 bytes. The length is at most 510, so the loop never passes the 255 rows
  // of pairs.
  if (len != out->pairBytes())
    return false;
  for (size_t i = 0; i < len / 2; ++i) {
    out->pairs[i][0] = in[2 * i];
    out->pairs[i][1] = in[2 * i + 1];
  }
  return true;
}

size_t encodeKivSetConfiguration(const KivSetConfiguration &v, uint8_t out[4 + 510]) {
  out[0] = v.row;
  out[1] = v.port;
  out[2] = v.configuration;
  out[3] = v.pairCount;
  // When configuration or count is 0, pairBytes is 0 and only the 4-byte head is written. Example:
  // configuration 0 with count 5 returns 4.
  size_t n = v.pairBytes() / 2;
  for (size_t i = 0; i < n; ++i) {
    out[4 + 2 * i] = v.pairs[i][0];
    out[5 + 2 * i] = v.pairs[i][1];
  }
  return 4 + 2 * n;
}

bool decodeKivConnect(const uint8_t *in, size_t len, KivConnect *out) {
  if (len != KivConnect::kWireSize)
    return false;
  out->row = in[0];
  out->port = in[1];
  size_t n = 0;
  // The scan stops at 32 bytes or the first 0, so the 33-byte ownerName always has room for its
  // terminator. Bytes after the first 0 are ignored.
  while (n < KivConnect::kNameSize && in[2 + n] != 0)
    ++n;
  memcpy(out->ownerName, in + 2, n);
  out->ownerName[n] = 0;
  return true;
}

void encodeKivConnect(const KivConnect &v, uint8_t out[KivConnect::kWireSize]) {
  out[0] = v.row;
  out[1] = v.port;
  // The field is zeroed first so a shorter name leaves no earlier bytes behind. A 32-byte name
  // fills the field with no terminator.
  memset(out + 2, 0, KivConnect::kNameSize);
  size_t n = strnlen(v.ownerName, KivConnect::kNameSize);
  memcpy(out + 2, v.ownerName, n);
}

bool decodeKivTransferHeader(const uint8_t *in, size_t len, KivTransferHeader *out) {
  if (len != KivTransferHeader::kWireSize)
    return false;
  out->row = in[0];
  out->port = in[1];
  out->endpoint = in[2];
  out->type = in[3];
  // The lengths are not bounded here; kivTransferSizesAcceptable applies the caps.
  out->inLength = text::getBe32(in + 4);
  out->outLength = text::getBe32(in + 8);
  return true;
}

void encodeKivTransferHeader(const KivTransferHeader &v, uint8_t out[KivTransferHeader::kWireSize]) {
  out[0] = v.row;
  out[1] = v.port;
  out[2] = v.endpoint;
  out[3] = v.type;
  text::putBe32(out + 4, v.inLength);
  text::putBe32(out + 8, v.outLength);
}

bool kivTransferSizesAcceptable(const KivRequestHeader &request, const KivTransferHeader &t) {
  if (t.inLength > kKivMaxTransferLength || t.outLength > kKivMaxTransferLength)
    return false;
  // The packet count limits only isochronous transfers; other types pass on the two length checks
  // alone.
  return t.type != KIV_TRANSFER_ISO || request.isoPacketCount() <= kKivMaxIsoPackets;
}

size_t kivIsoDescriptorBytes(const KivRequestHeader &request, const KivTransferHeader &t) {
  if (t.type != KIV_TRANSFER_ISO)
    return 0;
  // Example: 10 packets need 160 bytes. Once the sizes are accepted this is at most 128 * 16 =
  // 2048 bytes.
  return static_cast<size_t>(request.isoPacketCount()) * KivIsoPacketRequest::kWireSize;
}

bool decodeKivIsoPacketRequest(const uint8_t *in, size_t len, KivIsoPacketRequest *out) {
  if (len != KivIsoPacketRequest::kWireSize)
    return false;
  // Words 1 and 3 of the descriptor are not read.
  out->status = text::getLe32(in);
  out->length = text::getLe32(in + 8);
  return true;
}

bool decodeKivControlSetup(const uint8_t *in, size_t len, KivControlSetup *out) {
  // Longer input, such as the setup packet followed by its OUT data, is accepted; only the first 8
  // bytes are read.
  if (len < KivControlSetup::kWireSize)
    return false;
  out->requestType = in[0];
  out->request = in[1];
  out->value = text::getBe16(in + 2);
  out->index = text::getBe16(in + 4);
  out->length = text::getBe16(in + 6);
  return true;
}

void encodeKivControlSetup(const KivControlSetup &v, uint8_t out[KivControlSetup::kWireSize]) {
  out[0] = v.requestType;
  out[1] = v.request;
  text::putBe16(out + 2, v.value);
  text::putBe16(out + 4, v.index);
  text::putBe16(out + 6, v.length);
}

bool kivKeyListPresent(uint32_t headerLength) {
  // A length of 0 means no key list follows; anything above 444 is not read.
  return headerLength >= 1 && headerLength <= kKivMaxKeyListLength;
}

bool decodeKivKeyList(const uint8_t *in, size_t len, KivKeyList *out) {
  out->count = 0;
  // The count is reset first so a refused list reads as empty.
  if (len < 4 || len > kKivMaxKeyListLength || in[0] != 'Q' || in[1] != 'E')
    return false;
  if (in[2] == 'L')
    out->sha1 = false;
  else if (in[2] == 'l')
    out->sha1 = true;
  else
    return false;
  size_t n = in[3];
  // Example: "QEL" with n = 2 must be 28 bytes, and "QEl" with n = 2 must be 48. Because len is at
  // most 444, n is at most 36 for 12-byte entries and 20 for 22-byte ones, within the 36 entries
  // of the array.
  size_t entrySize = out->sha1 ? 22 : 12;
  if (len != n * entrySize + 4)
    return false;
  const uint8_t *p = in + 4;
  for (size_t i = 0; i < n; ++i, p += entrySize) {
    KivKeyEntry &e = out->entries[i];
    // Crypt entries fill only 11 of the 20 answer bytes; the rest stay 0.
    memset(e.answer, 0, sizeof e.answer);
    if (out->sha1) {
      e.port = text::getBe16(p);
      memcpy(e.answer, p + 2, 20);
    } else {
      e.port = p[0];
      memcpy(e.answer, p + 1, 11);
    }
  }
  out->count = n;
  return true;
}

void encodeKivKeyList(const KivKeyList &v, std::vector<uint8_t> &out) {
  // The count is clamped to kKivMaxKeyEntries, so no more entries are read than the array holds
  // and the count fits its single byte.
  size_t n = v.count < kKivMaxKeyEntries ? v.count : kKivMaxKeyEntries;
  out.push_back('Q');
  out.push_back('E');
  out.push_back(v.sha1 ? 'l' : 'L');
  out.push_back(static_cast<uint8_t>(n));
  for (size_t i = 0; i < n; ++i) {
    const KivKeyEntry &e = v.entries[i];
    if (v.sha1) {
      uint8_t port[2];
      text::putBe16(port, e.port);
      out.insert(out.end(), port, port + 2);
      out.insert(out.end(), e.answer, e.answer + 20);
    } else {
      out.push_back(static_cast<uint8_t>(e.port));
      out.insert(out.end(), e.answer, e.answer + 11);
    }
  }
}

void encodeKivVersionPayload(uint8_t out[kKivVersionPayloadSize]) {
  text::putBe16(out, 107);
  text::putBe16(out + 2, 0);
  text::putBe16(out + 4, 111);
}

void encodeKivServerInfoPayload(uint16_t tableSize, uint8_t out[kKivServerInfoPayloadSize]) {
  encodeKivVersionPayload(out);
  // The 6-byte version payload comes first, with the table size at offset 6.
  text::putBe16(out + 6, tableSize);
}

void encodeKivUsedDevices(uint32_t bitmap, uint8_t out[4]) {
  text::putBe32(out, bitmap);
}

size_t encodeKivServerName(const char *name, uint8_t out[kKivMaxServerName]) {
  // A null name writes nothing and returns 0. Longer names are cut at 64 bytes.
  size_t n = name != nullptr ? strnlen(name, kKivMaxServerName) : 0;
  if (n > 0)
    memcpy(out, name, n);
  return n;
}

void encodeKivDeviceEntry(uint8_t row, uint8_t port, uint8_t speed, const uint8_t descriptor[18],
                          uint8_t out[kKivDeviceEntrySize]) {
  out[0] = row;
  out[1] = port;
  out[2] = speed;
  // Byte 3 is always 0.
  out[3] = 0;
  uint8_t *d = out + 4;
  memcpy(d, descriptor, 18);
  kivSwapLeFieldToBe(d + 2);  // bcdUSB
  kivSwapLeFieldToBe(d + 8);  // idVendor
  kivSwapLeFieldToBe(d + 10); // idProduct
  kivSwapLeFieldToBe(d + 12); // bcdDevice
}

void encodeKivDeviceListHead(uint8_t count, uint8_t out[3]) {
  out[0] = count;
  // Example: count 3 gives 66. The largest value, 255 * 22 = 5610, fits in 16 bits.
  text::putBe16(out + 1, static_cast<uint16_t>(count * kKivDeviceEntrySize));
}

void appendKivPortTag(uint8_t port, const char *tag, std::vector<uint8_t> &out) {
  // Example: port 2 with tag "ab" appends 02 'a' 'b' 00. A null or empty tag appends only the port
  // and the 0.
  size_t n = tag != nullptr ? strnlen(tag, 255) : 0;
  out.push_back(port);
  if (n > 0)
    out.insert(out.end(), tag, tag + n);
  out.push_back(0);
}

void appendKivPortTagsEnd(std::vector<uint8_t> &out) {
  // A lone 0, placed where the next entry's port byte would be, ends the list.
  out.push_back(0);
}

size_t encodeKivDeviceStatus(uint32_t status, const uint8_t *address, const char *name,
                             uint8_t out[4 + kKivOwnerAddressSize + kKivMaxDeviceStatusName]) {
  text::putBe32(out, status);
  size_t n = 4;
  // Without an address only the 4-byte status is written, and the name is ignored.
  if (address == nullptr)
    return n;
  // With an address, the payload is 4 + 9 + the name length, at most 132 bytes. Example: name "pc"
  // gives 15.
  out[n++] = 3;
  out[n++] = 4;
  out[n++] = 0;
  out[n++] = 0;
  out[n++] = 0;
  memcpy(out + n, address, 4);
  n += 4;
  size_t nameLen = name != nullptr ? strnlen(name, kKivMaxDeviceStatusName) : 0;
  if (nameLen > 0)
    memcpy(out + n, name, nameLen);
  return n + nameLen;
}

void encodeKivIsoCompletionDescriptor(int32_t status, uint32_t offset, uint32_t actualLength,
                                      uint8_t out[kKivIsoCompletionDescriptorSize]) {
  text::putLe32(out, static_cast<uint32_t>(status));
  text::putLe32(out + 4, offset);
  // A failed packet reports length 0, while its offset is still written.
  text::putLe32(out + 8, status == 0 ? actualLength : 0);
  text::putLe32(out + 12, kKivIsoDescriptorMark);
}

uint32_t kivIsoCompletionWord0(uint32_t packets, uint32_t clientByte) {
  // Example: 3 packets with client byte 0x7f give 0x0000037f. Packet counts above 0xffffff lose
  // their top bits.
  return ((packets & 0xffffff) << 8) | (clientByte & 0xff);
}

} // namespace vym::usbsrv
