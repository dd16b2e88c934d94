// Byte-level encoding of KIV requests and decoding of what the server sends:
// replies, transfer completions and the server's own messages. Pure functions
// over bytes, so the tests can hold them against byte tables.
//
// All header words are big-endian 32-bit numbers. A request is a 16-byte
// header {word0, command, tag, length} and a body; a reply or completion is a
// 24-byte header {word0, code, tag, length, status, error} and `length`
// payload bytes; a server message is a request-shaped header with command 17
// or 19 followed by two bytes (row, port).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kiv {

using Bytes = std::vector<uint8_t>;

enum Command : uint32_t {
  kGetVersion = 1,
  kGetDeviceListOld = 2,
  kClaimInterface = 4,
  kReleaseInterface = 5,
  kReleaseDevice = 6,
  kSubmitUrb = 8,
  kDiscardUrb = 9,
  kAbortEndpoint = 11,
  kClearHalt = 12,
  kResetDevice = 13,
  kHeartbeat = 16,
  kDeviceLost = 17,
  kDeviceWithdrawn = 19,
  kSetConfiguration = 21,
  kGetPortTags = 22,
  kGetUsedDevices = 23,
  kGetServerName = 24,
  kConnectDevice = 25,
  kGetDeviceStatus = 26,
  kGetServerInfo = 27,
  kUrbPart = 28,
  kGetDeviceList = 29,
};

// Reply codes are 0x1000 + command; 0x101C announces more pieces.
constexpr uint32_t kReplyBase = 0x1000;
constexpr uint32_t kCodeUrbFinal = kReplyBase + kSubmitUrb;
constexpr uint32_t kCodeUrbPiece = kReplyBase + kUrbPart;
constexpr uint32_t kFirstReplyCode = 0x1001;
constexpr uint32_t kLastReplyCode = 0x101D;

enum Status : uint32_t { kOk = 0, kAborted = 2, kFailed = 3, kRefused = 5 };

enum TransferType : uint8_t { kIso = 0, kInterrupt = 1, kControl = 2, kBulk = 3 };

constexpr size_t kRequestHeaderSize = 16;
constexpr size_t kReplyHeaderSize = 24;
constexpr size_t kMessageSize = kRequestHeaderSize + 2;
constexpr size_t kTransferHeaderSize = 12;
constexpr size_t kIsoDescriptorSize = 16;
constexpr size_t kSetupSize = 8;
constexpr size_t kOwnerNameSize = 32;
constexpr uint32_t kIsoMagic = 0x12345678;

struct RequestHeader {
  uint32_t word0 = 0;
  uint32_t command = 0;
  uint32_t tag = 0;
  uint32_t length = 0;
};

struct ReplyHeader {
  uint32_t word0 = 0;
  uint32_t code = 0;
  uint32_t tag = 0;
  uint32_t length = 0;
  uint32_t status = 0;
  uint32_t error = 0;
};

// Big-endian helpers; `at` must leave room for the value.
void putBe16(Bytes &out, uint16_t v);
void putBe32(Bytes &out, uint32_t v);
void putLe32(Bytes &out, uint32_t v);
uint16_t be16(const uint8_t *p);
uint32_t be32(const uint8_t *p);
uint32_t le32(const uint8_t *p);

Bytes encodeRequestHeader(const RequestHeader &h);
RequestHeader decodeRequestHeader(const uint8_t *p); // 16 bytes
ReplyHeader decodeReplyHeader(const uint8_t *p);     // 24 bytes
Bytes encodeReplyHeader(const ReplyHeader &h);       // for tests and raw mode

// word0 of a transfer request: the packet count in bytes 0-2, a client value
// in byte 3. Counts above 24 bits are cut, as the field holds no more.
uint32_t transferWord0(uint32_t isoPackets, uint8_t clientByte);
// Byte 3 of a word0 (the part every reply to a transfer echoes).
inline uint8_t clientByte(uint32_t word0) {
  return static_cast<uint8_t>(word0 & 0xFF);
}
inline uint32_t isoCount(uint32_t word0) {
  return word0 >> 8;
}

// A whole request: header (length = body size) and body.
Bytes encodeRequest(uint32_t command, uint32_t tag, const Bytes &body, uint32_t word0 = 0);

// Request bodies.
Bytes deviceBody(uint8_t row, uint8_t port);
Bytes deviceByteBody(uint8_t row, uint8_t port, uint8_t value); // interface or endpoint
Bytes tagBody(uint32_t tag);
Bytes connectBody(uint8_t row, uint8_t port, const std::string &ownerName);
struct AltSetting {
  uint8_t interface = 0;
  uint8_t alternate = 0;
};
// The pairs go only when the configuration and the pair count are non-zero.
Bytes setConfigurationBody(uint8_t row, uint8_t port, uint8_t configuration,
                           const std::vector<AltSetting> &pairs);

struct TransferHeader {
  uint8_t row = 0;
  uint8_t port = 0;
  uint8_t endpoint = 0;
  uint8_t type = kBulk;
  uint32_t inLength = 0;
  uint32_t outLength = 0;
};
Bytes encodeTransferHeader(const TransferHeader &t);

struct Setup {
  uint8_t requestType = 0;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint16_t length = 0;
};
// The setup packet as the protocol carries it: wValue, wIndex and wLength
// big-endian.
Bytes encodeSetup(const Setup &s);

struct IsoPacket {
  uint32_t status = 0;
  uint32_t length = 0;
};
// A client packet descriptor: status in word 0, length in word 2 (little-endian).
Bytes encodeIsoDescriptor(const IsoPacket &p);

// Transfer request bodies: header, iso descriptors, OUT data.
Bytes transferBody(const TransferHeader &t, const std::vector<IsoPacket> &iso, const Bytes &outData);

// What arrives from the server, one unit at a time.
struct Incoming {
  enum Kind { kReply, kMessage } kind = kReply;
  ReplyHeader reply;     // kReply
  Bytes payload;         // kReply
  RequestHeader message; // kMessage
  uint8_t row = 0;       // kMessage
  uint8_t port = 0;      // kMessage
};

// Splits the server's byte stream into replies and messages. Bytes 4-7 of a
// unit tell its kind: 17 or 19 a message, 0x1001-0x101D a reply; anything
// else means the stream lost its framing, which the decoder reports and keeps
// (no further unit is decoded after it).
class StreamDecoder {
public:
  explicit StreamDecoder(uint32_t maxPayload = 16u << 20) : maxPayload(maxPayload) {}
  void feed(const uint8_t *data, size_t n);
  // The next complete unit, if one is buffered.
  std::optional<Incoming> next();
  // Non-empty once the stream is out of step: what was wrong.
  const std::string &error() const { return fault; }
  size_t buffered() const { return buffer.size() - start; }

private:
  Bytes buffer;
  size_t start = 0;
  uint32_t maxPayload;
  std::string fault;
};

} // namespace kiv
