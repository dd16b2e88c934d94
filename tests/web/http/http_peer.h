// A client end for the web server tests: an HttpConnection task serves one
// end of a UNIX stream socket pair, the test writes raw requests to the other
// and reads the answers. Every read gives up after a few seconds.
#pragma once

#include <chrono>
#include <fcntl.h>
#include <linux/sockios.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

#include "vevevadezi/vym/core/net/stream_connection.h"
#include "vevevadezi/vym/web/http/http_connection.h"

// A task whose socket closed waits 20 ms here for the next one, so that no
// test finds tasks still parked by the test before.
constexpr int64_t kTestParkTicks = 2;
inline const bool shortParkInTests = [] {
  vym::web::httpLimits().parkTicks = kTestParkTicks;
  return true;
}();

struct HttpPeer {
  int fd = -1;
  int taskId = 0; // of the task that serves the socket

  // Starts the connection task; false when it did not start.
  bool start() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
      return false;
    fd = sv[1];
    struct timeval limit = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    auto *conn = new vym::net::StreamConnection(nullptr, nullptr, -1);
    conn->fd = sv[0];
    conn->family = AF_UNIX;
    conn->type = SOCK_STREAM;
    conn->state = vym::net::Connection::kConnected;
    conn->setNonBlocking();
    taskId = vym::web::HttpConnection::serve(conn);
    return taskId > 0;
  }
  ~HttpPeer() {
    if (fd >= 0)
      close(fd);
  }

  bool send(const std::string &bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0)
        return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // Sends the bytes in pieces, each only after the server has read the one
  // before, so that the request arrives split at those points.
  bool sendSplit(const std::string &bytes, const std::vector<size_t> &cuts) {
    size_t from = 0;
    for (size_t cut : cuts) {
      if (cut <= from || cut >= bytes.size())
        continue;
      if (!send(bytes.substr(from, cut - from)) || !waitConsumed())
        return false;
      from = cut;
    }
    return send(bytes.substr(from));
  }
  // Waits (at most 2 s) until the server has read everything sent.
  bool waitConsumed() {
    for (int i = 0; i < 2000; i++) {
      int queued = 0;
      if (ioctl(fd, SIOCOUTQ, &queued) != 0)
        return false;
      if (queued == 0)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Everything up to the server's close (or the read time-out).
  std::string readToEnd() {
    std::string all;
    char buf[4096];
    for (;;) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0)
        return all;
      all.append(buf, static_cast<size_t>(n));
    }
  }
  // One answer with a Content-Length: its header block and body.
  std::string readAnswer() {
    std::string all;
    char c;
    while (all.find("\r\n\r\n") == std::string::npos) {
      if (recv(fd, &c, 1, 0) != 1)
        return all;
      all += c;
    }
    size_t at = all.find("Content-Length: ");
    size_t length = at == std::string::npos ? 0 : std::stoul(all.substr(at + 16));
    std::string body(length, '\0');
    size_t got = 0;
    while (got < length) {
      ssize_t n = recv(fd, &body[got], length - got, 0);
      if (n <= 0)
        break;
      got += static_cast<size_t>(n);
    }
    body.resize(got);
    return all + body;
  }
};

// The answer with its Date value replaced by "D".
inline std::string withoutDate(std::string text) {
  size_t at = 0;
  while ((at = text.find("Date: ", at)) != std::string::npos) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos)
      break;
    text.replace(at + 6, end - at - 6, "D");
    at += 7;
  }
  return text;
}

// Waits (at most 2 s) until that many connection tasks wait for a socket.
inline bool waitParked(int count) {
  for (int i = 0; i < 2000; i++) {
    if (vym::web::parkedHttpTasks() == count)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Waits (at most 5 s) until no connection task is left.
inline bool waitNoConnections() {
  for (int i = 0; i < 5000; i++) {
    if (vym::web::liveHttpConnections() == 0)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}
