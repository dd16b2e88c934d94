// Splits a client's byte stream into KIV requests.
//
// The decoder takes bytes as they arrive, in pieces of any size: a header or
// body split across TCP segments or TLS records is simply incomplete. It holds
// at most one header and the largest fixed body (a transfer header with 128
// isochronous packet descriptors); OUT data of a transfer is handed through in
// Data events and never buffered, so no client-chosen length sizes a buffer.
// Every length is checked before it is used: an IN or OUT length above 16 MiB or
// more than 128 isochronous packets ends the stream with a refusal.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vevevadezi/vym/usbsrv/kiv/kiv_bodies.h"
#include "vevevadezi/vym/usbsrv/kiv/kiv_protocol.h"

namespace vym::usbsrv {

struct KivDecoderEvent {
  enum Kind {
    NeedMore, // all input consumed, nothing complete yet
    Request,  // header and body complete (header(), body())
    Ignored,  // a command that is neither read nor answered (3, 7, 18, 20)
    Data,     // OUT data of the current transfer request: data, length
    Close,    // the connection ends (reason)
  };
  enum Reason {
    None,
    UnknownCommand, // a reserved or unknown code: no answer
    BadKeyList,     // wrong magic or size: no answer
    Oversize,       // a transfer beyond the caps: answer 3/71, then close
  };
  Kind kind = NeedMore;
  Reason reason = None;
  const uint8_t *data = nullptr;
  size_t length = 0;
};

class KivRequestDecoder {
public:
  // The largest body kept: transfer header plus 128 packet descriptors.
  static constexpr size_t kMaxBody =
      KivTransferHeader::kWireSize + kKivMaxIsoPackets * KivIsoPacketRequest::kWireSize;

  // Consumes input up to and including the next event and returns the bytes
  // consumed. After Close nothing more is consumed.
  size_t feed(const uint8_t *input, size_t len, KivDecoderEvent *event);

  // Valid after a Request event until the next feed.
  const KivRequestHeader &header() const { return header_; }
  const uint8_t *body() const { return body_; }
  size_t bodyLength() const { return bodyHave_; }
  // Command 8: the decoded transfer header and the OUT bytes that follow as
  // Data events.
  const KivTransferHeader &transfer() const { return transfer_; }
  uint32_t dataLength() const { return transfer_.outLength; }
  // Command 29: the key list, when the header's length asked for one.
  const KivKeyList &keyList() const { return keyList_; }
  bool hasKeyList() const { return hasKeyList_; }

  bool closed() const { return state_ == State::Closed; }
  // True while a request is partly received (a split header or body).
  bool midRequest() const;

private:
  enum class State { Header, Body, Data, Closed };

  // Body bytes still wanted after bodyHave_ reached bodyNeed_; false: close.
  bool bodyComplete(KivDecoderEvent *event);
  void startHeader();

  State state_ = State::Header;
  KivHeaderAssembler<KivRequestHeader::kWireSize> headerBytes_;
  KivRequestHeader header_;
  uint8_t body_[kMaxBody] = {};
  size_t bodyHave_ = 0;
  size_t bodyNeed_ = 0;
  KivTransferHeader transfer_;
  uint32_t dataLeft_ = 0;
  KivKeyList keyList_;
  bool hasKeyList_ = false;
};

} // namespace vym::usbsrv
