// A scripted stand-in for the supplicant's control interface: it binds the
// interface's control socket below the test's root, records every request,
// answers each with the reply its script gives ("OK\n" by default), and
// sends the attached client the event lines the real program sends.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/task_test_support.h"
#include "vevevadezi/vym/platform/paths.h"

class FakeSupplicant {
public:
  explicit FakeSupplicant(const char *path = "/var/wifi/wlan0") {
    std::string real = vym::platform::appPath(path);
    std::string dir = real.substr(0, real.rfind('/'));
    mkdir(vym::platform::appPath("/var").c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", real.c_str());
    unlink(real.c_str());
    bound_ = bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeSupplicant() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  bool bound() const { return bound_; }

  // The reply to every request that starts with prefix.
  void script(const std::string &prefix, const std::string &reply) {
    std::lock_guard<std::mutex> guard(lock_);
    replies_[prefix] = reply;
  }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
  }
  void clearRequests() {
    std::lock_guard<std::mutex> guard(lock_);
    requests_.clear();
  }
  // Waits until a client attached (at most ms).
  bool waitAttached(int ms = 10000) {
    for (int i = 0; i < ms / 10 && !attached_; ++i)
      usleep(10000);
    return attached_;
  }
  // Sends an event line to the attached client.
  bool emit(const std::string &event) {
    std::lock_guard<std::mutex> guard(lock_);
    return attached_ && sendto(fd_, event.data(), event.size(), 0, reinterpret_cast<sockaddr *>(&client_),
                               clientLength_) == static_cast<ssize_t>(event.size());
  }

private:
  void serve() {
    char buffer[4096];
    while (!stop_) {
      sockaddr_un from = {};
      socklen_t fromLength = sizeof from;
      ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
      if (n <= 0)
        continue;
      std::string request(buffer, static_cast<size_t>(n));
      std::string reply = "OK\n";
      {
        std::lock_guard<std::mutex> guard(lock_);
        requests_.push_back(request);
        for (auto &[prefix, text] : replies_)
          if (request.compare(0, prefix.size(), prefix) == 0)
            reply = text;
        if (request == "ATTACH") {
          client_ = from;
          clientLength_ = fromLength;
          attached_ = true;
        }
      }
      sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&from), fromLength);
    }
  }

  int fd_ = -1;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> attached_{false};
  std::mutex lock_;
  std::map<std::string, std::string> replies_;
  std::vector<std::string> requests_;
  sockaddr_un client_ = {};
  socklen_t clientLength_ = 0;
  std::thread thread_;
};
