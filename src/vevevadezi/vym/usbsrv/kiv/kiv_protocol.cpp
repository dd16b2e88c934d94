/*
 * Decides how the connection treats each client command code and converts the request and reply
 * headers between host-order values and big-endian wire words. It also builds the reply header for
 * a request and the fixed 18-byte server messages. The encoders and decoders are pure and keep no
 * state, and each one touches exactly its header's kWireSize bytes.
 */
#include "vevevadezi/vym/usbsrv/kiv/kiv_protocol.h"

#include "vevevadezi/vym/core/text/byte_order.h"

namespace vym::usbsrv {

// Codes up to kKivLastCommand that are not listed here are served. Gaps such as 0, 10, 14 and 15,
// the two server-message codes and the reply-only 28 close the connection. For example, 9 is
// served, 7 is ignored, and 30 closes because it is above the last command.
KivCommandKind kivCommandKind(uint32_t command) {
  switch (command) {
  case KIV_IGNORED_3:
  case KIV_IGNORED_7:
  case KIV_IGNORED_18:
  case KIV_IGNORED_20:
    return KivCommandKind::Ignore;
  case 0:
  case 10:
  case 14:
  case 15:
  case KIV_DEVICE_LOST:
  case KIV_DEVICE_WITHDRAWN:
  case KIV_URB_PART:
    return KivCommandKind::Close;
  default:
    return command > kKivLastCommand ? KivCommandKind::Close : KivCommandKind::Serve;
  }
}

// Four words at offsets 0, 4, 8 and 12, each written big-endian, so the output fills exactly the
// 16 bytes of kWireSize.
void encodeKivRequestHeader(const KivRequestHeader &h, uint8_t out[KivRequestHeader::kWireSize]) {
  text::putBe32(out, h.word0);
  text::putBe32(out + 4, h.command);
  text::putBe32(out + 8, h.tag);
  text::putBe32(out + 12, h.length);
}

KivRequestHeader decodeKivRequestHeader(const uint8_t in[KivRequestHeader::kWireSize]) {
  KivRequestHeader h;
  h.word0 = text::getBe32(in);
  h.command = text::getBe32(in + 4);
  h.tag = text::getBe32(in + 8);
  h.length = text::getBe32(in + 12);
  return h;
}

// The same layout as the request header, with status and error added at offsets 16 and 20 to make
// 24 bytes.
void encodeKivReplyHeader(const KivReplyHeader &h, uint8_t out[KivReplyHeader::kWireSize]) {
  text::putBe32(out, h.word0);
  text::putBe32(out + 4, h.code);
  text::putBe32(out + 8, h.tag);
  text::putBe32(out + 12, h.length);
  text::putBe32(out + 16, h.status);
  text::putBe32(out + 20, h.error);
}

KivReplyHeader decodeKivReplyHeader(const uint8_t in[KivReplyHeader::kWireSize]) {
  KivReplyHeader h;
  h.word0 = text::getBe32(in);
  h.code = text::getBe32(in + 4);
  h.tag = text::getBe32(in + 8);
  h.length = text::getBe32(in + 12);
  h.status = text::getBe32(in + 16);
  h.error = text::getBe32(in + 20);
  return h;
}

// The length is left at 0 and callers that send a payload must set it. For example, a command 8
// request with word0 0x00000305 gets reply word0 5 (only its low byte) and code 0x1008.
KivReplyHeader kivReplyFor(const KivRequestHeader &request, uint32_t status, uint32_t error) {
  KivReplyHeader r;
  bool clientByteOnly = request.command == KIV_GET_VERSION || request.command == KIV_SUBMIT_URB ||
                        request.command == KIV_GET_SERVER_INFO;
  r.word0 = clientByteOnly ? request.clientByte() : request.word0;
  r.code = kKivReplyBase + request.command;
  r.tag = request.tag;
  r.length = 0;
  r.status = status;
  r.error = error;
  return r;
}

// A length of 2 counts the row and port bytes written after the 16-byte header.
void encodeKivServerMessage(uint32_t command, uint8_t row, uint8_t port, uint8_t out[kKivServerMessageSize]) {
  KivRequestHeader h;
  h.word0 = 1;
  h.command = command;
  h.tag = 0;
  h.length = 2;
  encodeKivRequestHeader(h, out);
  out[KivRequestHeader::kWireSize] = row;
  out[KivRequestHeader::kWireSize + 1] = port;
}

} // namespace vym::usbsrv
