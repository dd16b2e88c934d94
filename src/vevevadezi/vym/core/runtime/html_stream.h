// HtmlStream: a short-lived task that writes a page body into a pipe.
//
// Pages that are not templates (listings, parameter lists, information
// tables) are produced by their own task: the page handler starts a stream
// with its body and answers with the pipe's read end; the HTTP connection
// copies what arrives to the client until the task closes its end. The
// connection thread never runs page code, and the page may be of any length.
//
// Each write waits at most kWriteTimeoutMs for room in the pipe. When the
// client goes away the connection closes the read end; from then on every
// write fails at once (EPIPE, the signal is kept from the process) and the
// body runs to its end without output. The read end belongs to whoever takes
// it (handlerResult); the task closes its write end when the body returns and
// ends; its thread deletes the object.
#pragma once

#include <stdarg.h>
#include <string>

#include "vevevadezi/vym/core/runtime/task.h"

namespace vym::runtime {

class HtmlStream : public Task {
public:
  using Body = void (*)(HtmlStream &stream);
  static constexpr int kWriteTimeoutMs = 60000;
  static constexpr int kFormatSize = 4096;
  // The connection state that copies a pipe to the client.
  static constexpr int kPipeReadState = 10;

  // The task named name with a new pipe; when no pipe can be made both ends
  // are -1 (and a message goes to standard error).
  explicit HtmlStream(const char *name);
  ~HtmlStream() override;

  // Starts stream (made with new) with body, detached, on the default stack.
  // The page handler's result: (read end << 8) | kPipeReadState, the read end
  // now the caller's; a negative result when the pipe or the thread could not
  // be made (the stream is then deleted).
  static int launch(HtmlStream *stream, Body body);

  // 0 when all len bytes went into the pipe; -1 on a time-out or an error.
  int write(const void *data, int len);
  // Formats at most kFormatSize - 1 characters (longer text is cut) and
  // writes them; as write.
  int printf(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  int vprintf(const char *fmt, va_list args);

  int total() const { return total_; }
  int readEnd() const { return readEnd_; }
  // Tests: the write wait (kWriteTimeoutMs unless changed).
  void setWriteTimeoutMs(int ms) { writeTimeoutMs_ = ms; }

  void run() override;

private:
  void closeWriteEnd();

  Body body_ = nullptr;
  int total_ = 0;
  int readEnd_ = -1;
  int writeEnd_ = -1;
  int writeTimeoutMs_ = kWriteTimeoutMs;
  char format_[kFormatSize];
};

// A stream that carries a path (a file or directory to list).
class HtmlFileStream : public HtmlStream {
public:
  HtmlFileStream(const char *name, const char *path)
      : HtmlStream(name), path_(path != nullptr ? path : ""), hasPath_(path != nullptr) {}
  // Null when the stream was made without a path.
  const char *path() const { return hasPath_ ? path_.c_str() : nullptr; }

private:
  std::string path_;
  bool hasPath_;
};

} // namespace vym::runtime
