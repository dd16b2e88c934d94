// What one client may hold in transfers at once.
//
// Every transfer request a client submits holds memory until it ends: its
// OUT data, its IN buffer, its records. A client that pipelines transfers
// without the device taking them would make the daemon hold without end what
// it sends. So each request counts its bytes against its client's ledger, and
// while the ledger is at the limit the client task stops reading the client's
// socket: TCP then holds the sender back until completions free room. A device
// that frees nothing within the body time-out would stall the client for
// ever; then reading goes on and every transfer is refused as a failed
// submission (status 3, error -ENOMEM) until room is free again.
#pragma once

#include <stdint.h>

namespace vym::usbsrv {

class UsbSrvChannel;
struct Purb;

// The ledger's limit. A request is accepted while the ledger is below it, so
// a client holds at most this plus one transfer of the largest size.
constexpr int64_t kClientInFlightLimit = 16 * 1024 * 1024;

// Counts the request's bytes (records, and the data buffers it holds at once)
// against the client of the socket channel; the request gives them back when
// it is destroyed.
void chargeClient(UsbSrvChannel *socket, Purb *p);

// Owner thread, the socket channel: pauses or resumes reading the socket by
// the client's ledger. True while reading is paused.
bool updateClientReading(UsbSrvChannel *socket);
// While paused: the milliseconds (at most limitMs) until the pause runs out.
int clientPauseWaitMs(UsbSrvChannel *socket, int limitMs);
// True while the client's transfers are refused (a pause ran out).
bool clientRefusesTransfers(UsbSrvChannel *socket);

// A client whose transfers held this much at once hands the freed memory
// back when it ends.
constexpr int64_t kClientTrimAfter = 1024 * 1024;
// Owner thread, once the client's rows were given back: the transfer buffers
// it freed (its own and usbfs's copies, all from its thread's malloc arena)
// stay with the allocator, which returns an arena's memory to the system only
// from its top, where buffers kept for reuse pin it; so they are handed back
// explicitly when the client held much.
void returnClientMemory(UsbSrvChannel *socket);

} // namespace vym::usbsrv
