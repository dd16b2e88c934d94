// The KIV wire format against byte strings written by hand from the protocol
// tables, and the request decoder on split, malformed and oversize input.
#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

#include "support/byte_strings.h"
#include "vevevadezi/vym/usbsrv/kiv/kiv_bodies.h"
#include "vevevadezi/vym/usbsrv/kiv/kiv_protocol.h"
#include "vevevadezi/vym/usbsrv/kiv/kiv_request_decoder.h"

using namespace vym::usbsrv;

namespace {

// A request header as a client writes it: four big-endian words.
Bytes header(uint32_t word0, uint32_t command, uint32_t tag, uint32_t length) {
  // Each word is written most significant byte first. For example, 0x12A becomes 00 00 01 2A.
  Bytes b;
  for (uint32_t w : {word0, command, tag, length})
    for (int s = 24; s >= 0; s -= 8)
      b.push_back(static_cast<uint8_t>(w >> s));
  return b;
}

// Feeds the whole input, chunk bytes at a time, collecting the events with the
// body (Request) or data (Data) bytes that came with them.
struct Seen {
  KivDecoderEvent::Kind kind;
  KivDecoderEvent::Reason reason;
  uint32_t command;
  Bytes bytes;
};

// The input is sliced into chunks of the given size. Within a chunk, feed is called again and
// again, because one call may stop at an event boundary after using only part of the bytes.
std::vector<Seen> decodeAll(KivRequestDecoder &d, const Bytes &in, size_t chunk) {
  std::vector<Seen> seen;
  size_t pos = 0;
  while (pos < in.size() && !d.closed()) {
    // The last chunk is clamped to the input's end. For example, 10 bytes with chunk 4 are fed as
    // 0–4, 4–8 and 8–10.
    size_t end = pos + chunk < in.size() ? pos + chunk : in.size();
    size_t at = pos;
    while (at < end) {
      KivDecoderEvent ev;
      size_t used = d.feed(in.data() + at, end - at, &ev);
      at += used;
      // A request's body is copied at once through body() and bodyLength(). A Data event's bytes
      // are copied from ev.data.
      if (ev.kind == KivDecoderEvent::Request)
        seen.push_back({ev.kind, ev.reason, d.header().command, Bytes(d.body(), d.body() + d.bodyLength())});
      else if (ev.kind == KivDecoderEvent::Data)
        seen.push_back({ev.kind, ev.reason, d.header().command, Bytes(ev.data, ev.data + ev.length)});
      else if (ev.kind == KivDecoderEvent::Ignored)
        seen.push_back({ev.kind, ev.reason, d.header().command, {}});
      else if (ev.kind == KivDecoderEvent::Close) {
        seen.push_back({ev.kind, ev.reason, d.header().command, {}});
        // The break leaves only the inner loop; the outer loop stops because closed() is now true.
        break;
      }
      // If feed uses no bytes, the rest of this chunk is skipped and decoding goes on at the next
      // chunk.
      if (used == 0)
        break;
    }
    pos = end;
  }
  return seen;
}

// Word0 0x0000012A splits into an iso packet count of 1 (0x12A >> 8) and a client byte of 0x2A
// (the low byte).
TEST(KivHeaders, RequestHeaderWireForm) {
  Bytes wire = {0x00, 0x00, 0x01, 0x2A, 0x00, 0x00, 0x00, 0x08,
                0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x00, 0x00, 0x10};
  KivRequestHeader h = decodeKivRequestHeader(wire.data());
  EXPECT_EQ(h.word0, 0x12Au);
  EXPECT_EQ(h.command, 8u);
  EXPECT_EQ(h.tag, 0xDEADBEEFu);
  EXPECT_EQ(h.length, 16u);
  EXPECT_EQ(h.isoPacketCount(), 1u);
  EXPECT_EQ(h.clientByte(), 0x2Au);
  uint8_t back[16];
  encodeKivRequestHeader(h, back);
  EXPECT_EQ(Bytes(back, back + 16), wire);
}

// From word0 0xAABBCC07 the hello's reply keeps only 0x07. Its code is 0x1000 + 27 = 0x101B, and
// its length is the 8-byte server info payload.
TEST(KivHeaders, HelloReplyIsTheDocumentedImage) {
  KivRequestHeader hello;
  hello.word0 = 0xAABBCC07;
  hello.command = KIV_GET_SERVER_INFO;
  hello.tag = 5;
  KivReplyHeader r = kivReplyFor(hello);
  r.length = kKivServerInfoPayloadSize;
  uint8_t wire[24];
  encodeKivReplyHeader(r, wire);
  Bytes expect = {0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x10, 0x1B, 0x00, 0x00, 0x00, 0x05,
                  0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(Bytes(wire, wire + 24), expect);
  uint8_t payload[8];
  // The server info payload is the six version bytes followed by a 16-bit count: 12 becomes 00 0C.
  encodeKivServerInfoPayload(12, payload);
  EXPECT_EQ(Bytes(payload, payload + 8), (Bytes{0x00, 0x6B, 0x00, 0x00, 0x00, 0x6F, 0x00, 0x0C}));
  uint8_t version[6];
  encodeKivVersionPayload(version);
  EXPECT_EQ(Bytes(version, version + 6), (Bytes{0x00, 0x6B, 0x00, 0x00, 0x00, 0x6F}));
  KivReplyHeader back = decodeKivReplyHeader(wire);
  EXPECT_EQ(back.code, 0x101Bu);
  EXPECT_EQ(back.word0, 7u);
}

// Commands 1, 8 and 27 keep only word0's low byte, 0x44, while every other command echoes
// 0x11223344 whole. The expected status 3 is what KIV_FAILED encodes to.
TEST(KivHeaders, ReplyWord0EchoRules) {
  // Only the hellos and transfer requests clear bytes 0-2 of word0.
  struct Case {
    uint32_t command;
    uint32_t word0;
  } cases[] = {{1, 0x44},        {2, 0x11223344},  {4, 0x11223344},  {8, 0x44},  {9, 0x11223344},
               {16, 0x11223344}, {21, 0x11223344}, {26, 0x11223344}, {27, 0x44}, {29, 0x11223344}};
  for (const Case &c : cases) {
    KivRequestHeader req;
    req.word0 = 0x11223344;
    req.command = c.command;
    req.tag = 0x01020304;
    KivReplyHeader r = kivReplyFor(req, KIV_FAILED, 71);
    EXPECT_EQ(r.word0, c.word0) << c.command;
    EXPECT_EQ(r.code, 0x1000u + c.command);
    EXPECT_EQ(r.tag, 0x01020304u);
    EXPECT_EQ(r.status, 3u);
    EXPECT_EQ(r.error, 71u);
  }
}

// Each message is four big-endian words (1, the command, 0 and 2), followed by the row byte and
// the port byte. For example, 39 and 20 become 0x27 and 0x14.
TEST(KivHeaders, ServerMessagesAreEighteenBytes) {
  uint8_t m[kKivServerMessageSize];
  encodeKivServerMessage(KIV_DEVICE_LOST, 2, 3, m);
  EXPECT_EQ(Bytes(m, m + 18), (Bytes{0, 0, 0, 1, 0, 0, 0, 0x11, 0, 0, 0, 0, 0, 0, 0, 2, 2, 3}));
  encodeKivServerMessage(KIV_DEVICE_WITHDRAWN, 39, 20, m);
  EXPECT_EQ(Bytes(m, m + 18), (Bytes{0, 0, 0, 1, 0, 0, 0, 0x13, 0, 0, 0, 0, 0, 0, 0, 2, 39, 20}));
}

// The Ignore set is applied first and the Close set after it. Codes from 30 up, and 0xFFFFFFFF,
// close.
TEST(KivCommands, KindOfEveryCode) {
  for (uint32_t code = 0; code <= 31; ++code) {
    KivCommandKind expect = KivCommandKind::Serve;
    if (code == 3 || code == 7 || code == 18 || code == 20)
      expect = KivCommandKind::Ignore;
    if (code == 0 || code == 10 || code == 14 || code == 15 || code == 17 || code == 19 || code == 28 ||
        code > 29)
      expect = KivCommandKind::Close;
    EXPECT_EQ(kivCommandKind(code), expect) << code;
  }
  EXPECT_EQ(kivCommandKind(0xFFFFFFFF), KivCommandKind::Close);
}

// Every command a client may send, with its body as written from the tables,
// decoded whole and byte by byte.
TEST(KivDecoder, EveryServedCommandWithItsBody) {
  struct Case {
    uint32_t command;
    Bytes body;
  } cases[] = {
      {1, {}},
      {2, {}},
      {4, {0x01, 0x03, 0x00}},
      {5, {0x01, 0x03, 0x02}},
      {6, {0x01, 0x03}},
      {9, {0x00, 0x00, 0x01, 0x00}},
      {11, {0x01, 0x03, 0x81}},
      {12, {0x01, 0x03, 0x02}},
      {13, {0x01, 0x03}},
      {16, {0xCA, 0xFE, 0xBA, 0xBE}},
      {21, {0x01, 0x03, 0x00, 0x05}}, // configuration 0: the pairs are not sent
      {21, {0x01, 0x03, 0x01, 0x02, 0x00, 0x00, 0x01, 0x01}},
      {22, {}},
      {23, {}},
      {24, {}},
      {25, cat({{0x01, 0x03}, Bytes{'l', 'a', 'b'}, Bytes(29, 0)})},
      {26, {0x01, 0x03}},
      {27, {}},
      {29, {}},
  };
  // Chunks of 1, 5 and 1000 bytes feed the input byte by byte, split inside headers, and all at
  // once.
  for (size_t chunk : {size_t(1), size_t(5), size_t(1000)}) {
    for (const Case &c : cases) {
      KivRequestDecoder d;
      // Every header's length is 0, so the decoder takes each body's size from the command itself.
      // The event for the bodiless command 27 that follows proves it took exactly that many bytes.
      Bytes in = cat({header(7, c.command, 1, 0), c.body, header(0, 27, 2, 0)});
      std::vector<Seen> seen = decodeAll(d, in, chunk);
      ASSERT_EQ(seen.size(), 2u) << c.command << " chunk " << chunk;
      EXPECT_EQ(seen[0].kind, KivDecoderEvent::Request);
      EXPECT_EQ(seen[0].command, c.command);
      EXPECT_EQ(seen[0].bytes, c.body) << c.command;
      EXPECT_EQ(seen[1].command, 27u) << "the next request starts right after the body of " << c.command;
    }
  }
}

// The ignored header claims 99 bytes, yet none are read: the very next 16 bytes are decoded as
// command 16's header.
TEST(KivDecoder, IgnoredCommandsReadNothingAndTheNextIsServed) {
  for (uint32_t code : {3u, 7u, 18u, 20u}) {
    KivRequestDecoder d;
    std::vector<Seen> seen =
        decodeAll(d, cat({header(0, code, 1, 99), header(0, 16, 2, 0), {1, 2, 3, 4}}), 3);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, KivDecoderEvent::Ignored);
    EXPECT_EQ(seen[1].kind, KivDecoderEvent::Request);
    EXPECT_EQ(seen[1].command, 16u);
    EXPECT_EQ(seen[1].bytes, (Bytes{1, 2, 3, 4}));
  }
}

// The close comes at the reserved header, so the command 27 after it is never decoded.
TEST(KivDecoder, ReservedCodesClose) {
  for (uint32_t code : {0u, 10u, 14u, 15u, 17u, 19u, 28u, 30u, 0x01000000u}) {
    KivRequestDecoder d;
    std::vector<Seen> seen = decodeAll(d, cat({header(0, code, 1, 0), header(0, 27, 2, 0)}), 100);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, KivDecoderEvent::Close);
    EXPECT_EQ(seen[0].reason, KivDecoderEvent::UnknownCommand);
    EXPECT_TRUE(d.closed());
  }
}

// feed reports 7 of the 16 header bytes used and asks for more, with midRequest true. The
// remaining 9 bytes complete the request.
TEST(KivDecoder, SplitHeaderIsIncompleteNotAnError) {
  KivRequestDecoder d;
  Bytes in = header(0, 27, 5, 0);
  KivDecoderEvent ev;
  EXPECT_EQ(d.feed(in.data(), 7, &ev), 7u);
  EXPECT_EQ(ev.kind, KivDecoderEvent::NeedMore);
  EXPECT_TRUE(d.midRequest());
  EXPECT_EQ(d.feed(in.data() + 7, 9, &ev), 9u);
  EXPECT_EQ(ev.kind, KivDecoderEvent::Request);
  EXPECT_EQ(d.header().tag, 5u);
  EXPECT_FALSE(d.midRequest());
}

// The OUT length reads 0x00011170, which is 70000. Endpoint 0x01 lacks the 0x80 bit, so it is OUT,
// and the type byte 3 is bulk.
TEST(KivDecoder, BulkOutDataIsPassedThroughNotBuffered) {
  // Transfer header: row 1, port 3, endpoint 0x01 (OUT), bulk, IN 0, OUT 70000.
  Bytes th = {0x01, 0x03, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x11, 0x70};
  Bytes data(70000);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>(i * 7);
  KivRequestDecoder d;
  std::vector<Seen> seen = decodeAll(d, cat({header(0x2A, 8, 9, 0), th, data, header(0, 23, 10, 0)}), 4096);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0].kind, KivDecoderEvent::Request);
  EXPECT_EQ(seen[0].bytes, th);
  Bytes got;
  size_t i = 1;
  for (; i < seen.size() && seen[i].kind == KivDecoderEvent::Data; ++i) {
    // Data is passed on as it arrives, so no Data event can be larger than the 4096-byte chunk it
    // came in.
    EXPECT_LE(seen[i].bytes.size(), 4096u);
    got.insert(got.end(), seen[i].bytes.begin(), seen[i].bytes.end());
  }
  EXPECT_EQ(got, data);
  // Exactly one event, command 23, follows the data.
  ASSERT_EQ(i + 1, seen.size());
  EXPECT_EQ(seen[i].command, 23u);
}

// Word0 0x205 gives 2 packets. Each descriptor's length at offset 8 is 0xC0, little-endian, which
// is 192, and 2 × 192 equals the IN length 0x180, which is 384.
TEST(KivDecoder, IsoDescriptorsAndTheirCap) {
  // Endpoint 0x82 IN, isochronous, IN 384, OUT 0, with two packet descriptors.
  Bytes th = {0x00, 0x01, 0x82, 0x00, 0x00, 0x00, 0x01, 0x80, 0x00, 0x00, 0x00, 0x00};
  Bytes pkt = {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0};
  KivRequestDecoder d;
  std::vector<Seen> seen = decodeAll(d, cat({header(0x00000205, 8, 1, 0), th, pkt, pkt}), 3);
  ASSERT_EQ(seen.size(), 1u);
  // The descriptors count as body: 12 + 16 × 2 = 44 bytes.
  EXPECT_EQ(seen[0].bytes, cat({th, pkt, pkt}));
  KivIsoPacketRequest p;
  ASSERT_TRUE(decodeKivIsoPacketRequest(pkt.data(), pkt.size(), &p));
  EXPECT_EQ(p.length, 192u);

  // An isochronous OUT transfer (endpoint 0x02) of n packets of 8 bytes: the
  // descriptors belong to the body, the data follows, then the next request.
  struct Case {
    uint32_t packets;
    bool accepted;
  } cases[] = {{0, true}, {1, true}, {2, true}, {128, true}, {129, false}, {0xFFFFFF, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.packets << " packets");
    // Refused counts carry neither descriptors nor data, so the close must come from the count
    // alone.
    uint32_t out = c.accepted ? 8 * c.packets : 0;
    Bytes outTh = {0x00,
                   0x01,
                   0x02,
                   0x00,
                   0,
                   0,
                   0,
                   0,
                   static_cast<uint8_t>(out >> 24),
                   static_cast<uint8_t>(out >> 16),
                   static_cast<uint8_t>(out >> 8),
                   static_cast<uint8_t>(out)};
    Bytes descriptors;
    for (uint32_t i = 0; c.accepted && i < c.packets; ++i)
      descriptors = cat({descriptors, {0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0}});
    Bytes data(out, 0x77);
    KivRequestDecoder big;
    // Shifting by 8 puts the count above the client byte; even 0xFFFFFF << 8 = 0xFFFFFF00 fits.
    Bytes in = cat({header(c.packets << 8, 8, 1, 0), outTh, descriptors, data, header(0, 23, 2, 0)});
    std::vector<Seen> s = decodeAll(big, in, 512);
    ASSERT_GE(s.size(), 1u);
    EXPECT_EQ(s[0].kind, c.accepted ? KivDecoderEvent::Request : KivDecoderEvent::Close);
    if (!c.accepted) {
      EXPECT_EQ(s[0].reason, KivDecoderEvent::Oversize);
      EXPECT_EQ(s.size(), 1u);
      continue;
    }
    EXPECT_EQ(s[0].bytes, cat({outTh, descriptors}));
    Bytes got;
    size_t i = 1;
    for (; i < s.size() && s[i].kind == KivDecoderEvent::Data; ++i)
      got = cat({got, s[i].bytes});
    EXPECT_EQ(got, data);
    ASSERT_EQ(i + 1, s.size());
    EXPECT_EQ(s[i].command, 23u) << "the next request follows the data";
  }
  // The packet count only matters for isochronous transfers.
  KivRequestDecoder bulk;
  Bytes bulkTh = {0x00, 0x01, 0x81, 0x03, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00};
  // Word0 0xFFFFFF00 gives the same count that closed above, but on a bulk IN transfer (type 3,
  // endpoint 0x81, IN 512) it is accepted.
  std::vector<Seen> s = decodeAll(bulk, cat({header(0xFFFFFF00, 8, 1, 0), bulkTh}), 512);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].kind, KivDecoderEvent::Request);
}

// The cap is 16 MiB, 16777216 bytes, on each length field. One byte more, in either direction and
// whatever the endpoint's direction, closes.
TEST(KivDecoder, TransferLengthCaps) {
  struct Case {
    uint32_t in;
    uint32_t out;
    bool accepted;
  } cases[] = {{16u << 20, 0, true},
               {(16u << 20) + 1, 0, false},
               {0, (16u << 20) + 1, false},
               {0xFFFFFFFF, 0, false},
               {0, 0xFFFFFFFF, false}};
  for (const Case &c : cases) {
    KivTransferHeader t;
    t.row = 0;
    t.port = 1;
    t.endpoint = 0x81;
    t.type = KIV_TRANSFER_BULK;
    t.inLength = c.in;
    t.outLength = c.out;
    uint8_t th[12];
    encodeKivTransferHeader(t, th);
    KivRequestDecoder d;
    // Only the 12 transfer header bytes follow, so the decision rests on the lengths alone: one
    // Request or one Close.
    std::vector<Seen> s = decodeAll(d, cat({header(0, 8, 1, 0), Bytes(th, th + 12)}), 64);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].kind, c.accepted ? KivDecoderEvent::Request : KivDecoderEvent::Close)
        << c.in << " " << c.out;
  }
}

// A key list of n entries: crypt entries (port byte, 11 characters) or SHA-1
// entries (16-bit port, 20 bytes), ports 1 to n.
Bytes keyList(bool sha1, uint8_t n) {
  // The magic is 'Q' 'E', then 'l' for SHA-1 or 'L' for crypt, then the count. Entries take 12
  // bytes (crypt) or 22 (SHA-1), so a list is 4 + 12n or 4 + 22n bytes.
  Bytes out = {'Q', 'E', static_cast<uint8_t>(sha1 ? 'l' : 'L'), n};
  for (uint8_t i = 1; i <= n; ++i)
    out = sha1 ? cat({out, {0, i}, Bytes(20, i)}) : cat({out, {i}, Bytes(11, i)});
  return out;
}

TEST(KivKeyLists, LengthsAndMagic) {
  Bytes crypt2 = cat({{'Q', 'E', 'L', 2}, {1}, Bytes(11, 'a'), {2}, Bytes(11, 'b')});
  // 4 + 2 × 12 = 28.
  ASSERT_EQ(crypt2.size(), 28u);
  Bytes sha1 = cat({{'Q', 'E', 'l', 1}, {0x00, 0x11}, Bytes(20, 0x5A)});
  struct Case {
    Bytes body;
    uint32_t length;
    bool accepted;
    size_t entries;    // when accepted
    uint16_t lastPort; // of the last entry
  } cases[] = {
      {crypt2, 28, true, 2, 2},
      {Bytes(crypt2.begin(), crypt2.begin() + 27), 27, false, 0, 0}, // QEL with length 27
      {cat({crypt2, {0}}), 29, false, 0, 0},
      {sha1, 26, true, 1, 0x11},
      {cat({{'Q', 'E', 'X', 0}}), 4, false, 0, 0},
      {cat({{'X', 'E', 'L', 0}}), 4, false, 0, 0},
      {cat({{'Q', 'E', 'L', 0}}), 4, true, 0, 0},
      {{'Q', 'E', 'L'}, 3, false, 0, 0},
      // The longest lists: 444 bytes is still a key list (20 SHA-1 entries);
      // the most crypt entries that fit are 36.
      {keyList(true, 20), 444, true, 20, 20},
      {keyList(false, 36), 436, true, 36, 36},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "length " << c.length);
    ASSERT_EQ(c.body.size(), c.length);
    KivRequestDecoder d;
    // For command 29 the header's length is the body length, unlike the bodies above that are
    // sized by their command.
    std::vector<Seen> s = decodeAll(d, cat({header(0, 29, 1, c.length), c.body}), 7);
    ASSERT_EQ(s.size(), 1u);
    // The length must equal 4 plus the entries' size exactly. The 27- and 29-byte lists, a wrong
    // magic and a 3-byte body all close; 4 bytes with count 0 is a valid empty list.
    EXPECT_EQ(s[0].kind, c.accepted ? KivDecoderEvent::Request : KivDecoderEvent::Close);
    if (!c.accepted) {
      EXPECT_EQ(s[0].reason, KivDecoderEvent::BadKeyList);
      continue;
    }
    EXPECT_EQ(s[0].bytes, c.body);
    ASSERT_TRUE(d.hasKeyList());
    ASSERT_EQ(d.keyList().count, c.entries);
    if (c.entries > 0) {
      // A crypt entry's port is its one byte. A SHA-1 entry's port is 16 bits big-endian, so {0,
      // 0x11} gives 0x11.
      EXPECT_EQ(d.keyList().entries[c.entries - 1].port, c.lastPort);
    }
  }
  KivKeyList list;
  ASSERT_TRUE(decodeKivKeyList(crypt2.data(), crypt2.size(), &list));
  EXPECT_FALSE(list.sha1);
  ASSERT_EQ(list.count, 2u);
  EXPECT_EQ(list.entries[1].port, 2u);
  EXPECT_EQ(memcmp(list.entries[1].answer, "bbbbbbbbbbb", 11), 0);
  ASSERT_TRUE(decodeKivKeyList(sha1.data(), sha1.size(), &list));
  EXPECT_TRUE(list.sha1);
  EXPECT_EQ(list.entries[0].port, 0x11u);
  std::vector<uint8_t> again;
  // Decoding then encoding the SHA-1 list gives back the same 26 bytes.
  encodeKivKeyList(list, again);
  EXPECT_EQ(again, sha1);
}

TEST(KivKeyLists, LengthsOutsideTheRangeMeanNoKeyList) {
  // Nothing is read: the bytes after the header are the next request.
  for (uint32_t length : {0u, 445u, 0xFFFFFFFFu}) {
    KivRequestDecoder d;
    // Lengths of 0 and 445 or more are not read as a key list. The next 16 bytes are command 23's
    // header, and no key list is kept.
    std::vector<Seen> s = decodeAll(d, cat({header(0, 29, 1, length), header(0, 23, 2, 0)}), 5);
    ASSERT_EQ(s.size(), 2u) << length;
    EXPECT_TRUE(s[0].bytes.empty());
    EXPECT_FALSE(d.hasKeyList());
    EXPECT_EQ(s[1].command, 23u);
  }
}

TEST(KivBodies, FieldsOfEachBody) {
  // The header holds row 2, port 5, endpoint 0x81 (IN), type 3 (bulk), IN length 0x000249F0
  // (150000) and OUT length 8. Eleven bytes are refused.
  Bytes th = {0x02, 0x05, 0x81, 0x03, 0x00, 0x02, 0x49, 0xF0, 0x00, 0x00, 0x00, 0x08};
  KivTransferHeader t;
  ASSERT_TRUE(decodeKivTransferHeader(th.data(), th.size(), &t));
  EXPECT_EQ(t.row, 2);
  EXPECT_EQ(t.port, 5);
  EXPECT_TRUE(t.isIn());
  EXPECT_EQ(t.type, KIV_TRANSFER_BULK);
  EXPECT_EQ(t.inLength, 150000u);
  EXPECT_EQ(t.outLength, 8u);
  EXPECT_FALSE(decodeKivTransferHeader(th.data(), 11, &t));

  // The setup fields are big-endian here: 12 34 gives value 0x1234, 00 02 gives index 2, and 01 00
  // gives length 256.
  Bytes setup = {0xC0, 0x01, 0x12, 0x34, 0x00, 0x02, 0x01, 0x00};
  KivControlSetup s;
  ASSERT_TRUE(decodeKivControlSetup(setup.data(), setup.size(), &s));
  EXPECT_EQ(s.requestType, 0xC0);
  EXPECT_EQ(s.request, 1);
  EXPECT_EQ(s.value, 0x1234);
  EXPECT_EQ(s.index, 2);
  EXPECT_EQ(s.length, 256);
  uint8_t back[8];
  encodeKivControlSetup(s, back);
  EXPECT_EQ(Bytes(back, back + 8), setup);

  // A 32-byte owner name without terminator keeps all 32 bytes and ends.
  Bytes connect = cat({{0x01, 0x04}, Bytes(32, 'n')});
  KivConnect c;
  ASSERT_TRUE(decodeKivConnect(connect.data(), connect.size(), &c));
  EXPECT_EQ(std::string(c.ownerName), std::string(32, 'n'));
  EXPECT_FALSE(decodeKivConnect(connect.data(), 33, &c));
  uint8_t cw[34];
  encodeKivConnect(c, cw);
  EXPECT_EQ(Bytes(cw, cw + 34), connect);

  KivSetConfiguration sc;
  Bytes scw = {0x00, 0x02, 0x01, 0x02, 0x00, 0x00, 0x01, 0x03};
  // The head's fourth byte, 2, gives 2 pairs of 2 bytes. Three pair bytes are refused, and pair 1
  // is {1, 3}.
  ASSERT_TRUE(decodeKivSetConfigurationHead(scw.data(), 4, &sc));
  ASSERT_EQ(sc.pairBytes(), 4u);
  EXPECT_FALSE(decodeKivSetConfigurationPairs(scw.data() + 4, 3, &sc));
  ASSERT_TRUE(decodeKivSetConfigurationPairs(scw.data() + 4, 4, &sc));
  EXPECT_EQ(sc.pairs[1][0], 1);
  EXPECT_EQ(sc.pairs[1][1], 3);
  // 514 bytes is 4 + 2 × 255, room for the most pairs a one-byte count can name.
  uint8_t scBack[514];
  EXPECT_EQ(encodeKivSetConfiguration(sc, scBack), 8u);
  EXPECT_EQ(Bytes(scBack, scBack + 8), scw);

  uint32_t tag = 0;
  uint8_t tagBytes[4] = {0x80, 0x00, 0x00, 0x01};
  // The discard tag is read big-endian.
  ASSERT_TRUE(decodeKivDiscardTag(tagBytes, 4, &tag));
  EXPECT_EQ(tag, 0x80000001u);
  KivDeviceItem item;
  uint8_t itemBytes[3] = {4, 2, 0x81};
  // The third byte is the item; two bytes are refused.
  ASSERT_TRUE(decodeKivDeviceItem(itemBytes, 3, &item));
  EXPECT_EQ(item.item, 0x81);
  EXPECT_FALSE(decodeKivDeviceItem(itemBytes, 2, &item));
}

TEST(KivPayloads, DeviceListEntryTurnsFourFieldsBigEndian) {
  // A high-speed device descriptor as the device sends it (little-endian).
  const uint8_t desc[18] = {0x12, 0x01, 0x00, 0x02, 0xFF, 0x00, 0x00, 0x40, 0xF0,
                            0xFF, 0x01, 0x00, 0x34, 0x12, 0x01, 0x02, 0x03, 0x01};
  uint8_t entry[22];
  encodeKivDeviceEntry(3, 7, 3, desc, entry);
  // Row 3 and port 7 come first. bcdUSB, idVendor, idProduct and bcdDevice are byte-swapped (00 02
  // to 02 00, F0 FF to FF F0, 01 00 to 00 01, 34 12 to 12 34), and every other descriptor byte is
  // copied as is.
  Bytes expect = {3,    7,    3,    0,    0x12, 0x01, 0x02, 0x00, 0xFF, 0x00, 0x00,
                  0x40, 0xFF, 0xF0, 0x00, 0x01, 0x12, 0x34, 0x01, 0x02, 0x03, 0x01};
  EXPECT_EQ(Bytes(entry, entry + 22), expect);
  uint8_t head[3];
  encodeKivDeviceListHead(2, head);
  // The head is the count, 0, and the entries' total size: 2 × 22 = 44.
  EXPECT_EQ(Bytes(head, head + 3), (Bytes{2, 0x00, 44}));
}

TEST(KivPayloads, StatusTagsNameAndBitmap) {
  // 4 flag bytes, 9 address bytes and a 119-byte name make 132 bytes, the longest status, which
  // the 300-character name fills.
  uint8_t out[4 + 9 + 119];
  // With no address, only the 4 flag bytes are written and the name is left out.
  EXPECT_EQ(encodeKivDeviceStatus(kKivDeviceInUse, nullptr, "ignored", out), 4u);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0, 0, 0, 1}));
  const uint8_t addr[4] = {192, 0, 2, 7};
  size_t n = encodeKivDeviceStatus(kKivDeviceInUse | kKivDeviceNeedsTls, addr, "pc", out);
  EXPECT_EQ(Bytes(out, out + n), (Bytes{0, 0, 0, 3, 3, 4, 0, 0, 0, 192, 0, 2, 7, 'p', 'c'}));
  std::string longName(300, 'x');
  EXPECT_EQ(encodeKivDeviceStatus(1, addr, longName.c_str(), out), 128u + 4u);

  std::vector<uint8_t> tags;
  appendKivPortTag(1, "lab", tags);
  appendKivPortTag(3, "", tags);
  appendKivPortTagsEnd(tags);
  // Each tag is the port followed by its name and a 0; an empty name leaves just the 0, and the
  // end marker is one more 0.
  EXPECT_EQ(tags, (Bytes{1, 'l', 'a', 'b', 0, 3, 0, 0}));

  uint8_t name[64];
  // An empty name writes nothing, and an 80-character name is cut to 64 bytes.
  EXPECT_EQ(encodeKivServerName("", name), 0u);
  std::string longServer(80, 's');
  EXPECT_EQ(encodeKivServerName(longServer.c_str(), name), 64u);

  uint8_t used[4];
  encodeKivUsedDevices(0x80000005, used);
  EXPECT_EQ(Bytes(used, used + 4), (Bytes{0x80, 0, 0, 5}));
}

TEST(KivPayloads, IsoCompletionDescriptors) {
  uint8_t d[16];
  encodeKivIsoCompletionDescriptor(0, 192, 180, d);
  // Status, length and actual length are little-endian words, followed by four fixed bytes. 192 is
  // C0 and 180 is B4.
  EXPECT_EQ(Bytes(d, d + 16), (Bytes{0, 0, 0, 0, 0xC0, 0, 0, 0, 0xB4, 0, 0, 0, 0x78, 0x56, 0x34, 0x12}));
  // A failed packet (-EXDEV) reports no data.
  encodeKivIsoCompletionDescriptor(-18, 372, 50, d);
  // For status -18 (EE FF FF FF), the actual length is written as 0 although 50 was given. 372 is
  // 0x174, written 74 01.
  EXPECT_EQ(Bytes(d, d + 16),
            (Bytes{0xEE, 0xFF, 0xFF, 0xFF, 0x74, 0x01, 0, 0, 0, 0, 0, 0, 0x78, 0x56, 0x34, 0x12}));
  // The packet count goes above the client byte, as in request word0: 3 << 8 | 0x2A = 0x32A.
  EXPECT_EQ(kivIsoCompletionWord0(3, 0x2A), 0x0000032Au);
}

} // namespace
