/*
 * Tracks how much memory each client's transfer requests hold and pauses reading a client's socket
 * while that amount is at or above kClientInFlightLimit. Requests are charged to the client's
 * inFlight counter through chargeClient. updateClientReading then either resumes input, pauses it,
 * or stops pausing after the body timeout and marks the client as refusing. clientPauseWaitMs
 * bounds a wait so it ends when the pause expires, and returnClientMemory trims the heap after a
 * large peak.
 */
#include "vevevadezi/vym/usbsrv/server/client_budget.h"

#include <linux/usbdevice_fs.h>
#include <malloc.h>

#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/usbsrv/server/server_timing.h"
#include "vevevadezi/vym/usbsrv/server/usb_srv_channel.h"
#include "vevevadezi/vym/usbsrv/urb/purb.h"

namespace vym::usbsrv {

void chargeClient(UsbSrvChannel *socket, Purb *p) {
  if (socket == nullptr || socket->client == nullptr || p == nullptr)
    return;
  // OUT data is held whole until the request ends; an IN request holds one
  // piece's buffer at a time.
  int64_t data = 0;
  // Bit 7 clear marks an OUT endpoint, so every piece's buffer is charged. For IN only the first
  // piece is charged.
  if ((p->endpoint & 0x80) == 0) {
    for (int i = 0; i < p->subRequestCount(); ++i)
      data += p->subRequest(i)->buffer_length;
  } else if (p->subRequestCount() > 0) {
    data = p->subRequest(0)->buffer_length;
  }
  UsbClient *c = socket->client;
  p->chargeTo(&c->inFlight, static_cast<int64_t>(sizeof(Purb) + p->blockBytes()) + data);
  int64_t now = c->inFlight.load();
  if (now > c->inFlightPeak)
    c->inFlightPeak = now;
}

// Returns true while reading is paused. Once the pause has lasted bodyTimeoutMs, the client is
// marked as refusing and input is watched again, so the caller can take on refusal rather than
// stall.
bool updateClientReading(UsbSrvChannel *socket) {
  UsbClient *c = socket->client;
  if (c == nullptr)
    return false;
  if (c->inFlight.load() < kClientInFlightLimit) {
    c->refusing = false;
    if (c->readPausedAt != 0) {
      c->readPausedAt = 0;
      socket->watchInput();
    }
    return false;
  }
  if (c->refusing)
    return false;
  int64_t now = runtime::monotonicTicks();
  if (c->readPausedAt == 0) {
    c->readPausedAt = now;
    socket->pauseInput();
    return true;
  }
  // The activity tick is refreshed during the pause so the idle timeout does not end a client
  // whose silence the server caused.
  if (now - c->readPausedAt < runtime::msToTicks(usbServerTiming().bodyTimeoutMs.load())) {
    // Not reading is no silence of the client's.
    socket->activityTick = static_cast<uint32_t>(runtime::tickCount());
    return true;
  }
  c->readPausedAt = 0;
  c->refusing = true;
  socket->watchInput();
  return false;
}

int clientPauseWaitMs(UsbSrvChannel *socket, int limitMs) {
  UsbClient *c = socket->client;
  if (c == nullptr || c->readPausedAt == 0)
    return limitMs;
  int64_t end = c->readPausedAt + runtime::msToTicks(usbServerTiming().bodyTimeoutMs.load());
  // The +1 keeps the wait from ending before the deadline when the conversion rounds down, and the
  // result is clamped between 0 and limitMs.
  int64_t left = runtime::ticksToMs(end - runtime::monotonicTicks()) + 1;
  return left <= 0 ? 0 : (left < limitMs ? static_cast<int>(left) : limitMs);
}

bool clientRefusesTransfers(UsbSrvChannel *socket) {
  return socket->client != nullptr && socket->client->refusing;
}

void returnClientMemory(UsbSrvChannel *socket) {
  // The trim runs only after the peak has reached kClientTrimAfter. The peak is then reset, so the
  // trim happens once per large peak.
  if (socket->client == nullptr || socket->client->inFlightPeak < kClientTrimAfter)
    return;
  socket->client->inFlightPeak = 0;
  malloc_trim(0);
}

} // namespace vym::usbsrv
