// A scripted SMTP or POP3 server on 127.0.0.1 for the mail client's tests:
// it sends a greeting, answers each received line through a function, keeps
// every line it got, and can stall (accept and never answer) to test the
// client's deadlines. One connection at a time, served on its own thread.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A listening TCP socket on an ephemeral port of 127.0.0.1; its port into
// *port. -1 when it could not be made.
inline int listenOnLoopback(int *port, int backlog) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0 || listen(fd, backlog) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

class ScriptedMailPeer {
public:
  // Answer to one line: the bytes to send back (may be empty: say nothing).
  using Responder = std::function<std::string(const std::string &line)>;

  ScriptedMailPeer(std::string greeting, Responder responder)
      : greeting_(std::move(greeting)), responder_(std::move(responder)) {
    listenFd_ = listenOnLoopback(&port_, 4);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedMailPeer() {
    stop_ = true;
    thread_.join();
    close(listenFd_);
  }

  int port() const { return port_; }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }
  // Every byte received, as it came.
  std::string raw() {
    std::lock_guard<std::mutex> hold(lock_);
    return raw_;
  }
  int connections() const { return connections_.load(); }
  // Waits up to ms for the n-th connection; false when it did not come.
  bool waitConnections(int n, int ms) {
    std::unique_lock<std::mutex> hold(lock_);
    return arrived_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return connections_.load() >= n; });
  }

private:
  bool readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) > 0)
        return true;
    }
    return false;
  }
  void sendAll(int fd, const std::string &s) {
    size_t at = 0;
    while (at < s.size()) {
      ssize_t n = ::send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
      if (n <= 0)
        return;
      at += static_cast<size_t>(n);
    }
  }
  void serve() {
    while (readable(listenFd_)) {
      int fd = accept(listenFd_, nullptr, nullptr);
      if (fd < 0)
        continue;
      {
        std::lock_guard<std::mutex> hold(lock_);
        connections_++;
        arrived_.notify_all();
      }
      sendAll(fd, greeting_);
      std::string pending;
      char buf[4096];
      while (readable(fd)) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
          break;
        pending.append(buf, static_cast<size_t>(n));
        {
          std::lock_guard<std::mutex> hold(lock_);
          raw_.append(buf, static_cast<size_t>(n));
        }
        size_t lf;
        while ((lf = pending.find("\r\n")) != std::string::npos) {
          std::string line = pending.substr(0, lf);
          pending.erase(0, lf + 2);
          {
            std::lock_guard<std::mutex> hold(lock_);
            lines_.push_back(line);
          }
          sendAll(fd, responder_(line));
        }
      }
      close(fd);
    }
  }

  std::string greeting_;
  Responder responder_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<std::string> lines_;
  std::string raw_;
};
