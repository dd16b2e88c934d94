#include "vevevadezi/sim/process_commands.h"

#include <errno.h>
#include <fcntl.h>
#include <initializer_list>
#include <signal.h>
#include <string>
#include <unistd.h>

#include "vevevadezi/sim/control_channel.h"
#include "vevevadezi/vym/core/runtime/process_state.h"
#include "vevevadezi/vym/core/runtime/task.h"

namespace vym::sim {

namespace {

// Blocks for good in a read of a pipe whose write end it holds itself: the
// read never sees data or end of file, and the daemon's handlers restart it
// after every signal. The task never reads its message pipe, so neither the
// stop message nor the SIGTERMs of the stop end it.
class StuckTask : public runtime::Task {
public:
  StuckTask() : Task("Stuck") {}
  void run() override {
    // Started from the control channel's thread, which blocks the stop
    // signals: take them like every other task does.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int sig : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGPIPE})
      sigaddset(&stopSignals, sig);
    pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
      return;
    char c;
    for (;;) {
      ssize_t n = read(fds[0], &c, 1);
      if (n < 0 && errno != EINTR)
        break;
    }
    close(fds[0]);
    close(fds[1]);
  }
};

std::string setExitCode(const std::string &args) {
  long value = 0;
  if (!parseSimNumber(args, &value, 10) || value < 0 || value > 255)
    return "error: exit-code needs a number from 0 to 255";
  runtime::exitCode.store(static_cast<int>(value));
  return "exitCode " + std::to_string(value);
}

std::string startStuckTask(const std::string &args) {
  if (!args.empty())
    return "error: stuck-task takes no arguments";
  runtime::Task *task = new StuckTask;
  int id = task->start(runtime::Task::kDefaultStack);
  if (id < 0) {
    delete task;
    return "error: cannot start the task";
  }
  return "Stuck " + std::to_string(id);
}

} // namespace

bool registerSimProcessCommands() {
  bool ok = registerSimCommand("exit-code", setExitCode);
  ok = registerSimCommand("stuck-task", startStuckTask) && ok;
  return ok;
}

} // namespace vym::sim
