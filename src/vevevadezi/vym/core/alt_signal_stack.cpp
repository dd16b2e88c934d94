#include "vevevadezi/vym/core/alt_signal_stack.h"

#include <signal.h>
#include <stdlib.h>

namespace {
// Room for the crash handler's own frames on top of the kernel's minimum.
constexpr size_t kAltStackSize = 64 * 1024;
thread_local void *altStack = nullptr;
} // namespace

void installAltSignalStack() {
  if (altStack != nullptr)
    return;
  void *memory = malloc(kAltStackSize);
  if (memory == nullptr)
    return;
  stack_t ss = {};
  ss.ss_sp = memory;
  ss.ss_size = kAltStackSize;
  if (sigaltstack(&ss, nullptr) != 0) {
    free(memory);
    return;
  }
  altStack = memory;
}

void releaseAltSignalStack() {
  if (altStack == nullptr)
    return;
  stack_t ss = {};
  ss.ss_flags = SS_DISABLE;
  sigaltstack(&ss, nullptr);
  free(altStack);
  altStack = nullptr;
}
