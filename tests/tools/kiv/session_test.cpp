// The session against a scripted peer on the loopback interface: replies
// found by tag among completions and server messages that arrive in
// between, transfers gathered piece by piece, and no deadlock while both
// sides write more than the sockets hold.
#include <arpa/inet.h>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "kiv/codec.h"
#include "kiv/session.h"
#include "loopback_peer.h"

using namespace kiv;

namespace {

// The peer reads the connect request, then sends one buffer holding four items in this order:
// message 17 for row 4 port 1, a final completion for tag 77, the reply to the connect's own tag,
// and message 19 for row 2 port 3.
TEST(Session, ReplyIsFoundAmongMessagesAndOtherTagsAndTheRestIsKept) {
  Peer peer([](int fd) {
    uint8_t h[16 + 34];
    // The buffer holds the 16-byte request header and the 34-byte connect body.
    ASSERT_TRUE(readFull(fd, h, sizeof h)); // the connect
    // The tag is the header's third big-endian word, at bytes 8 to 11, and the peer echoes it so
    // the client can match the reply.
    uint32_t tag = be32(h + 8);
    Bytes out = message(kDeviceLost, 4, 1);
    // Tag 77 is not the connect's tag, so the connect's wait has to step over this completion and
    // keep it queued for the waitTag call further down.
    Bytes other = reply(kCodeUrbFinal, 77, {});
    out.insert(out.end(), other.begin(), other.end());
    Bytes mine = reply(kReplyBase + kConnectDevice, tag, {});
    out.insert(out.end(), mine.begin(), mine.end());
    Bytes after = message(kDeviceWithdrawn, 2, 3);
    out.insert(out.end(), after.begin(), after.end());
    // In two writes cut inside a header.
    writeFull(fd, Bytes(out.begin(), out.begin() + 21));
    // The pause lets the client read the first 21 bytes on their own, so it has to hold the
    // partial header until the second write completes it.
    usleep(20000);
    writeFull(fd, Bytes(out.begin() + 21, out.end()));
  });
  std::unique_ptr<Session> s = peer.connect();
  ASSERT_TRUE(s);
  // Marking row 4 port 1 as held gives message 17 a device to take away, which the held() check
  // after the connect relies on.
  s->noteHeld(4, 1);
  // The call returns on the reply that carries its own tag; the message and the completion that
  // arrived before it are kept, not dropped.
  std::optional<Incoming> r = connectDevice(*s, 2, 3, "me");
  ASSERT_TRUE(r.has_value()) << s->fault();
  EXPECT_EQ(r->reply.code, 0x1019u);
  EXPECT_EQ(s->held().count({2, 3}), 1u) << "a 0/0 connect holds the device";
  EXPECT_EQ(s->held().count({4, 1}), 0u) << "message 17 takes the device away";

  // Events come out in arrival order. Message 17, which arrived ahead of the reply, comes first,
  // and message 19, which arrived after it, comes second.
  std::optional<Event> lost = s->waitEvent(1000);
  ASSERT_TRUE(lost.has_value());
  EXPECT_EQ(lost->command, 17u);
  EXPECT_EQ(lost->row, 4);
  std::optional<Event> withdrawn = s->waitEvent(1000);
  ASSERT_TRUE(withdrawn.has_value());
  EXPECT_EQ(withdrawn->command, 19u);
  EXPECT_EQ(withdrawn->port, 3);
  std::optional<Incoming> other = s->waitTag(77, 1000);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->reply.code, kCodeUrbFinal);
  EXPECT_TRUE(s->waitClosed(2000));
}

TEST(Session, TransferGathersPiecesUntilTheFinalCompletion) {
  Peer peer([](int fd) {
    uint8_t h[16 + 12];
    // The peer reads a 16-byte header plus the 12-byte transfer header that transferBody produces
    // for a request with no setup and no data.
    ASSERT_TRUE(readFull(fd, h, sizeof h));
    uint32_t tag = be32(h + 8);
    // A piece and a final for the transfer's tag, with a final for tag + 1 between them. The
    // transfer has to stop only at a final that carries its own tag.
    Bytes out = reply(kCodeUrbPiece, tag, {1, 2});
    Bytes noise = reply(kCodeUrbFinal, tag + 1, {9});
    Bytes last = reply(kCodeUrbFinal, tag, {3});
    out.insert(out.end(), noise.begin(), noise.end());
    out.insert(out.end(), last.begin(), last.end());
    writeFull(fd, out);
  });
  std::unique_ptr<Session> s = peer.connect();
  ASSERT_TRUE(s);
  uint32_t tag = s->newTag();
  // The body describes row 0, port 1, endpoint 0x81, bulk, 3 bytes in and none out. That matches
  // the 2 + 1 bytes the peer returns.
  ASSERT_TRUE(s->sendRequest(kSubmitUrb, tag, transferBody({0, 1, 0x81, kBulk, 3, 0}, {}, {})));
  Transfer t = s->waitTransfer(tag, 2000);
  ASSERT_TRUE(t.complete);
  ASSERT_EQ(t.pieces.size(), 2u);
  EXPECT_EQ(t.pieces[0].reply.code, kCodeUrbPiece);
  EXPECT_EQ(t.last().code, kCodeUrbFinal);
  // The pieces' payloads are joined in arrival order: {1, 2} from the piece, then {3} from the
  // final.
  EXPECT_EQ(t.data, (Bytes{1, 2, 3}));
  EXPECT_TRUE(s->waitTag(tag + 1, 1000).has_value()) << "the other tag's completion stays queued";
}

TEST(Session, AMissingFinalCompletionTimesOutIncomplete) {
  Peer peer([](int fd) {
    uint8_t h[16 + 12];
    ASSERT_TRUE(readFull(fd, h, sizeof h));
    // Only a piece is sent, never a final, so the transfer cannot complete.
    writeFull(fd, reply(kCodeUrbPiece, be32(h + 8), {1}));
    readFull(fd, h, 1); // until the client goes
  });
  std::unique_ptr<Session> s = peer.connect();
  ASSERT_TRUE(s);
  uint32_t tag = s->newTag();
  ASSERT_TRUE(s->sendRequest(kSubmitUrb, tag, transferBody({0, 1, 0x81, kBulk, 2, 0}, {}, {})));
  // When the 300 ms run out, the call returns what it has gathered: one piece, with complete left
  // false.
  Transfer t = s->waitTransfer(tag, 300);
  EXPECT_FALSE(t.complete);
  EXPECT_EQ(t.pieces.size(), 1u);
  // Closing the client's side ends the peer's one-byte read, so the peer's function can return.
  s->connection().close();
}

// The peer answers every request before it reads the next one, and the
// client sends 8 MiB before reading: without reading while it writes, both
// would wait for each other forever.
TEST(Session, WritingWhileThePeerWritesBackDoesNotDeadlock) {
  // 128 requests of 64 KiB each come to 8 MiB in each direction, far more than the two sockets'
  // buffers hold.
  constexpr int kRequests = 128;
  constexpr size_t kBody = 65536;
  Peer peer([](int fd) {
    Bytes body(kBody);
    Bytes big(kBody, 0x55);
    for (int i = 0; i < kRequests; ++i) {
      uint8_t h[16];
      // The peer assumes that every request carries exactly kBody body bytes; it reads no length
      // from the header.
      if (!readFull(fd, h, sizeof h) || !readFull(fd, body.data(), body.size()))
        return;
      if (!writeFull(fd, reply(kCodeUrbFinal, be32(h + 8), big)))
        return;
    }
  });
  std::unique_ptr<Session> s = peer.connect();
  ASSERT_TRUE(s);
  Bytes all;
  for (int i = 0; i < kRequests; ++i) {
    // Tags 0 to 127, one per request, let each echoed reply be found by its own tag.
    Bytes one = encodeRequest(kSubmitUrb, static_cast<uint32_t>(i), Bytes(kBody, 0xAA));
    all.insert(all.end(), one.begin(), one.end());
  }
  // The whole 8 MiB goes out in a single send. Replies that arrive while it writes have to be
  // queued, because waitTag looks for them only afterwards.
  ASSERT_TRUE(s->send(all)) << s->fault();
  for (int i = 0; i < kRequests; ++i)
    ASSERT_TRUE(s->waitTag(static_cast<uint32_t>(i), 5000).has_value()) << i;
}

} // namespace
