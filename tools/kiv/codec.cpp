/*
 * Turns KIV protocol structures into byte vectors and back: the put helpers append words in wire
 * order, the get helpers read them from raw pointers, and the encoders build headers and bodies by
 * appending fields one after another. StreamDecoder keeps received bytes in one buffer with a read
 * offset, so feed appends and next carves whole units off the front without copying until the
 * consumed prefix grows large. Once next meets an unknown kind or an oversized reply it records a
 * fault and decodes nothing more.
 */
#include "kiv/codec.h"

#include <algorithm>
#include <cstring>

namespace kiv {

void putBe16(Bytes &out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void putBe32(Bytes &out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<uint8_t>(v >> shift));
}

void putLe32(Bytes &out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<uint8_t>(v >> shift));
}

uint16_t be16(const uint8_t *p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t be32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

uint32_t le32(const uint8_t *p) {
  return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[1]) << 8 | p[0];
}

Bytes encodeRequestHeader(const RequestHeader &h) {
  Bytes out;
  out.reserve(kRequestHeaderSize);
  putBe32(out, h.word0);
  putBe32(out, h.command);
  putBe32(out, h.tag);
  putBe32(out, h.length);
  return out;
}

RequestHeader decodeRequestHeader(const uint8_t *p) {
  return {be32(p), be32(p + 4), be32(p + 8), be32(p + 12)};
}

ReplyHeader decodeReplyHeader(const uint8_t *p) {
  return {be32(p), be32(p + 4), be32(p + 8), be32(p + 12), be32(p + 16), be32(p + 20)};
}

Bytes encodeReplyHeader(const ReplyHeader &h) {
  Bytes out;
  for (uint32_t v : {h.word0, h.code, h.tag, h.length, h.status, h.error})
    putBe32(out, v);
  return out;
}

uint32_t transferWord0(uint32_t isoPackets, uint8_t clientByte) {
  // Only 24 bits of the count fit above the client byte: 3 packets with client byte 0x42 give
  // 0x00000342, and a count of 0x1000001 is masked down to 1.
  return (isoPackets & 0xFFFFFFu) << 8 | clientByte;
}

Bytes encodeRequest(uint32_t command, uint32_t tag, const Bytes &body, uint32_t word0) {
  Bytes out = encodeRequestHeader({word0, command, tag, static_cast<uint32_t>(body.size())});
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes deviceBody(uint8_t row, uint8_t port) {
  return {row, port};
}

Bytes deviceByteBody(uint8_t row, uint8_t port, uint8_t value) {
  return {row, port, value};
}

Bytes tagBody(uint32_t tag) {
  Bytes out;
  putBe32(out, tag);
  return out;
}

Bytes connectBody(uint8_t row, uint8_t port, const std::string &ownerName) {
  Bytes out = {row, port};
  // The name field is fixed at kOwnerNameSize bytes and zero-filled; a name of 32 bytes or more is
  // cut to 32 and then carries no terminating zero.
  out.resize(2 + kOwnerNameSize, 0);
  memcpy(out.data() + 2, ownerName.data(), std::min(ownerName.size(), kOwnerNameSize));
  return out;
}

Bytes setConfigurationBody(uint8_t row, uint8_t port, uint8_t configuration,
                           const std::vector<AltSetting> &pairs) {
  // The count byte holds at most 255, and only that many pairs are written even if more are given.
  uint8_t count = static_cast<uint8_t>(pairs.size() > 255 ? 255 : pairs.size());
  Bytes out = {row, port, configuration, count};
  // With configuration 0 the count byte is still sent, but no pairs follow it.
  if (configuration != 0)
    for (size_t i = 0; i < count; ++i) {
      out.push_back(pairs[i].interface);
      out.push_back(pairs[i].alternate);
    }
  return out;
}

Bytes encodeTransferHeader(const TransferHeader &t) {
  Bytes out = {t.row, t.port, t.endpoint, t.type};
  putBe32(out, t.inLength);
  putBe32(out, t.outLength);
  return out;
}

Bytes encodeSetup(const Setup &s) {
  Bytes out = {s.requestType, s.request};
  putBe16(out, s.value);
  putBe16(out, s.index);
  putBe16(out, s.length);
  return out;
}

Bytes encodeIsoDescriptor(const IsoPacket &p) {
  Bytes out;
  putLe32(out, p.status);
  putLe32(out, 0);
  putLe32(out, p.length);
  putLe32(out, 0);
  return out;
}

Bytes transferBody(const TransferHeader &t, const std::vector<IsoPacket> &iso, const Bytes &outData) {
  Bytes out = encodeTransferHeader(t);
  for (const IsoPacket &p : iso) {
    Bytes d = encodeIsoDescriptor(p);
    out.insert(out.end(), d.begin(), d.end());
  }
  out.insert(out.end(), outData.begin(), outData.end());
  return out;
}

void StreamDecoder::feed(const uint8_t *data, size_t n) {
  // When every buffered byte has been consumed the buffer is emptied instead of appended to, so a
  // stream that arrives in whole units never grows it.
  if (start > 0 && start == buffer.size()) {
    buffer.clear();
    start = 0;
  }
  buffer.insert(buffer.end(), data, data + n);
}

std::optional<Incoming> StreamDecoder::next() {
  // Eight bytes are the least that reveal the kind word at offset 4; after a fault nothing is
  // decoded again.
  if (!fault.empty() || buffered() < 8)
    return std::nullopt;
  const uint8_t *p = buffer.data() + start;
  uint32_t kind = be32(p + 4);
  Incoming in;
  size_t size;
  if (kind == kDeviceLost || kind == kDeviceWithdrawn) {
    if (buffered() < kMessageSize)
      return std::nullopt;
    in.kind = Incoming::kMessage;
    in.message = decodeRequestHeader(p);
    in.row = p[16];
    in.port = p[17];
    size = kMessageSize;
  } else if (kind >= kFirstReplyCode && kind <= kLastReplyCode) {
    if (buffered() < kReplyHeaderSize)
      return std::nullopt;
    in.reply = decodeReplyHeader(p);
    // The length is checked before waiting for the payload, so a corrupt header is reported at
    // once instead of the decoder waiting for bytes that may never come.
    if (in.reply.length > maxPayload) {
      fault = "reply length " + std::to_string(in.reply.length) + " above the limit";
      return std::nullopt;
    }
    size = kReplyHeaderSize + in.reply.length;
    if (buffered() < size)
      return std::nullopt;
    in.payload.assign(p + kReplyHeaderSize, p + size);
  } else {
    fault = "unit of unknown kind " + std::to_string(kind);
    return std::nullopt;
  }
  start += size;
  // The consumed prefix is erased only once it exceeds 1 MiB and more than half the buffer, which
  // keeps erasing rare: start at 1.2 MiB in a 2 MiB buffer qualifies, in a 3 MiB buffer it does
  // not. The payload was already copied, so moving the bytes leaves the returned unit intact.
  if (start > (1u << 20) && start * 2 > buffer.size()) {
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(start));
    start = 0;
  }
  return in;
}

} // namespace kiv
