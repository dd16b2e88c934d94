// A child process with mounts of its own (a small tmpfs, say) that nobody
// else sees, for tests of what a file system of known size does.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// True when a forked child runs here: under some qemu-user versions it dies
// before it runs a line.
inline bool forkedChildRuns() {
  pid_t probe = fork();
  if (probe == 0)
    _exit(0);
  int status = -1;
  return probe > 0 && waitpid(probe, &status, 0) == probe && WIFEXITED(status);
}

// In a child process: a mount namespace of its own whose mounts nobody else
// sees. Root makes one directly; another user needs a user namespace in which
// it is root.
inline bool privateMountNamespace() {
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (uid == 0)
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
    return false;
  auto put = [](const char *file, const std::string &text) {
    int fd = open(file, O_WRONLY | O_CLOEXEC);
    bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0)
      close(fd);
    return ok;
  };
  return put("/proc/self/setgroups", "deny") &&
         put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
         put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}
