// The channels of a client task: the client's socket and the usbfs node of
// every device it connected, each watched in the task's epoll set.
//
// Ownership: a client task's descriptors, channels and transfer requests are
// changed on that task's thread only. Another thread that must take a device
// from its owner (a takeover, a vanished device, a reset sweep, a release by
// another client) releases the usbfs file at once by putting a dead descriptor
// over the number (so claims and transfers go and epoll forgets it), detaches
// the row's channel and requests under the row mutex, and hands them to the
// owner through its inbox. The owner closes the number, frees the channel and
// the requests, and tells its client, after its current round of events.
#pragma once

#include <atomic>
#include <mutex>
#include <stddef.h>
#include <stdint.h>
#include <sys/uio.h>
#include <vector>

#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/usbsrv/server/read_ahead.h"

namespace vym::net {
class StreamConnection;
} // namespace vym::net

namespace vym::usbsrv {

struct Purb;
struct UsbClient;
class UsbDeviceEntry;

class UsbSrvChannel {
public:
  int fd = -1;
  runtime::FdWatch watch{nullptr, nullptr, -1};
  int epollFd = -1;
  int (*handler)(UsbSrvChannel *) = nullptr;
  uint32_t events = 0;
  uint32_t lastEvents = 0;
  int32_t error = 0;
  int32_t row = -1;
  runtime::Task *task = nullptr;
  net::StreamConnection *connection = nullptr;
  uint32_t activityTick = 0;
  uint32_t nonce = 0;
  uint8_t cipherNoted = 1;
  // The client this channel belongs to (socket and device channels).
  UsbClient *client = nullptr;
  // Out of the epoll set and waiting to be freed.
  bool retired = false;

  // Adds EPOLLIN|EPOLLHUP, or EPOLLOUT|EPOLLHUP, to the registered events.
  int watchInput();
  int watchOutput();
  // Takes EPOLLIN out of the registered events (EPOLLHUP stays).
  int pauseInput();
  // Registers the channel in its epoll set with no events.
  int attach(int epoll);
  // Waits for events of the client task, or the socket channel's failure.
  int wait(int timeoutMs);
};

// What another thread took from a row for its owner to finish.
struct UsbHandover {
  int row = -1;
  int port = 0;
  // The descriptor number, now a dead descriptor, for the owner to close.
  int fd = -1;
  UsbSrvChannel *channel = nullptr;
  std::vector<Purb *> requests;
  // Send server message 17 for the row.
  bool lost = false;
};

// One client connection: its socket channel, the lock that keeps each reply,
// completion and server message whole, and the inbox of handed-over rows.
struct UsbClient {
  UsbSrvChannel socket;
  std::mutex writeLock;
  std::mutex inboxLock;
  std::vector<UsbHandover> inbox;
  // Channels retired during a round of events, freed after it (owner thread).
  std::vector<UsbSrvChannel *> retired;
  // The client's rows were given back.
  bool released = false;
  // The connection is ending: handed-over transfers end without completions.
  bool closing = false;
  // Requests were aborted (maybe by another client) and want their final
  // completions from this client's task.
  std::atomic<bool> abortsPending{false};
  // Bytes of a plain connection received ahead (owner thread).
  ReadAhead ahead;
  // Bytes the client's transfer requests hold (client_budget.h); requests
  // give theirs back when destroyed, on whichever thread.
  std::atomic<int64_t> inFlight{0};
  // While reading the socket is paused for the ledger: the monotonic tick the
  // pause began; and whether a pause ran out, so that transfers are refused
  // (owner thread).
  int64_t readPausedAt = 0;
  bool refusing = false;
  // The most the ledger held (owner thread).
  int64_t inFlightPeak = 0;
  // While the first request header is not complete: the monotonic tick by
  // which it must be, counted from the accept; 0 once the connection is a
  // client (owner thread).
  int64_t firstHeaderDeadline = 0;
};

// The wake-up a client task gets when its inbox has something.
constexpr uint32_t kMsgUsbHandover = 0x00100000;

// Reads n bytes: the first read waits timeoutMs (0: not at all), the rest wait
// the body time-out. n, or the last read result (0 or negative).
int channelRead(UsbSrvChannel *channel, void *buf, int n, int timeoutMs);
// Reads n bytes by one deadline (a monotonic tick) for all of them, so that a
// peer sending a byte now and then cannot stretch the read: n, or the last
// read result (0 once the deadline passed, or negative).
int channelReadBy(UsbSrvChannel *channel, void *buf, int n, int64_t deadline);
// Reads what is there of n bytes without waiting: the bytes read, 0 when none
// are there yet, or the connection's negative result (closed, broken).
int channelReadNow(UsbSrvChannel *channel, void *buf, int n);
// True when the connection's bytes wait in the process (read ahead, or held
// by the TLS session), where the socket's readiness does not show them.
bool channelHasBufferedInput(UsbSrvChannel *channel);
// After the first complete read of a TLS connection: its description becomes
// the `KivSSL` text.
void noteCipherOnce(UsbSrvChannel *channel);
// Writes all of buf, each wait at most timeoutMs. n, or negative.
int channelWrite(UsbSrvChannel *channel, const void *buf, int n, int timeoutMs);
// Writes the parts in one gathered write when the socket takes them, the rest
// with waits of at most timeoutMs each; over TLS, parts of at most 4 KiB in
// all go as one record. Total bytes, or negative.
int channelWritev(UsbSrvChannel *channel, const struct iovec *parts, int count, int timeoutMs);

// A device channel for a node (not yet attached); null without memory.
UsbSrvChannel *newDeviceChannel(int fd, int row, UsbClient *client);
// Removes the channel's descriptor from its epoll set and queues the channel
// to be freed after the current round of events; nulls the pointer.
void retireDeviceChannel(UsbSrvChannel **channel);

// The client's peer: 16 (sockaddr_in; IPv4-mapped peers become IPv4) or 28
// (sockaddr_in6) bytes into out, 0 otherwise.
int peerAddress(UsbSrvChannel *channel, void *out, size_t size);

// Detaches a row's node, device channel and requests. The caller holds the
// row mutex, and for Release and Lost (which change the row's state) the table
// lock before it (RowStateLock). The node's file is released now; the descriptor number, the
// channel and the requests go to the owner's inbox (or are finished here
// when the row has no owner).
enum class Handover {
  KeepOwner, // the row stays in use by its owner (a reset sweep)
  Release,   // the owner gives the row back: owner null, state present
  Lost,      // as Release, and the owner sends server message 17
};
void handOverRow(UsbDeviceEntry &e, Handover how);

// The table lock and a row's mutex, taken in that order (the order of the
// table), for changes of a row's owner and state together.
class RowStateLock {
public:
  explicit RowStateLock(UsbDeviceEntry &e);
  ~RowStateLock();
  RowStateLock(const RowStateLock &) = delete;
  RowStateLock &operator=(const RowStateLock &) = delete;

private:
  UsbDeviceEntry &e_;
};
// Owner thread: finishes everything in the inbox and frees retired channels.
void drainHandovers(UsbClient *client);

} // namespace vym::usbsrv
