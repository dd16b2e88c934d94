// SysLog: the UDP syslog client, one per process.
//
// Start-up starts it when `syslog` is on and `syslog_ipa` is set, and the
// orderly stop stops it. Each line is one datagram without a line end:
//   "<133>" for level 1, "<141>" for any other level (local1, notice/info),
//   the local time ("%h %e %T "), the device's IPv4 address, the source unit
//   right-aligned in 18 places, "[line]:", the task id (-1 shown as 0), the
//   uptime in seconds and hundredths, "| " and the text,
// cut to 1023 bytes. The client announces itself with a start and a stop line.
//
// Once published the object is never freed: any thread may write through it
// while another one stops or restarts it. A restart reconnects the same
// object with the current settings.
#pragma once

#include <atomic>
#include <mutex>
#include <stdint.h>
#include <string>
#include <sys/types.h>

#include "vevevadezi/vym/core/net/connection.h"

namespace vym::net {

class SysLog : public Connection {
public:
  static constexpr int kLineSize = 1024;

  // The parameters `syslog`, `syslog_ipa` and `syslog_upo`. They are hidden
  // on every product (no page or agent sets them), so the caller reads them
  // as start-up does, hidden or not.
  struct Settings {
    bool on = false;
    std::string server; // IPv4 address text
    int port = 514;
  };
  // Starts the client when it is on and the server has a value: a new one, or
  // the stopped one connected again. Refused while one is alive. Always 0
  // (the result carries nothing).
  static int start(const Settings &settings);
  // Stops the process-wide client: its stop line, then not alive. 1 when it
  // was alive, 0 otherwise (also without a client).
  static int stopClient();
  // The process-wide client, null before the first successful start.
  static SysLog *client();

  // Connects to server:port (IPv4). 1 connected (alive, start line written).
  int connect(const SockAddress &server, int port);
  // Sends one line; the bytes sent, or 0 when not alive, refused (a recursive
  // write from the thread building a line) or the send failed.
  int write(int level, const char *unit, int line, const char *text);
  // 1 when it was alive (stop line written), 0 otherwise.
  int stop();

  bool alive() const { return alive_.load(); }
  uint32_t linesSent() const { return linesSent_.load(); }

  // Builds the text of a line into out (kLineSize bytes) and returns its
  // length without the terminator: the wire form, for tests.
  static int formatLine(char *out, int level, int64_t unixSeconds, const char *ipText, const char *unit,
                        int line, int taskId, int64_t ticks, const char *text);

  // Tests: a client of their own (never published).
  SysLog();

private:
  bool lockLine();
  void unlockLine();

  std::mutex lineLock_;
  std::atomic<pid_t> holder_{0};
  char line_[kLineSize] = {};
  std::atomic<uint32_t> linesSent_{0};
  std::atomic<bool> alive_{false};
};

} // namespace vym::net
