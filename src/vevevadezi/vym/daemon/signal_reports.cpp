#include "vevevadezi/vym/daemon/signal_reports.h"

#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <mutex>
#include <stdio.h>
#include <string>
#include <unistd.h>

#include "vevevadezi/vym/core/runtime/limited_log.h"
#include "vevevadezi/vym/daemon/signal_text.h"

namespace vym::daemon {

namespace {

// The pipe's ends; -1 while there is no queue.
std::atomic<int> readEnd{-1};
std::atomic<int> writeEnd{-1};
// Lines a full pipe had no room for.
std::atomic<unsigned> lostLines{0};

// The end of the last read that held no line end yet (a read may stop
// inside a line).
std::mutex forwardLock;
std::string partial; // guarded by forwardLock

} // namespace

bool openSignalReportQueue() {
  if (readEnd.load() >= 0)
    return true;
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    perror("signal report queue");
    return false;
  }
  readEnd.store(fds[0]);
  writeEnd.store(fds[1]);
  return true;
}

void queueSignalReport(SignalText &line) {
  int fd = writeEnd.load();
  if (fd < 0) {
    line.writeTo(STDERR_FILENO);
    return;
  }
  int savedErrno = errno;
  // One write of a line shorter than PIPE_BUF is whole or nothing.
  if (write(fd, line.data(), line.length()) != static_cast<ssize_t>(line.length()))
    lostLines.fetch_add(1);
  line.clear();
  errno = savedErrno;
}

void forwardSignalReports() {
  int fd = readEnd.load();
  if (fd < 0)
    return;
  std::lock_guard<std::mutex> guard(forwardLock);
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n < 0)
      continue;
    partial.append(buffer, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t end; (end = partial.find('\n', start)) != std::string::npos; start = end + 1)
      runtime::printLimited(partial.substr(start, end - start + 1).c_str());
    partial.erase(0, start);
  }
  unsigned lost = lostLines.exchange(0);
  if (lost > 0) {
    std::string note = std::to_string(lost) + " signal reports did not fit the queue\n";
    runtime::printLimited(note.c_str());
  }
}

} // namespace vym::daemon
