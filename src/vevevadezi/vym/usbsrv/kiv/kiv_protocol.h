// The KIV protocol's headers, command codes and status values, and their wire
// form.
//
// A client sends a 16-byte request header and a body whose layout the command
// fixes; the server answers with a 24-byte reply header and a payload, and sends
// two unsolicited messages (device lost, device withdrawn) with the 16-byte
// header. All header words are big-endian; the conversions are in
// core/text/byte_order.h.
// The structures below are the decoded, host-order values: they are never sent
// as they lie in memory.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace vym::usbsrv {

enum KivCommand : uint32_t {
  KIV_GET_VERSION = 1,
  KIV_GET_DEVICE_LIST_OLD = 2,
  KIV_IGNORED_3 = 3,
  KIV_CLAIM_INTERFACE = 4,
  KIV_RELEASE_INTERFACE = 5,
  KIV_RELEASE_DEVICE = 6,
  KIV_IGNORED_7 = 7,
  KIV_SUBMIT_URB = 8,
  KIV_DISCARD_URB = 9,
  KIV_ABORT_ENDPOINT = 11,
  KIV_CLEAR_HALT = 12,
  KIV_RESET_DEVICE = 13,
  KIV_HEARTBEAT = 16,
  KIV_DEVICE_LOST = 17, // server message
  KIV_IGNORED_18 = 18,
  KIV_DEVICE_WITHDRAWN = 19, // server message
  KIV_IGNORED_20 = 20,
  KIV_SET_CONFIGURATION = 21,
  KIV_GET_PORT_TAGS = 22,
  KIV_GET_USED_DEVICES = 23,
  KIV_GET_SERVER_NAME = 24,
  KIV_CONNECT_DEVICE = 25,
  KIV_GET_DEVICE_STATUS = 26,
  KIV_GET_SERVER_INFO = 27,
  KIV_URB_PART = 28, // only as the reply code 0x101C
  KIV_GET_DEVICE_LIST = 29,
};

// The highest command code; anything above it ends the connection.
constexpr uint32_t kKivLastCommand = KIV_GET_DEVICE_LIST;

// Reply codes are 0x1000 + the command.
constexpr uint32_t kKivReplyBase = 0x1000;
// The code of a transfer completion that further pieces will follow.
constexpr uint32_t kKivReplyMorePieces = kKivReplyBase + KIV_URB_PART;

enum KivStatus : uint32_t {
  KIV_OK = 0,
  KIV_PENDING = 1, // inside the server only: a completion follows, no reply now
  KIV_ABORTED = 2,
  KIV_FAILED = 3,
  KIV_REFUSED = 5,
};

// What a client's command code asks of the connection.
enum class KivCommandKind {
  Serve,  // a command with a body and an answer
  Ignore, // 3, 7, 18, 20: nothing is read, nothing answered, the connection goes on
  Close,  // 0, 10, 14, 15, 17, 19, 28 and above 29: the connection ends, no answer
};
KivCommandKind kivCommandKind(uint32_t command);

struct KivRequestHeader {
  static constexpr size_t kWireSize = 16;

  uint32_t word0 = 0;
  uint32_t command = 0;
  uint32_t tag = 0;
  uint32_t length = 0;

  // For KIV_SUBMIT_URB: bytes 0-2 of word0, the number of isochronous packet
  // descriptors after the transfer header.
  uint32_t isoPacketCount() const { return word0 >> 8; }
  // Byte 3 of word0: the client's own value, echoed in every reply.
  uint32_t clientByte() const { return word0 & 0xff; }
};

struct KivReplyHeader {
  static constexpr size_t kWireSize = 24;

  uint32_t word0 = 0;
  uint32_t code = 0;
  uint32_t tag = 0;
  uint32_t length = 0;
  uint32_t status = KIV_OK;
  uint32_t error = 0;
};

// The decoded headers hold exactly the wire words, so their sizes match the
// wire on every target.
static_assert(sizeof(KivRequestHeader) == KivRequestHeader::kWireSize, "a KIV request header is 16 bytes");
static_assert(sizeof(KivReplyHeader) == KivReplyHeader::kWireSize, "a KIV reply header is 24 bytes");

// Wire form <-> values. The decoders read exactly kWireSize bytes; callers that
// receive a header in pieces collect it with KivHeaderAssembler first.
void encodeKivRequestHeader(const KivRequestHeader &h, uint8_t out[KivRequestHeader::kWireSize]);
KivRequestHeader decodeKivRequestHeader(const uint8_t in[KivRequestHeader::kWireSize]);
void encodeKivReplyHeader(const KivReplyHeader &h, uint8_t out[KivReplyHeader::kWireSize]);
KivReplyHeader decodeKivReplyHeader(const uint8_t in[KivReplyHeader::kWireSize]);

// Collects one header from input that arrives in pieces (TCP segments, TLS
// records). A header split across pieces is incomplete, never an error.
template <size_t N>
class KivHeaderAssembler {
public:
  // Takes what it still needs from data; returns the bytes taken.
  size_t feed(const uint8_t *data, size_t len) {
    size_t take = N - have_;
    if (take > len)
      take = len;
    for (size_t i = 0; i < take; ++i)
      bytes_[have_ + i] = data[i];
    have_ += take;
    return take;
  }
  bool complete() const { return have_ == N; }
  bool started() const { return have_ > 0; }
  size_t missing() const { return N - have_; }
  const uint8_t *bytes() const { return bytes_; }
  void reset() { have_ = 0; }

private:
  uint8_t bytes_[N] = {};
  size_t have_ = 0;
};

// The reply header for a request: code 0x1000 + command, the request's tag, and
// word0 echoed. For the hellos (1, 27) and transfer requests (8) only byte 3 of
// word0 is echoed, bytes 0-2 are zero.
KivReplyHeader kivReplyFor(const KivRequestHeader &request, uint32_t status = KIV_OK, uint32_t error = 0);

// The 18-byte server messages KIV_DEVICE_LOST and KIV_DEVICE_WITHDRAWN: a request
// header {1, command, 0, 2} followed by the row and the port.
constexpr size_t kKivServerMessageSize = KivRequestHeader::kWireSize + 2;
void encodeKivServerMessage(uint32_t command, uint8_t row, uint8_t port, uint8_t out[kKivServerMessageSize]);

} // namespace vym::usbsrv
