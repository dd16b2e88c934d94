#include "vevevadezi/vym/platform/supplicant_runner.h"

#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "vevevadezi/vym/platform/seam.h"

namespace vym::platform {

namespace {

class ProcessSupplicantRunner : public SupplicantRunner {
public:
  int run(const SupplicantArgs &args) override { return runSupplicantProcess(args, &child_); }
  void stop() override {
    pid_t pid = child_;
    if (pid > 0)
      kill(pid, SIGTERM);
  }

private:
  volatile pid_t child_ = 0;
};

ProcessSupplicantRunner processRunner;
Seam<SupplicantRunner> supplicantRunnerSeam(processRunner);

} // namespace

int runSupplicantProcess(const SupplicantArgs &args, volatile pid_t *child) {
  // Everything the child needs is made before the fork: after it, in a
  // process with other threads, only async-signal-safe calls are allowed.
  std::vector<std::string> words = {kSupplicantProgram, "-g", args.globalControl, "-C", args.controlDir, "-i",
                                    args.ifName,        "-D", args.driver};
  std::vector<char *> argv;
  for (std::string &w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0)
    return -1;
  if (pid == 0) {
    // The supplicant ends with the thread that waits for it, also when the
    // daemon dies without its orderly stop.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
      _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // An ignored signal stays ignored across exec; the daemon ignores SIGPIPE.
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &byDefault, nullptr);
    for (int fd = 3; fd < 1024; ++fd)
      close(fd);
    execv(argv[0], argv.data());
    _exit(127);
  }
  *child = pid;
  int status = 0;
  pid_t done;
  do
    done = waitpid(pid, &status, 0);
  while (done < 0 && errno == EINTR);
  *child = 0;
  if (done != pid)
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

SupplicantRunner &supplicantRunner() {
  return supplicantRunnerSeam.get();
}

void setSupplicantRunner(SupplicantRunner *runner) {
  supplicantRunnerSeam.install(runner);
}

SupplicantRunner &processSupplicantRunner() {
  return processRunner;
}

} // namespace vym::platform
