/*
 * Wraps one Connection and one StreamDecoder: bytes read by pump, or received while writeAll waits
 * for room (through sinkInto), go through absorb into the decoder, and every whole unit lands in
 * the queue. The wait methods look in the queue first, then pump until their deadline, leaving
 * units they do not want for later callers. The first read, write or framing fault is kept in
 * failure; from then on pump returns false, so every wait ends. The held set follows successful
 * connect and release replies and device-lost messages.
 */
#include "kiv/session.h"

namespace kiv {

namespace {

Event eventOf(const Incoming &in) {
  return {in.message.command, in.row, in.port, in.message};
}

// writeAll gets this with the session as context, so replies that arrive during a long write are
// decoded and queued.
void sinkInto(void *context, const uint8_t *data, size_t n) {
  static_cast<Session *>(context)->absorb(data, n);
}

} // namespace

Session::Session(std::unique_ptr<Connection> connection, int replyTimeoutMs)
    : link(std::move(connection)), timeoutMs(replyTimeoutMs) {}

bool Session::send(const Bytes &bytes) {
  if (!link->writeAll(bytes.data(), bytes.size(), timeoutMs, sinkInto, this)) {
    // Only the first fault is kept, with a fixed text when the connection gave none.
    if (failure.empty())
      failure = link->lastError().empty() ? "write failed" : link->lastError();
    return false;
  }
  return true;
}

bool Session::sendRequest(uint32_t command, uint32_t tag, const Bytes &body, uint32_t word0) {
  return send(encodeRequest(command, tag, body, word0));
}

void Session::absorb(const uint8_t *data, size_t n) {
  decoder.feed(data, n);
  // Drains every complete unit; a partial one stays in the decoder until more bytes come.
  while (std::optional<Incoming> unit = decoder.next())
    take(std::move(*unit));
  if (!decoder.error().empty() && failure.empty())
    failure = "stream out of step: " + decoder.error();
}

void Session::take(Incoming &&unit) {
  // A lost device leaves the held set, but its message is still queued as an event.
  if (unit.kind == Incoming::kMessage && unit.message.command == kDeviceLost)
    heldDevices.erase({unit.row, unit.port});
  queue.push_back(std::move(unit));
}

bool Session::pump(int waitMs) {
  // Once closed or faulted, no more reads happen; waiters rely on this false to stop.
  if (peerClosed || !failure.empty())
    return false;
  uint8_t buffer[65536];
  long n = link->readSome(buffer, sizeof buffer, waitMs);
  if (n > 0) {
    absorb(buffer, static_cast<size_t>(n));
    return failure.empty();
  }
  // A read of zero bytes is the end of the stream.
  if (n == 0) {
    peerClosed = true;
    return false;
  }
  if (n == Connection::kFailed) {
    failure = link->lastError();
    return false;
  }
  // Any other negative result counts as a timeout, so waiters loop and check their own deadline.
  return true; // timed out
}

// Takes the first reply with that tag whatever its code; messages are skipped.
std::optional<Incoming> Session::takeQueued(uint32_t tag) {
  for (auto it = queue.begin(); it != queue.end(); ++it)
    if (it->kind == Incoming::kReply && it->reply.tag == tag) {
      Incoming unit = std::move(*it);
      queue.erase(it);
      return unit;
    }
  return std::nullopt;
}

std::optional<Event> Session::takeQueuedEvent() {
  for (auto it = queue.begin(); it != queue.end(); ++it)
    if (it->kind == Incoming::kMessage) {
      Event e = eventOf(*it);
      queue.erase(it);
      return e;
    }
  return std::nullopt;
}

std::vector<Event> Session::queuedEvents() const {
  std::vector<Event> out;
  for (const Incoming &in : queue)
    if (in.kind == Incoming::kMessage)
      out.push_back(eventOf(in));
  return out;
}

std::optional<Incoming> Session::waitTag(uint32_t tag, int waitMs) {
  // For example, waitMs 5000 with an unrelated unit arriving after 2000 ms leaves left at about
  // 3000 for the next pump.
  int64_t deadline = monotonicMs() + waitMs;
  for (;;) {
    if (std::optional<Incoming> unit = takeQueued(tag))
      return unit;
    int64_t left = deadline - monotonicMs();
    // One last look in the queue, since a failing pump may still have queued the wanted unit.
    if (left <= 0 || !pump(static_cast<int>(left)))
      return takeQueued(tag);
  }
}

std::optional<Event> Session::waitEvent(int waitMs) {
  int64_t deadline = monotonicMs() + waitMs;
  for (;;) {
    if (std::optional<Event> e = takeQueuedEvent())
      return e;
    int64_t left = deadline - monotonicMs();
    if (left <= 0 || !pump(static_cast<int>(left)))
      return takeQueuedEvent();
  }
}

std::optional<Incoming> Session::nextUnit(int waitMs) {
  int64_t deadline = monotonicMs() + waitMs;
  // Returns the front unit of any kind, message or reply.
  while (queue.empty()) {
    int64_t left = deadline - monotonicMs();
    if (left <= 0 || !pump(static_cast<int>(left)))
      break;
  }
  if (queue.empty())
    return std::nullopt;
  Incoming unit = std::move(queue.front());
  queue.pop_front();
  return unit;
}

bool Session::waitClosed(int waitMs) {
  int64_t deadline = monotonicMs() + waitMs;
  // The result of pump is ignored here; the loop ends on close, fault or deadline.
  while (!peerClosed && failure.empty()) {
    int64_t left = deadline - monotonicMs();
    if (left <= 0)
      return false;
    pump(static_cast<int>(left));
  }
  // A fault counts as closed only when its text contains "reset".
  return peerClosed || link->lastError().find("reset") != std::string::npos;
}

std::optional<Incoming> Session::requestTagged(uint32_t command, uint32_t tag, const Bytes &body,
                                               uint32_t word0) {
  if (!sendRequest(command, tag, body, word0))
    return std::nullopt;
  std::optional<Incoming> reply = waitTag(tag, timeoutMs);
  if (!reply)
    return reply;
  // The nonce becomes the hello's tag only when the reply carries the matching code.
  if ((command == kGetVersion || command == kGetServerInfo) && reply->reply.code == kReplyBase + command)
    sessionNonce = tag;
  // The body's first two bytes are taken as row and port; a connect needs status ok and error 0, a
  // release only status ok.
  if (command == kConnectDevice && body.size() >= 2 && reply->reply.status == kOk && reply->reply.error == 0)
    heldDevices.insert({body[0], body[1]});
  if (command == kReleaseDevice && body.size() >= 2 && reply->reply.status == kOk)
    heldDevices.erase({body[0], body[1]});
  return reply;
}

std::optional<Incoming> Session::request(uint32_t command, const Bytes &body, uint32_t word0) {
  return requestTagged(command, newTag(), body, word0);
}

Transfer Session::waitTransfer(uint32_t tag, int waitMs) {
  Transfer t;
  int64_t deadline = monotonicMs() + waitMs;
  for (;;) {
    int64_t left = deadline - monotonicMs();
    // The remaining time is clamped at 0, so a late call still checks the queue once.
    std::optional<Incoming> unit = waitTag(tag, left > 0 ? static_cast<int>(left) : 0);
    // On timeout the pieces gathered so far come back with complete still false.
    if (!unit)
      return t;
    t.data.insert(t.data.end(), unit->payload.begin(), unit->payload.end());
    // Any code other than the piece code ends the transfer.
    bool final = unit->reply.code != kCodeUrbPiece;
    t.pieces.push_back(std::move(*unit));
    if (final) {
      t.complete = true;
      return t;
    }
  }
}

std::optional<Incoming> connectDevice(Session &s, uint8_t row, uint8_t port, const std::string &name) {
  return s.request(kConnectDevice, connectBody(row, port, name));
}

} // namespace kiv
