#include "vevevadezi/vym/core/net/sys_log.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/net/net_interface.h"
#include "vevevadezi/vym/core/runtime/local_time.h"
#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"

namespace vym::net {

namespace {

// The client's own source unit and the line numbers of its start and stop
// lines, as receivers have always seen them.
const char kOwnUnit[] = "udp";
constexpr int kStartLine = 546;
constexpr int kStopLine = 522;

std::atomic<SysLog *> processClient{nullptr};
// Serialises start and stop: parameter actions and the orderly stop may race.
std::mutex lifeLock;

std::string deviceAddress() {
  return config::settings().text("ip_addr");
}

} // namespace

SysLog::SysLog() : Connection(nullptr, activeInterface.load(), -1) {}

SysLog *SysLog::client() {
  return processClient.load();
}

int SysLog::formatLine(char *out, int level, int64_t unixSeconds, const char *ipText, const char *unit,
                       int line, int taskId, int64_t ticks, const char *text) {
  int n = snprintf(out, kLineSize, "<%d>", level == 1 ? 133 : 141);
  n += static_cast<int>(
      runtime::formatLocalTime(unixSeconds, "%h %e %T ", out + n, static_cast<size_t>(kLineSize - n)));
  if (ticks < 0)
    ticks = 0;
  int more =
      snprintf(out + n, static_cast<size_t>(kLineSize - n), "%s %18s[%4d]:% 3d:%7u.%02u| %s", ipText, unit,
               line, taskId < 0 ? 0 : taskId, static_cast<unsigned>(runtime::ticksToSeconds(ticks)),
               static_cast<unsigned>(ticks % 100), text);
  // A line past the buffer is cut to its first 1023 bytes; the terminator
  // stays in memory and never goes on the wire.
  n += more < 0 ? 0 : more;
  return n < kLineSize ? n : kLineSize - 1;
}

bool SysLog::lockLine() {
  pid_t me = gettid();
  if (holder_.load() == me) {
    fprintf(stderr, "ERROR SysLog alive:%d recursive deadlock task:%s pid:%d!?\n", alive_.load() ? 1 : 0,
            runtime::currentTaskName(), static_cast<int>(getpid()));
    return false;
  }
  // A holder only builds and sends one datagram on a non-blocking socket.
  lineLock_.lock();
  holder_.store(me);
  return true;
}

void SysLog::unlockLine() {
  holder_.store(0);
  lineLock_.unlock();
}

int SysLog::write(int level, const char *unit, int line, const char *text) {
  int64_t now = runtime::wallClockSeconds();
  int64_t ticks = runtime::tickCount();
  if (!alive_.load() || !lockLine()) {
    fprintf(stderr, "SysLog::%s not alive:%d or locked by me, skip %s:%d\n", "write", alive_.load() ? 1 : 0,
            unit != nullptr ? unit : "", line);
    return 0;
  }
  int len = formatLine(line_, level, now, deviceAddress().c_str(), unit != nullptr ? unit : "", line,
                       runtime::currentTaskId(), ticks, text != nullptr ? text : "");
  // One datagram or none: a full socket is not waited for. A refusal reported
  // here belongs to an earlier datagram (the server's port unreachable came
  // back after it went); this line was not sent yet and is tried once more.
  int sent = alive_.load() ? send(line_, len, true) : 0;
  if (sent == -ECONNREFUSED)
    sent = send(line_, len, true);
  if (sent > 0)
    linesSent_.fetch_add(1);
  unlockLine();
  return sent > 0 ? sent : 0;
}

int SysLog::connect(const SockAddress &server, int serverPort) {
  char text[SockAddress::kTextSize];
  server.format(text, sizeof text);
  if (server.family() != AF_INET || serverPort <= 0 || serverPort > 65535 || !open(AF_INET, SOCK_DGRAM, 0)) {
    fprintf(stderr, "Connecting SysLog -> %s:%d fd:%d failed?!\n", text, serverPort, fd);
    return 0;
  }
  setNonBlocking();
  setReuseAddress();
  if (iface != nullptr)
    bindToInterface();
  peer.assign(server);
  peer.setPort(static_cast<uint16_t>(serverPort));
  if (!Connection::connect(0)) {
    fprintf(stderr, "Connecting SysLog -> %s:%d fd:%d failed?!\n", text, serverPort, fd);
    close();
    return 0;
  }
  alive_.store(true);
  fprintf(stderr, "Connecting SysLog -> %s:%d fd:%d done\n", text, serverPort, fd);
  std::string started =
      std::string("I'm ") + config::productInfo().default_name + "@" + deviceAddress() + " alive...";
  write(1, kOwnUnit, kStartLine, started.c_str());
  return 1;
}

int SysLog::stop() {
  fprintf(stderr, "%s syslog:%p alive:%d\n", "stop", static_cast<void *>(this), alive_.load() ? 1 : 0);
  if (!alive_.load()) {
    fprintf(stderr, "%s syslog:%p not alive:?!\n", "stop", static_cast<void *>(this));
    return 0;
  }
  std::string stopped = std::string("I'm ") + config::productInfo().default_name + " stopped";
  write(1, kOwnUnit, kStopLine, stopped.c_str());
  // The socket stays open for a writer that read alive before this.
  if (lockLine()) {
    alive_.store(false);
    unlockLine();
  }
  return 1;
}

int SysLog::start(const Settings &settings) {
  std::lock_guard<std::mutex> life(lifeLock);
  SysLog *existing = processClient.load();
  if (existing != nullptr && existing->alive()) {
    fprintf(stderr, "%s is %p alreday running?!\n", "start", static_cast<void *>(existing));
    return 0;
  }
  SockAddress server;
  if (!settings.on || !server.initText(settings.server.c_str()) || !server.isSet())
    return 0;
  int serverPort = settings.port;
  SysLog *client = existing != nullptr ? existing : new SysLog();
  // The line lock is held from here until the connection stands, so no line
  // goes out half set up.
  if (!client->lockLine())
    return 0;
  fprintf(stderr, "SysLog initial lock task:%s...\n", runtime::currentTaskName());
  fprintf(stderr, "SysLog::%s %p is running...\n", "start", static_cast<void *>(client));
  if (existing != nullptr)
    client->close();
  client->unlockLine();
  if (!client->connect(server, serverPort)) {
    char text[SockAddress::kTextSize];
    server.format(text, sizeof text);
    fprintf(stderr, "Connecting SysLog %s:%d failed?!\n", text, serverPort);
    // Only a client no other thread has seen is freed.
    if (existing == nullptr)
      delete client;
    return 0;
  }
  processClient.store(client);
  return 0;
}

int SysLog::stopClient() {
  std::lock_guard<std::mutex> life(lifeLock);
  SysLog *client = processClient.load();
  return client != nullptr ? client->stop() : 0;
}

} // namespace vym::net
