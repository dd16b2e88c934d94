// A scripted KIV peer on 127.0.0.1 for the client's tests: it accepts one
// connection and runs a function on its descriptor.
#pragma once

#include <arpa/inet.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "kiv/codec.h"
#include "kiv/session.h"

namespace kiv {

// Loops because read may return fewer bytes than asked; it returns false on end of stream or
// error, leaving p partly filled.
inline bool readFull(int fd, uint8_t *p, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r <= 0)
      return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Loops the same way over short writes until every byte of b is out, returning false on the first
// write that returns 0 or less.
inline bool writeFull(int fd, const Bytes &b) {
  size_t done = 0;
  while (done < b.size()) {
    ssize_t w = write(fd, b.data() + done, b.size() - done);
    if (w <= 0)
      return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

// The header's length word is taken from the payload, and the error word is 0; the payload is
// appended right after the six header words.
inline Bytes reply(uint32_t code, uint32_t tag, const Bytes &payload, uint32_t status = 0,
                   uint32_t word0 = 0) {
  Bytes b = encodeReplyHeader({word0, code, tag, static_cast<uint32_t>(payload.size()), status, 0});
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// A server message has word0 1, tag 0 and length 2, followed by the row and port bytes, the layout
// the stream decoder splits out.
inline Bytes message(uint32_t command, uint8_t row, uint8_t port) {
  Bytes b = encodeRequestHeader({1, command, 0, 2});
  b.push_back(row);
  b.push_back(port);
  return b;
}

// A peer that accepts one connection on 127.0.0.1 and runs a script on it.
class Peer {
public:
  // The listener takes port 0 and reads back the chosen port. The accepting thread starts here so
  // that connect() finds it waiting; the script runs on that thread and the descriptor is closed
  // once it returns.
  explicit Peer(std::function<void(int)> script) {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    EXPECT_EQ(listen(listener, 1), 0);
    getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
    thread = std::thread([this, script] {
      int fd = accept(listener, nullptr, nullptr);
      if (fd >= 0) {
        script(fd);
        close(fd);
      }
    });
  }
  ~Peer() {
    // The thread is joined before the listener is closed, so accept and the script are finished
    // with it first.
    thread.join();
    close(listener);
  }

  std::unique_ptr<Session> connect() {
    ConnectOptions o;
    o.port = port;
    std::string error;
    std::unique_ptr<Connection> c = Connection::open(o, &error);
    EXPECT_TRUE(c) << error;
    // When opening fails, the expectation above records the error and connect returns null.
    return c ? std::make_unique<Session>(std::move(c), 5000) : nullptr;
  }

  uint16_t portNumber() const { return port; }

private:
  int listener = -1;
  uint16_t port = 0;
  std::thread thread;
};

} // namespace kiv
