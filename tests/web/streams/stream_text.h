// What a page body writes into a stream that is never started: the body runs
// on the test's thread and the pipe (64 KiB) holds everything it wrote.
#pragma once

#include <functional>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "vevevadezi/vym/core/runtime/html_stream.h"

inline std::string streamText(const std::function<void(vym::runtime::HtmlStream &)> &body) {
  vym::runtime::HtmlStream stream("Test Body");
  body(stream);
  std::string text;
  char buf[4096];
  for (;;) {
    struct pollfd pfd = {stream.readEnd(), POLLIN, 0};
    if (poll(&pfd, 1, 0) <= 0)
      break;
    ssize_t n = read(stream.readEnd(), buf, sizeof buf);
    if (n <= 0)
      break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}
