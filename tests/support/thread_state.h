// What another thread of this process is doing, for tests that must know that a
// thread waits for a lock before they go on (a wait that has no event of its own).
#pragma once

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

// True while the thread tid sleeps in a futex wait: how a mutex waits. The
// system call's number says so natively; under qemu-user it is the host's
// number, so the kernel function the thread sleeps in ("futex_...") counts too.
inline bool waitsOnLock(pid_t tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  std::ifstream syscallFile(task + "/syscall");
  long number = -1;
  if ((syscallFile >> number) && number == SYS_futex) // "running" when it is not in a system call
    return true;
  std::ifstream wchanFile(task + "/wchan");
  std::string wchan;
  return (wchanFile >> wchan) && wchan.compare(0, 6, "futex_") == 0;
}

// Polls pred every millisecond until it holds or timeoutMs have passed.
template <typename Pred>
bool pollUntil(Pred pred, int timeoutMs = 10000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The number of threads of this process whose name (the kernel's first 15
// characters) starts with prefix.
inline int threadsNamed(const std::string &prefix) {
  int count = 0;
  DIR *tasks = opendir("/proc/self/task");
  if (tasks == nullptr)
    return 0;
  while (const struct dirent *entry = readdir(tasks)) {
    if (entry->d_name[0] == '.')
      continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name) && name.compare(0, prefix.size(), prefix) == 0)
      ++count;
  }
  closedir(tasks);
  return count;
}
