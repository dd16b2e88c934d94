// A third-party peer (openssl s_server, ...) run as a child process for a
// test: its output is collected, the test can wait for a line of it, and the
// process is ended with the object. Every wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// A TCP port of the loopback address that nothing is bound to at the moment
// (for a peer that is told its port).
inline int freeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// Removes a peer's scratch directory with everything in it.
inline void removePeerDirectory(const std::string &dir) {
  nftw(
      dir.c_str(), [](const char *path, const struct stat *, int, struct FTW *) { return remove(path); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

class PeerProcess {
public:
  // Runs the shell command with stdin from input (a file, or /dev/null), its
  // stdout and stderr into one pipe.
  explicit PeerProcess(const std::string &command, const std::string &input = "/dev/null") {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
      return;
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      int in = open(input.c_str(), O_RDONLY);
      dup2(in, 0);
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
  }
  ~PeerProcess() { stop(); }
  PeerProcess(const PeerProcess &) = delete;
  PeerProcess &operator=(const PeerProcess &) = delete;

  // Reads output until text has appeared; false when it did not within ms.
  bool waitFor(const std::string &text, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (output_.find(text) == std::string::npos) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
              .count());
      if (left <= 0 || !readSome(left))
        return output_.find(text) != std::string::npos;
    }
    return true;
  }
  // Reads until the process closes its output (or ms pass); its exit status,
  // or -1 when it did not end in time (it is then killed).
  int finish(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
              .count());
      if (left <= 0) {
        stop();
        return -1;
      }
      if (!readSome(left))
        break;
    }
    return reap(true);
  }
  const std::string &output() const { return output_; }

  void stop() {
    if (pid_ > 0) {
      kill(-pid_, SIGTERM);
      reap(false);
    }
    if (out_ >= 0) {
      close(out_);
      out_ = -1;
    }
  }

private:
  // false at the end of the output or when nothing came within ms.
  bool readSome(int ms) {
    if (out_ < 0)
      return false;
    struct pollfd p = {out_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0)
      return false;
    char buf[4096];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0)
      return false;
    output_.append(buf, static_cast<size_t>(n));
    return true;
  }
  int reap(bool wait) {
    if (pid_ <= 0)
      return -1;
    int status = 0;
    for (int i = 0; i < 500; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (!wait && i == 100)
        kill(-pid_, SIGKILL);
      usleep(10000);
    }
    kill(-pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};
