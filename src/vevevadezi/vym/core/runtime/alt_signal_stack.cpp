#include "vevevadezi/vym/core/runtime/alt_signal_stack.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace vym::runtime {

namespace {
// The mapping of the calling thread's stack: a guard page, then the stack.
// Null while the thread has no stack of this module.
thread_local void *mapping = nullptr;
thread_local size_t mappingSize = 0;

size_t pageSize() {
  long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<size_t>(size) : 4096;
}

// The kernel's minimum for a signal frame grows with the CPU's register file.
size_t stackSize() {
  size_t size = kAltSignalStackSize;
#ifdef _SC_MINSIGSTKSZ
  long minimum = sysconf(_SC_MINSIGSTKSZ);
  if (minimum > 0 && static_cast<size_t>(minimum) * 4 > size)
    size = static_cast<size_t>(minimum) * 4;
#endif
  size_t page = pageSize();
  return (size + page - 1) / page * page;
}
} // namespace

bool installAltSignalStack() {
  if (mapping != nullptr)
    return true;
  stack_t current = {};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_sp != nullptr)
    return true; // someone else's stack (a sanitizer runtime); keep it

  // mmap rather than malloc: the guard page below the stack turns an overrun of
  // the signal stack itself into a fault instead of silent heap damage.
  size_t page = pageSize();
  size_t size = stackSize();
  void *memory = mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED)
    return false;
  mprotect(memory, page, PROT_NONE);

  stack_t ss = {};
  ss.ss_sp = static_cast<char *>(memory) + page;
  ss.ss_size = size;
  if (sigaltstack(&ss, nullptr) != 0) {
    munmap(memory, size + page);
    return false;
  }
  mapping = memory;
  mappingSize = size + page;
  return true;
}

void releaseAltSignalStack() {
  if (mapping == nullptr)
    return;
  stack_t current = {};
  if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_ONSTACK))
    return; // running on it; keep it
  if (current.ss_sp == static_cast<char *>(mapping) + pageSize() && !(current.ss_flags & SS_DISABLE)) {
    stack_t off = {};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
  }
  munmap(mapping, mappingSize);
  mapping = nullptr;
  mappingSize = 0;
}

} // namespace vym::runtime
