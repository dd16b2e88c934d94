// A KIV session over one connection: requests with their replies, transfers
// with their completions, and the server's messages 17 and 19, which may
// arrive between any two replies and are kept as events in arrival order.
//
// Units that arrive while the caller waits for something else are queued,
// so replies and completions of many outstanding requests can be collected
// in any order.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kiv/codec.h"
#include "kiv/connection.h"

namespace kiv {

// How long a session waits for a reply, or for the server to take a request,
// unless told otherwise.
constexpr int kDefaultReplyMs = 5000;

struct Event {
  uint32_t command = 0; // 17 or 19
  uint8_t row = 0, port = 0;
  RequestHeader header;
};

// A finished transfer: every completion unit in order (0x101C pieces, then
// the final 0x1008), and the IN data of all pieces joined.
struct Transfer {
  std::vector<Incoming> pieces;
  Bytes data;
  bool complete = false; // the final completion arrived
  const ReplyHeader &last() const { return pieces.back().reply; }
};

class Session {
public:
  explicit Session(std::unique_ptr<Connection> connection, int replyTimeoutMs = kDefaultReplyMs);

  Connection &connection() { return *link; }
  int replyTimeoutMs() const { return timeoutMs; }
  void setReplyTimeoutMs(int ms) { timeoutMs = ms; }

  // A tag no request of this session used yet.
  uint32_t newTag() { return nextTag++; }
  uint32_t nonce() const { return sessionNonce; }

  bool send(const Bytes &bytes);
  bool sendRequest(uint32_t command, uint32_t tag, const Bytes &body, uint32_t word0 = 0);

  // Sends a request and waits for the reply with its tag and code 0x1000 +
  // command. A hello's reply sets the nonce; a connect's 0/0 records the
  // device as held.
  std::optional<Incoming> request(uint32_t command, const Bytes &body = {}, uint32_t word0 = 0);
  std::optional<Incoming> requestTagged(uint32_t command, uint32_t tag, const Bytes &body,
                                        uint32_t word0 = 0);

  // The next reply or completion with that tag (any code), queued or read.
  std::optional<Incoming> waitTag(uint32_t tag, int timeoutMs);
  // Collects the completions of a transfer until the final one (0x1008).
  Transfer waitTransfer(uint32_t tag, int timeoutMs);
  // The next server message, queued or read.
  std::optional<Event> waitEvent(int timeoutMs);
  // The next unit of any kind that nobody has taken (messages included).
  std::optional<Incoming> nextUnit(int timeoutMs);
  // True when the server closes the connection within timeoutMs; whatever
  // arrives meanwhile is queued.
  bool waitClosed(int timeoutMs);

  bool closed() const { return peerClosed; }
  // Non-empty when the stream broke: framing lost, read or write failed.
  const std::string &fault() const { return failure; }
  // The server messages queued and not yet taken, in arrival order.
  std::vector<Event> queuedEvents() const;
  const std::set<std::pair<uint8_t, uint8_t>> &held() const { return heldDevices; }
  // Sets the device aside as held (a connect answered 0/0).
  void noteHeld(uint8_t row, uint8_t port) { heldDevices.insert({row, port}); }
  void noteReleased(uint8_t row, uint8_t port) { heldDevices.erase({row, port}); }

  // Reads whatever arrives within timeoutMs into the queues; false once the
  // stream ended or broke.
  bool pump(int timeoutMs);
  // Feeds received bytes (used while a long write waits for room).
  void absorb(const uint8_t *data, size_t n);

private:
  void take(Incoming &&unit);
  std::optional<Incoming> takeQueued(uint32_t tag);
  std::optional<Event> takeQueuedEvent();

  std::unique_ptr<Connection> link;
  int timeoutMs;
  StreamDecoder decoder;
  std::deque<Incoming> queue; // units not yet taken, in arrival order
  std::set<std::pair<uint8_t, uint8_t>> heldDevices;
  uint32_t nextTag = 0x100;
  uint32_t sessionNonce = 0;
  bool peerClosed = false;
  std::string failure;
};

// Requests of one command, for callers that want names.
std::optional<Incoming> connectDevice(Session &s, uint8_t row, uint8_t port, const std::string &name);

} // namespace kiv
