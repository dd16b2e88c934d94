/*
 * Splits an incoming byte stream into requests with a state machine. It moves from Header to Body,
 * on to Data when a transfer carries OUT bytes, and back to Header; Closed is final. Each feed
 * call returns at most one event, so the caller calls it again with the rest of its input. Bodies
 * of variable size are read in stages, and bodyComplete raises bodyNeed_ after it decodes a fixed
 * prefix.
 */
#include "vevevadezi/vym/usbsrv/kiv/kiv_request_decoder.h"

#include <string.h>

namespace vym::usbsrv {

// body_ must hold the fixed part of a set-configuration body plus up to 255 two-byte pairs, and
// the longest accepted key list, because bodyNeed_ grows to these sizes without a runtime bound
// check.
static_assert(KivRequestDecoder::kMaxBody >= KivSetConfiguration::kFixedSize + 2 * 255,
              "the body buffer holds every configuration pair");
static_assert(KivRequestDecoder::kMaxBody >= kKivMaxKeyListLength, "the body buffer holds every key list");

// Waits for the next header. The last request's header and body stay readable
// until a new header is complete.
void KivRequestDecoder::startHeader() {
  state_ = State::Header;
  headerBytes_.reset();
}

// A header with some but not all of its 16 bytes, any body still being read, or OUT data still to
// be passed through all count as mid-request. An idle Header state with no bytes does not.
bool KivRequestDecoder::midRequest() const {
  return (state_ == State::Header && headerBytes_.started()) || state_ == State::Body ||
         state_ == State::Data;
}

// Called each time bodyHave_ reaches bodyNeed_. Either asks for the next part of
// the body (bodyNeed_ raised, returns false with NeedMore), completes the
// request, or closes.
bool KivRequestDecoder::bodyComplete(KivDecoderEvent *event) {
  switch (header_.command) {
  case KIV_SUBMIT_URB:
    // This is the first stage only. When the descriptor bytes have also arrived, bodyHave_ is
    // larger, so this block is skipped and the transfer_ decoded here is reused.
    if (bodyHave_ == KivTransferHeader::kWireSize) {
      decodeKivTransferHeader(body_, KivTransferHeader::kWireSize, &transfer_);
      // The sizes are checked before any OUT data is passed through, so an oversize transfer
      // closes the stream without handing out a single data byte.
      if (!kivTransferSizesAcceptable(header_, transfer_)) {
        state_ = State::Closed;
        event->kind = KivDecoderEvent::Close;
        event->reason = KivDecoderEvent::Oversize;
        return true;
      }
      // The isochronous descriptors follow the transfer header, so they are requested as a second
      // stage. Returning false makes feed keep copying input into body_.
      size_t iso = kivIsoDescriptorBytes(header_, transfer_);
      if (iso > 0) {
        bodyNeed_ += iso;
        return false;
      }
    }
    // A non-zero OUT length moves the decoder to the Data state below, and those bytes are then
    // handed through rather than buffered.
    dataLeft_ = transfer_.outLength;
    break;
  case KIV_SET_CONFIGURATION:
    // The same staged read: the fixed head tells how many pair bytes follow, and the body is
    // extended by exactly that many.
    if (bodyHave_ == KivSetConfiguration::kFixedSize) {
      KivSetConfiguration head;
      decodeKivSetConfigurationHead(body_, bodyHave_, &head);
      if (head.pairBytes() > 0) {
        bodyNeed_ += head.pairBytes();
        return false;
      }
    }
    break;
  case KIV_GET_DEVICE_LIST:
    // The whole key list is in body_ at this point because bodyNeed_ was the header's length. A
    // list that fails to decode closes the stream with no answer.
    if (!decodeKivKeyList(body_, bodyHave_, &keyList_)) {
      state_ = State::Closed;
      event->kind = KivDecoderEvent::Close;
      event->reason = KivDecoderEvent::BadKeyList;
      return true;
    }
    hasKeyList_ = true;
    break;
  default:
    break;
  }
  // For example, a transfer with outLength 512 ends here in the Data state, while a
  // set-configuration request returns to Header.
  state_ = dataLeft_ > 0 ? State::Data : State::Header;
  event->kind = KivDecoderEvent::Request;
  return true;
}

size_t KivRequestDecoder::feed(const uint8_t *input, size_t len, KivDecoderEvent *event) {
  *event = KivDecoderEvent();
  size_t used = 0;
  while (true) {
    switch (state_) {
    case State::Closed:
      event->kind = KivDecoderEvent::Close;
      return used;

    // Each call yields one Data event that points into the caller's input without copying, so the
    // pointer is only valid while that buffer is.
    case State::Data: {
      // With no input left, the event stays NeedMore, which feed set on entry.
      if (used == len)
        return used;
      size_t n = len - used;
      if (n > dataLeft_)
        n = dataLeft_;
      event->kind = KivDecoderEvent::Data;
      event->data = input + used;
      event->length = n;
      dataLeft_ -= static_cast<uint32_t>(n);
      if (dataLeft_ == 0)
        startHeader();
      return used + n;
    }

    case State::Header: {
      used += headerBytes_.feed(input + used, len - used);
      if (!headerBytes_.complete())
        return used;
      // The header is decoded only when all 16 bytes have been collected. The state of the
      // previous request is cleared so its transfer header or key list cannot carry over.
      header_ = decodeKivRequestHeader(headerBytes_.bytes());
      bodyHave_ = 0;
      dataLeft_ = 0;
      hasKeyList_ = false;
      transfer_ = KivTransferHeader();
      KivCommandKind kind = kivCommandKind(header_.command);
      // Reserved and unknown codes end the stream before any body is read.
      if (kind == KivCommandKind::Close) {
        state_ = State::Closed;
        event->kind = KivDecoderEvent::Close;
        event->reason = KivDecoderEvent::UnknownCommand;
        return used;
      }
      // Ignored commands read no body, so their header length is not used to skip bytes.
      if (kind == KivCommandKind::Ignore) {
        startHeader();
        event->kind = KivDecoderEvent::Ignored;
        return used;
      }
      // Command 29 has a body only when its length marks a key list; every other command's body
      // size is fixed by its code.
      if (header_.command == KIV_GET_DEVICE_LIST)
        bodyNeed_ = kivKeyListPresent(header_.length) ? header_.length : 0;
      else
        bodyNeed_ = kivFixedBodySize(header_.command);
      // Requests without a body complete here and are reported in the same call that completed
      // their header.
      if (bodyNeed_ == 0) {
        startHeader();
        event->kind = KivDecoderEvent::Request;
        return used;
      }
      // Breaking loops back with the same input, so a body that arrived with its header is
      // consumed now.
      state_ = State::Body;
      break;
    }

    case State::Body: {
      // Copies at most what is still missing. When the input is used up, n is 0 and the call
      // returns NeedMore below.
      size_t n = bodyNeed_ - bodyHave_;
      if (n > len - used)
        n = len - used;
      memcpy(body_ + bodyHave_, input + used, n);
      bodyHave_ += n;
      used += n;
      if (bodyHave_ < bodyNeed_)
        return used;
      // bodyComplete sets the Header state without clearing the assembler, which still holds the
      // finished previous header. Without startHeader the next feed would see complete() and
      // decode the old header again.
      if (bodyComplete(event)) {
        if (state_ == State::Header)
          startHeader();
        return used;
      }
      // false means bodyNeed_ was raised, so the loop stays in Body and reads the next stage.
      break;
    }
    }
  }
}

} // namespace vym::usbsrv
