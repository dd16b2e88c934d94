// Everything a pipe carries until its writer closes it (at most 30 s between
// two pieces), for tests that read what a stream task wrote. Closes fd.
#pragma once

#include <poll.h>
#include <string>
#include <unistd.h>

inline std::string readAll(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    struct pollfd pfd = {fd, POLLIN, 0};
    if (poll(&pfd, 1, 30000) <= 0)
      break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0)
      break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}
