// Feeds one connection's bytes, cut into pieces of fuzzer-chosen sizes, to the
// KIV request decoder, and decodes every body it completes with the decoder of
// its command. AddressSanitizer catches any read or write outside the buffers;
// the checks below catch a decoder that loses or invents bytes.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "vevevadezi/vym/usbsrv/kiv/kiv_bodies.h"
#include "vevevadezi/vym/usbsrv/kiv/kiv_protocol.h"
#include "vevevadezi/vym/usbsrv/kiv/kiv_request_decoder.h"

using namespace vym::usbsrv;

namespace {

void check(bool ok) {
  if (!ok)
    abort();
}

void decodeBody(const KivRequestDecoder &d) {
  const uint8_t *b = d.body();
  size_t n = d.bodyLength();
  check(n <= KivRequestDecoder::kMaxBody);
  switch (d.header().command) {
  case KIV_CLAIM_INTERFACE:
  case KIV_RELEASE_INTERFACE:
  case KIV_ABORT_ENDPOINT:
  case KIV_CLEAR_HALT: {
    KivDeviceItem v;
    check(decodeKivDeviceItem(b, n, &v));
    break;
  }
  case KIV_RELEASE_DEVICE:
  case KIV_RESET_DEVICE:
  case KIV_GET_DEVICE_STATUS: {
    KivDeviceRef v;
    check(decodeKivDeviceRef(b, n, &v));
    break;
  }
  case KIV_DISCARD_URB: {
    uint32_t tag;
    check(decodeKivDiscardTag(b, n, &tag));
    break;
  }
  case KIV_SET_CONFIGURATION: {
    KivSetConfiguration v;
    check(decodeKivSetConfigurationHead(b, KivSetConfiguration::kFixedSize, &v));
    check(decodeKivSetConfigurationPairs(b + 4, n - 4, &v));
    break;
  }
  case KIV_CONNECT_DEVICE: {
    KivConnect v;
    check(decodeKivConnect(b, n, &v));
    break;
  }
  case KIV_SUBMIT_URB: {
    const KivTransferHeader &t = d.transfer();
    check(kivTransferSizesAcceptable(d.header(), t));
    check(n == KivTransferHeader::kWireSize + kivIsoDescriptorBytes(d.header(), t));
    for (size_t off = KivTransferHeader::kWireSize; off < n; off += KivIsoPacketRequest::kWireSize) {
      KivIsoPacketRequest p;
      check(decodeKivIsoPacketRequest(b + off, KivIsoPacketRequest::kWireSize, &p));
    }
    if (t.type == KIV_TRANSFER_CONTROL && t.outLength == 0) {
      KivControlSetup s;
      check(!decodeKivControlSetup(b, 0, &s));
    }
    break;
  }
  default:
    break;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  // The first byte chooses the piece size, as TCP or TLS would cut the stream.
  size_t piece = (data[0] % 32) + 1;
  const uint8_t *in = data + 1;
  size_t len = size - 1;

  KivRequestDecoder d;
  uint64_t dataLeft = 0;
  size_t pos = 0;
  while (pos < len && !d.closed()) {
    size_t end = pos + piece < len ? pos + piece : len;
    while (pos < end) {
      KivDecoderEvent ev;
      size_t used = d.feed(in + pos, end - pos, &ev);
      check(used <= end - pos);
      pos += used;
      switch (ev.kind) {
      case KivDecoderEvent::Request:
        check(dataLeft == 0);
        decodeBody(d);
        if (d.header().command == KIV_SUBMIT_URB)
          dataLeft = d.dataLength();
        break;
      case KivDecoderEvent::Data:
        check(ev.length > 0 && ev.length <= dataLeft && ev.length == used);
        check(ev.data >= in && ev.data + ev.length <= in + len);
        dataLeft -= ev.length;
        break;
      case KivDecoderEvent::Close:
        check(d.closed());
        return 0;
      default:
        break;
      }
      if (used == 0)
        break;
    }
    pos = end;
  }
  return 0;
}
