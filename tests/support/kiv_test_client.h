// A small KIV client for in-process tests of the USB server: requests written
// from the protocol's tables, replies, completions and server messages read
// with bounded waits.
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdint.h>
#include <string.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

class KivTestClient {
public:
  struct Reply {
    bool ok = false; // a whole reply arrived
    uint32_t word0 = 0, code = 0, tag = 0, length = 0, status = 0, error = 0;
    std::vector<uint8_t> payload;
    // Server messages (17, 19): the command, row and port.
    bool message = false;
    uint8_t row = 0, port = 0;
  };

  explicit KivTestClient(int fd = -1) : fd_(fd) {}
  KivTestClient(const KivTestClient &) = delete;
  KivTestClient &operator=(const KivTestClient &) = delete;
  ~KivTestClient() { close(); }

  void close() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }
  void setWaitMs(int ms) { waitMs_ = ms; }

  static void put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
      out.push_back(static_cast<uint8_t>(v >> s));
  }
  static uint32_t get32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
  }

  bool sendRaw(const std::vector<uint8_t> &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0)
        return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // A request: header {word0, command, tag, length} and the body.
  bool send(uint32_t command, uint32_t tag, const std::vector<uint8_t> &body = {}, uint32_t word0 = 0,
            uint32_t length = 0) {
    std::vector<uint8_t> bytes;
    put32(bytes, word0);
    put32(bytes, command);
    put32(bytes, tag);
    put32(bytes, length);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return sendRaw(bytes);
  }

  // The next reply or server message.
  Reply next() {
    Reply r;
    uint8_t head[16];
    if (!readAll(head, 16))
      return r;
    uint32_t second = get32(head + 4);
    if (second == 17 || second == 19) {
      uint8_t rp[2];
      if (!readAll(rp, 2))
        return r;
      r.ok = true;
      r.message = true;
      r.word0 = get32(head);
      r.code = second;
      r.row = rp[0];
      r.port = rp[1];
      return r;
    }
    uint8_t rest[8];
    if (!readAll(rest, 8))
      return r;
    r.word0 = get32(head);
    r.code = second;
    r.tag = get32(head + 8);
    r.length = get32(head + 12);
    r.status = get32(rest);
    r.error = get32(rest + 4);
    if (r.length > 64u * 1024 * 1024)
      return r;
    r.payload.resize(r.length);
    if (r.length > 0 && !readAll(r.payload.data(), r.length))
      return r;
    r.ok = true;
    return r;
  }

  // The next reply that is not a server message; messages seen on the way are
  // kept in messages().
  Reply reply() {
    for (;;) {
      Reply r = next();
      if (!r.ok || !r.message)
        return r;
      messages_.push_back(r);
    }
  }
  std::vector<Reply> &messages() { return messages_; }

  // The next server message (taken from those already seen first).
  Reply message() {
    if (!messages_.empty()) {
      Reply r = messages_.front();
      messages_.erase(messages_.begin());
      return r;
    }
    return next();
  }

  Reply call(uint32_t command, uint32_t tag, const std::vector<uint8_t> &body = {}, uint32_t word0 = 0,
             uint32_t length = 0) {
    if (!send(command, tag, body, word0, length))
      return Reply();
    return reply();
  }

  // True when the server closed the connection within the wait.
  bool closedByServer() {
    uint8_t b;
    for (;;) {
      struct pollfd p = {fd_, POLLIN, 0};
      if (::poll(&p, 1, waitMs_) <= 0)
        return false;
      ssize_t n = ::recv(fd_, &b, 1, 0);
      if (n == 0)
        return true;
      if (n < 0)
        return errno == ECONNRESET;
    }
  }

  // Nothing arrives within ms.
  bool quietFor(int ms) {
    struct pollfd p = {fd_, POLLIN, 0};
    return ::poll(&p, 1, ms) == 0;
  }

private:
  bool readAll(uint8_t *p, size_t n) {
    size_t got = 0;
    while (got < n) {
      struct pollfd pf = {fd_, POLLIN, 0};
      if (::poll(&pf, 1, waitMs_) <= 0)
        return false;
      ssize_t k = ::recv(fd_, p + got, n - got, 0);
      if (k <= 0)
        return false;
      got += static_cast<size_t>(k);
    }
    return true;
  }

  int fd_ = -1;
  int waitMs_ = 5000;
  std::vector<Reply> messages_;
};
