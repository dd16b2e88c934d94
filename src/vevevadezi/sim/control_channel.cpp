#include "vevevadezi/sim/control_channel.h"

#include <atomic>
#include <errno.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "vevevadezi/vym/core/runtime/alt_signal_stack.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::sim {

const char *const kSimControlSocket = "/sim/control.sock";

namespace {

constexpr size_t kMaxCommands = 64;
constexpr size_t kMaxLine = 1024;
constexpr int kMaxClients = 8;
// How long an answer may wait for room in a client's socket before the client
// is dropped, and how often the loop looks at its stop flag.
constexpr int kSendWaitMs = 1000;
constexpr int kPollMs = 1000;
// How long accepting pauses after it failed for want of descriptors.
constexpr int kAcceptPauseMs = 100;

struct RegisteredCommand {
  std::string name;
  SimCommandHandler handler;
};

// The table and the channel are made on first use (a simulated driver may
// register from its static set-up) and never destroyed: the channel thread may
// still run while the process exits.
std::mutex &commandsLock() {
  static std::mutex *lock = new std::mutex;
  return *lock;
}

std::vector<RegisteredCommand> &commands() {
  static std::vector<RegisteredCommand> *table = new std::vector<RegisteredCommand>;
  return *table;
}

std::string answerPing(const std::string &) {
  return "pong";
}

SimCommandHandler findCommand(const std::string &name) {
  std::lock_guard<std::mutex> guard(commandsLock());
  if (name == "ping")
    return answerPing;
  for (const RegisteredCommand &c : commands())
    if (c.name == name)
      return c.handler;
  return nullptr;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// One command line without its line feed; an empty result means "no answer".
std::string runCommandLine(std::string line) {
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  size_t start = 0;
  while (start < line.size() && isBlank(line[start]))
    ++start;
  size_t end = line.size();
  while (end > start && isBlank(line[end - 1]))
    --end;
  if (start == end)
    return std::string();
  size_t wordEnd = start;
  while (wordEnd < end && !isBlank(line[wordEnd]))
    ++wordEnd;
  std::string name = line.substr(start, wordEnd - start);
  size_t argsStart = wordEnd;
  while (argsStart < end && isBlank(line[argsStart]))
    ++argsStart;
  SimCommandHandler handler = findCommand(name);
  if (handler == nullptr)
    return "error: unknown command \"" + name + "\"";
  std::string answer = handler(line.substr(argsStart, end - argsStart));
  // One line per answer: a handler's line feeds would desynchronise the client.
  for (char &c : answer)
    if (c == '\n' || c == '\r')
      c = ' ';
  return answer;
}

struct Client {
  int fd = -1;
  std::string input;
};

// Writes the whole text, waiting at most kSendWaitMs for room each time the
// socket is full. False when the client is gone or too slow.
bool sendAll(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd p = {fd, POLLOUT, 0};
      int ready = poll(&p, 1, kSendWaitMs);
      if (ready > 0 && (p.revents & POLLOUT))
        continue;
      if (ready < 0 && errno == EINTR)
        continue;
    }
    return false;
  }
  return true;
}

// Answers every complete line of the client's input. False when the client
// must be closed (send failure or an over-long line).
bool serveLines(Client &client) {
  size_t pos;
  while ((pos = client.input.find('\n')) != std::string::npos) {
    std::string line = client.input.substr(0, pos);
    client.input.erase(0, pos + 1);
    if (line.size() > kMaxLine) {
      sendAll(client.fd, "error: line too long\n");
      return false;
    }
    std::string answer = runCommandLine(line);
    if (!answer.empty() && !sendAll(client.fd, answer + "\n"))
      return false;
  }
  if (client.input.size() > kMaxLine) {
    sendAll(client.fd, "error: line too long\n");
    return false;
  }
  return true;
}

// Reads what the client sent. False when the client is finished: it closed its
// side (its last line is answered even without a line feed) or failed.
bool readClient(Client &client) {
  char buffer[512];
  for (;;) {
    ssize_t n = recv(client.fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      client.input.append(buffer, static_cast<size_t>(n));
      if (!serveLines(client))
        return false;
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return true;
    if (n == 0 && !client.input.empty()) {
      client.input.push_back('\n');
      serveLines(client);
    }
    return false;
  }
}

class SimControlChannel {
public:
  bool start();
  void stop();

private:
  static void *threadMain(void *self);
  void serve();
  bool acceptClients();

  std::mutex lifecycle;
  bool running = false;
  pthread_t thread{};
  int listenFd = -1;
  int wakeFd = -1;
  std::string socketPath;
  std::atomic<bool> stopRequested{false};
  std::vector<Client> clients;
  bool acceptPaused = false;
};

SimControlChannel &channel() {
  static SimControlChannel *instance = new SimControlChannel;
  return *instance;
}

bool SimControlChannel::start() {
  std::lock_guard<std::mutex> guard(lifecycle);
  if (running)
    return true;
  if (!platform::isSimulatedBox())
    return false;
  socketPath = platform::appPath(kSimControlSocket);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof address.sun_path) {
    fprintf(stderr, "sim control: socket path too long: %s\n", socketPath.c_str());
    return false;
  }
  memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listenFd < 0) {
    perror("sim control: socket");
    return false;
  }
  // A socket left behind by an earlier run of the box would refuse the bind.
  unlink(socketPath.c_str());
  if (bind(listenFd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0 ||
      listen(listenFd, kMaxClients) != 0) {
    fprintf(stderr, "sim control: cannot listen on %s: %s\n", socketPath.c_str(), strerror(errno));
    close(listenFd);
    listenFd = -1;
    return false;
  }
  wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) {
    perror("sim control: eventfd");
    close(listenFd);
    listenFd = -1;
    unlink(socketPath.c_str());
    return false;
  }
  stopRequested.store(false);
  // The thread starts with the stop and report signals blocked, so that they
  // are always handled by the daemon's own threads.
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGPIPE})
    sigaddset(&blocked, sig);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  int rc = pthread_create(&thread, nullptr, threadMain, this);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (rc != 0) {
    fprintf(stderr, "sim control: cannot start thread: %s\n", strerror(rc));
    close(wakeFd);
    close(listenFd);
    wakeFd = listenFd = -1;
    unlink(socketPath.c_str());
    return false;
  }
  running = true;
  return true;
}

void SimControlChannel::stop() {
  std::lock_guard<std::mutex> guard(lifecycle);
  if (!running)
    return;
  stopRequested.store(true);
  uint64_t one = 1;
  ssize_t written = write(wakeFd, &one, sizeof one);
  (void)written; // the loop also sees the flag within kPollMs
  pthread_join(thread, nullptr);
  close(wakeFd);
  close(listenFd);
  wakeFd = listenFd = -1;
  unlink(socketPath.c_str());
  running = false;
}

void *SimControlChannel::threadMain(void *self) {
  pthread_setname_np(pthread_self(), "SimControl");
  runtime::installAltSignalStack();
  static_cast<SimControlChannel *>(self)->serve();
  runtime::releaseAltSignalStack();
  return nullptr;
}

// Takes every waiting connection. False when accepting failed for a reason
// that does not go away by itself (no descriptors left): the connection keeps
// the socket readable, so the caller pauses before it tries again.
bool SimControlChannel::acceptClients() {
  for (;;) {
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED)
        continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    if (clients.size() >= static_cast<size_t>(kMaxClients)) {
      sendAll(fd, "error: busy\n");
      close(fd);
      continue;
    }
    Client client;
    client.fd = fd;
    clients.push_back(client);
  }
}

void SimControlChannel::serve() {
  std::vector<struct pollfd> fds;
  while (!stopRequested.load()) {
    fds.clear();
    fds.push_back({wakeFd, POLLIN, 0});
    // While accepting is paused the listening socket is left out (fd -1).
    fds.push_back({acceptPaused ? -1 : listenFd, POLLIN, 0});
    for (const Client &c : clients)
      fds.push_back({c.fd, POLLIN, 0});
    int ready = poll(fds.data(), fds.size(), acceptPaused ? kAcceptPauseMs : kPollMs);
    acceptPaused = false;
    if (ready < 0 && errno != EINTR) {
      perror("sim control: poll");
      break;
    }
    if (ready <= 0)
      continue;
    if (fds[0].revents)
      break;
    // Walk the clients polled in this round by their descriptors: the vector
    // changes while they are served.
    std::vector<int> finished;
    for (size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents == 0)
        continue;
      for (Client &c : clients)
        if (c.fd == fds[i].fd && !readClient(c))
          finished.push_back(c.fd);
    }
    for (int fd : finished) {
      close(fd);
      for (size_t i = 0; i < clients.size(); ++i)
        if (clients[i].fd == fd) {
          clients.erase(clients.begin() + static_cast<long>(i));
          break;
        }
    }
    if (fds[1].revents && !acceptClients()) {
      perror("sim control: accept");
      acceptPaused = true;
    }
  }
  for (const Client &c : clients)
    close(c.fd);
  clients.clear();
}

} // namespace

bool registerSimCommand(const char *name, SimCommandHandler handler) {
  if (name == nullptr || name[0] == '\0' || handler == nullptr)
    return false;
  for (const char *p = name; *p; ++p)
    if (isBlank(*p) || *p == '\n' || *p == '\r')
      return false;
  std::lock_guard<std::mutex> guard(commandsLock());
  if (strcmp(name, "ping") == 0 || commands().size() >= kMaxCommands)
    return false;
  for (const RegisteredCommand &c : commands())
    if (c.name == name)
      return false;
  commands().push_back({name, handler});
  return true;
}

bool startSimControlChannel() {
  return channel().start();
}

void stopSimControlChannel() {
  channel().stop();
}

std::vector<std::string> simCommandWords(const std::string &args) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < args.size()) {
    size_t end = args.find(' ', at);
    if (end == std::string::npos)
      end = args.size();
    if (end > at)
      out.push_back(args.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

bool parseSimNumber(const std::string &word, long *out, int base) {
  if (word.empty())
    return false;
  char *end = nullptr;
  errno = 0;
  long value = strtol(word.c_str(), &end, base);
  if (end == nullptr || *end != '\0' || errno != 0)
    return false;
  *out = value;
  return true;
}

void runSimStartFile(const char *path, SimCommandHandler handler) {
  FILE *file = fopen(platform::appPath(path).c_str(), "r");
  if (file == nullptr)
    return;
  char line[256];
  while (fgets(line, sizeof(line), file) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
      text.pop_back();
    if (!text.empty() && handler(text).compare(0, 6, "error:") == 0)
      fprintf(stderr, "sim: bad line in %s: %s\n", path, text.c_str());
  }
  fclose(file);
}

} // namespace vym::sim
