#include "vevevadezi/vym/core/runtime/html_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace vym::runtime {

namespace {

// Takes back a SIGPIPE the last write raised on this thread (it is blocked
// here, so it only waits as pending).
void dropPendingSigpipe() {
  sigset_t pipeSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  struct timespec none = {0, 0};
  while (sigtimedwait(&pipeSet, nullptr, &none) == SIGPIPE) {
  }
}

} // namespace

HtmlStream::HtmlStream(const char *name) : Task(name) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    fprintf(stderr, "%s:%d pipe failed: %s\n", "htmlstrm", 24, strerror(errno));
    return;
  }
  readEnd_ = fds[0];
  writeEnd_ = fds[1];
  // Both ends wait in poll: the writer for room, the connection for data.
  fcntl(readEnd_, F_SETFL, fcntl(readEnd_, F_GETFL) | O_NONBLOCK);
  fcntl(writeEnd_, F_SETFL, fcntl(writeEnd_, F_GETFL) | O_NONBLOCK);
}

HtmlStream::~HtmlStream() {
  closeWriteEnd();
  // A stream that never ran still holds its read end.
  if (readEnd_ >= 0) {
    ::close(readEnd_);
  }
}

void HtmlStream::closeWriteEnd() {
  if (writeEnd_ < 0) {
    return;
  }
  // close is not repeated on EINTR: Linux frees the descriptor either way.
  ::close(writeEnd_);
  writeEnd_ = -1;
}

int HtmlStream::launch(HtmlStream *stream, Body body) {
  if (stream->readEnd_ < 0) {
    delete stream;
    // (-1 << 8) | kPipeReadState: negative, so the request gets 500.
    return -256 | kPipeReadState;
  }
  stream->body_ = body;
  int fd = stream->readEnd_;
  stream->readEnd_ = -1; // the caller's from now on
  if (stream->start(kDefaultStack) < 0) {
    stream->readEnd_ = fd;
    delete stream;
    return -1;
  }
  return (fd << 8) | kPipeReadState;
}

int HtmlStream::write(const void *data, int len) {
  if (writeEnd_ < 0) {
    return -1;
  }
  const char *p = static_cast<const char *>(data);
  while (len > 0) {
    struct pollfd pfd = {writeEnd_, POLLOUT, 0};
    int ready = poll(&pfd, 1, writeTimeoutMs_);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0 || (pfd.revents & (POLLERR | POLLNVAL)) != 0) {
      return -1;
    }
    ssize_t n = ::write(writeEnd_, p, static_cast<size_t>(len));
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) {
        continue;
      }
      if (errno == EPIPE) {
        dropPendingSigpipe();
      }
      return -1;
    }
    p += n;
    len -= static_cast<int>(n);
    total_ += static_cast<int>(n);
  }
  return 0;
}

int HtmlStream::vprintf(const char *fmt, va_list args) {
  int n = vsnprintf(format_, sizeof format_, fmt, args);
  if (n < 0) {
    return -1;
  }
  if (n >= static_cast<int>(sizeof format_)) {
    n = static_cast<int>(sizeof format_) - 1;
  }
  return write(format_, n);
}

int HtmlStream::printf(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int r = vprintf(fmt, args);
  va_end(args);
  return r;
}

void HtmlStream::run() {
  // A reader that went away must fail the writes, not end the process.
  sigset_t pipeSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, nullptr);
  if (body_ != nullptr) {
    body_(*this);
  }
  closeWriteEnd();
  exitThread();
}

} // namespace vym::runtime
