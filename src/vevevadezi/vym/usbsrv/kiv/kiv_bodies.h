// Request bodies and reply payloads of the KIV protocol, as value types with
// their wire form.
//
// Decoders take a byte count and refuse (false) input of the wrong size; they
// never read past it. Encoders write into caller buffers of the stated size, or
// append to a byte vector whose growth they bound themselves. Client-chosen
// lengths are checked against the caps below before anything is sized by them.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <vector>

#include "vevevadezi/vym/usbsrv/kiv/kiv_protocol.h"

// Caps on what a client may ask for in one transfer: the usbfs default limit
// for IN and OUT data, and the kernel's limit of isochronous packets per URB.
namespace vym::usbsrv {

constexpr uint32_t kKivMaxTransferLength = 16u * 1024 * 1024;
constexpr uint32_t kKivMaxIsoPackets = 128;

// The fixed body size of a command (the first part of it for 8 and 21); 0 for
// commands without a body. Command 29's key list is sized by the header.
size_t kivFixedBodySize(uint32_t command);

// Bodies that name a device: [row, port] (6, 13, 26) and [row, port, item]
// where item is an interface (4, 5) or an endpoint address (11, 12).
struct KivDeviceRef {
  static constexpr size_t kWireSize = 2;
  uint8_t row = 0;
  uint8_t port = 0;
};
struct KivDeviceItem {
  static constexpr size_t kWireSize = 3;
  uint8_t row = 0;
  uint8_t port = 0;
  uint8_t item = 0;
};
bool decodeKivDeviceRef(const uint8_t *in, size_t len, KivDeviceRef *out);
bool decodeKivDeviceItem(const uint8_t *in, size_t len, KivDeviceItem *out);

// Command 9: the tag of the transfer to discard (big-endian).
bool decodeKivDiscardTag(const uint8_t *in, size_t len, uint32_t *tag);

// Command 21: [row, port, configuration, pair count], then the pairs
// [interface, alternate setting] only when configuration and count are both
// non-zero.
struct KivSetConfiguration {
  static constexpr size_t kFixedSize = 4;
  uint8_t row = 0;
  uint8_t port = 0;
  uint8_t configuration = 0;
  uint8_t pairCount = 0;
  uint8_t pairs[255][2] = {};
  // Bytes of pairs that follow the fixed part.
  size_t pairBytes() const { return configuration != 0 && pairCount != 0 ? 2u * pairCount : 0; }
};
// The fixed part; pairs are left empty.
bool decodeKivSetConfigurationHead(const uint8_t *in, size_t len, KivSetConfiguration *out);
// The pairs: len must equal out->pairBytes().
bool decodeKivSetConfigurationPairs(const uint8_t *in, size_t len, KivSetConfiguration *out);
// The whole body; returns its size (at most 4 + 510).
size_t encodeKivSetConfiguration(const KivSetConfiguration &v, uint8_t out[4 + 510]);

// Command 25: [row, port, owner name of 32 bytes, zero-padded]. The name is
// kept as the bytes the client sent, up to the first 0, and always terminated;
// it is network text, to be checked and escaped wherever it is shown.
struct KivConnect {
  static constexpr size_t kWireSize = 34;
  static constexpr size_t kNameSize = 32;
  uint8_t row = 0;
  uint8_t port = 0;
  char ownerName[kNameSize + 1] = {};
};
bool decodeKivConnect(const uint8_t *in, size_t len, KivConnect *out);
void encodeKivConnect(const KivConnect &v, uint8_t out[KivConnect::kWireSize]);

// Command 8: the 12-byte transfer header.
enum KivTransferType : uint8_t {
  KIV_TRANSFER_ISO = 0,
  KIV_TRANSFER_INTERRUPT = 1,
  KIV_TRANSFER_CONTROL = 2,
  KIV_TRANSFER_BULK = 3,
};
struct KivTransferHeader {
  static constexpr size_t kWireSize = 12;
  uint8_t row = 0;
  uint8_t port = 0;
  uint8_t endpoint = 0; // bit 7 set = IN
  uint8_t type = 0;
  uint32_t inLength = 0;
  uint32_t outLength = 0; // control: the 8-byte setup packet plus its OUT data
  bool isIn() const { return (endpoint & 0x80) != 0; }
};
bool decodeKivTransferHeader(const uint8_t *in, size_t len, KivTransferHeader *out);
void encodeKivTransferHeader(const KivTransferHeader &v, uint8_t out[KivTransferHeader::kWireSize]);

// Whether a submission's client-chosen sizes are acceptable: the IN and OUT
// lengths within kKivMaxTransferLength, and for an isochronous transfer at most
// kKivMaxIsoPackets packets. A refused submission is answered 3/71 and the
// connection ends, since its body cannot be consumed safely.
bool kivTransferSizesAcceptable(const KivRequestHeader &request, const KivTransferHeader &t);
// Bytes of isochronous packet descriptors that follow the transfer header.
size_t kivIsoDescriptorBytes(const KivRequestHeader &request, const KivTransferHeader &t);

// An isochronous packet descriptor from the client: 16 bytes, four
// little-endian words; word 0 is the initial status, word 2 the length.
struct KivIsoPacketRequest {
  static constexpr size_t kWireSize = 16;
  uint32_t status = 0;
  uint32_t length = 0;
};
bool decodeKivIsoPacketRequest(const uint8_t *in, size_t len, KivIsoPacketRequest *out);

// The 8-byte control setup packet at the start of a control transfer's OUT
// data, its 16-bit fields big-endian on the wire.
struct KivControlSetup {
  static constexpr size_t kWireSize = 8;
  uint8_t requestType = 0;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint16_t length = 0;
};
bool decodeKivControlSetup(const uint8_t *in, size_t len, KivControlSetup *out);
void encodeKivControlSetup(const KivControlSetup &v, uint8_t out[KivControlSetup::kWireSize]);

// Command 29's key list: "QEL" + n crypt entries of 12 bytes, or "QEl" + n
// SHA-1 entries of 22 bytes. It is read only when the header's length is 1 to
// kKivMaxKeyListLength.
constexpr uint32_t kKivMaxKeyListLength = 444;
constexpr size_t kKivMaxKeyEntries = (kKivMaxKeyListLength - 4) / 12;
struct KivKeyEntry {
  uint16_t port = 0;
  uint8_t answer[20] = {}; // crypt: 11 characters; SHA-1: 20 bytes
};
struct KivKeyList {
  bool sha1 = false;
  size_t count = 0;
  KivKeyEntry entries[kKivMaxKeyEntries];
  // The bytes of one entry's answer.
  size_t answerSize() const { return sha1 ? 20 : 11; }
};
bool kivKeyListPresent(uint32_t headerLength);
// False for a wrong magic or a length that is not n * 12 + 4 (crypt) or
// n * 22 + 4 (SHA-1): the connection ends.
bool decodeKivKeyList(const uint8_t *in, size_t len, KivKeyList *out);
// Appends the wire form of a key list.
void encodeKivKeyList(const KivKeyList &v, std::vector<uint8_t> &out);

// Reply payloads.

// Commands 1 and 27: 107, 0, 111 as 16-bit numbers; 27 adds the table size.
constexpr size_t kKivVersionPayloadSize = 6;
constexpr size_t kKivServerInfoPayloadSize = 8;
void encodeKivVersionPayload(uint8_t out[kKivVersionPayloadSize]);
void encodeKivServerInfoPayload(uint16_t tableSize, uint8_t out[kKivServerInfoPayloadSize]);

// Command 23: bit r set when row r is in use (rows 0 to 31).
void encodeKivUsedDevices(uint32_t bitmap, uint8_t out[4]);

// Command 24: the server name without terminator, at most 64 bytes; returns the
// bytes written.
constexpr size_t kKivMaxServerName = 64;
size_t encodeKivServerName(const char *name, uint8_t out[kKivMaxServerName]);

// Command 29: the device list. Each entry is 22 bytes: row, port, speed code,
// 0, then the 18-byte device descriptor with bcdUSB, idVendor, idProduct and
// bcdDevice turned big-endian.
constexpr size_t kKivDeviceEntrySize = 22;
void encodeKivDeviceEntry(uint8_t row, uint8_t port, uint8_t speed, const uint8_t descriptor[18],
                          uint8_t out[kKivDeviceEntrySize]);
// The three bytes before the entries: n and the 16-bit n * 22.
void encodeKivDeviceListHead(uint8_t count, uint8_t out[3]);

// Command 22: appends one port's entry (the port byte, the tag, its 0); the
// list ends with encodeKivPortTagsEnd. Tags longer than 255 bytes are cut.
void appendKivPortTag(uint8_t port, const char *tag, std::vector<uint8_t> &out);
void appendKivPortTagsEnd(std::vector<uint8_t> &out);

// Command 26: the status word, then for a device in use by an IPv4 client the
// 9 address bytes {3, 4, 0, 0, 0, a, b, c, d} and the owner's name (at most
// 119 bytes). Bits of the status word.
constexpr uint32_t kKivDeviceInUse = 1;
constexpr uint32_t kKivDeviceNeedsTls = 2;
constexpr uint32_t kKivDeviceRefused = 5;
constexpr size_t kKivOwnerAddressSize = 9;
constexpr size_t kKivMaxDeviceStatusName = 128 - kKivOwnerAddressSize;
// address may be null (no IPv4 owner); name may be null or longer than the cap
// (it is cut). Returns the payload size.
size_t encodeKivDeviceStatus(uint32_t status, const uint8_t *address, const char *name,
                             uint8_t out[4 + kKivOwnerAddressSize + kKivMaxDeviceStatusName]);

// Isochronous IN completion: per packet 16 bytes of little-endian words
// {status, offset in the packed data, actual length (0 unless status is 0),
// 0x12345678}.
constexpr size_t kKivIsoCompletionDescriptorSize = 16;
constexpr uint32_t kKivIsoDescriptorMark = 0x12345678;
void encodeKivIsoCompletionDescriptor(int32_t status, uint32_t offset, uint32_t actualLength,
                                      uint8_t out[kKivIsoCompletionDescriptorSize]);
// word0 of an isochronous completion with status 0: the packet count in bytes
// 0-2 and the client's byte 3.
uint32_t kivIsoCompletionWord0(uint32_t packets, uint32_t clientByte);

} // namespace vym::usbsrv
