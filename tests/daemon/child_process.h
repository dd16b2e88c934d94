// Runs a piece of test code in a forked child and collects what it printed and
// how it ended, for behaviour that ends or damages a process (crash handlers,
// the stop path). Every wait is bounded: a child that does not end in time is
// killed and reported as timed out.
#pragma once

#include <functional>
#include <string>

struct ChildResult {
  bool timedOut = false;
  bool exited = false; // ended through exit/_exit
  int exitStatus = -1; // when exited
  int signal = 0;      // when killed by a signal
  std::string out;     // its standard output
  std::string err;     // its standard error
};

// Whether a forked child runs here at all: under some qemu-user versions a
// forked child dies before it runs a line. Tests skip when it does not.
bool forkWorks();

// body runs in the child; returning from it ends the child with status 0.
ChildResult runInChild(const std::function<void()> &body, int timeoutMs);
