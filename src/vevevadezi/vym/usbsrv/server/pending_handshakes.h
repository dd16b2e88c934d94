// TLS clients of the USB server whose handshake has not finished.
//
// Such a client has a task of its own but is no client being served yet: at
// the client limit the one that has waited longest gives way to a newcomer,
// as an idle web client does. Giving way shuts its socket down, which ends
// its handshake at once; its task then ends as after any failed handshake.
#pragma once

#include <list>
#include <mutex>

namespace vym::usbsrv {

class PendingHandshakes {
public:
  // The task's connection (socket fd) starts its handshake.
  void add(const void *task, int fd);
  // The handshake succeeded: true when the task is a client from now on,
  // false when it had to give way meanwhile.
  bool finish(const void *task);
  // Forgets the task; before its socket is closed (the task ends).
  void remove(const void *task);
  // Shuts down the handshake waiting longest; false when none is left.
  bool giveWay();
  // Tasks whose handshake gave way and that have not ended yet.
  int givenWay();

private:
  struct Entry {
    const void *task;
    int fd;
    bool gaveWay;
  };
  std::mutex lock_;
  std::list<Entry> entries_; // oldest first
};

PendingHandshakes &pendingUsbHandshakes();

} // namespace vym::usbsrv
