#include "vevevadezi/sim/run_program.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vym::sim {

namespace {

int spawnAndWait(const char *const argv[], int outFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char *const *>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the output end closes, so the reader sees the end.
  if (outFd >= 0)
    close(outFd);
  if (rc != 0)
    return -1;
  int status = -1;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int runProgram(const char *const argv[]) {
  return spawnAndWait(argv, -1);
}

int runProgramOutput(const char *const argv[], std::string *out) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0)
    return -1;
  // The child's end is dup2-ed onto stdout, which clears its close-on-exec.
  // The output is small (a device name): the program never fills the pipe.
  int status = spawnAndWait(argv, pipeFds[1]);
  char buf[4096];
  ssize_t n;
  out->clear();
  while (out->size() < sizeof buf && (n = read(pipeFds[0], buf, sizeof buf - out->size())) > 0)
    out->append(buf, static_cast<size_t>(n));
  close(pipeFds[0]);
  return status;
}

} // namespace vym::sim
