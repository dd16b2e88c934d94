// The daemon's start, stop and crash in the simulated box->
#include <chrono>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include "box_harness.h"
#include "host_changes.h"

namespace {

using Clock = std::chrono::steady_clock;

// Bounds of the waits. Generous: the box tests run side by side, also under
// the sanitizers.
// The supervisor leaves at the latest 5 s after the last SIGTERM, and ShutDown
// sends its own SIGTERM about 2 s after the first one.
constexpr int kCrashMs = 10000;

const std::regex kFullBanner("\n#\n##\n#### vym Master running on (\\S+) ip:(\\S*)/(\\S*) HTTP:(-?\\d+) "
                             "HTTPS:(-?\\d+) KickOff:(-?\\d+) ####\n##\n");

class StartupBox : public ::testing::Test {
protected:
  void TearDown() override { finishBox(); }

  // Stops the box (showing its logs when the test failed so far) and makes a
  // fresh one for the next case of a table.
  void finishBox() {
    if (HasFailure())
      std::cerr << "box " << box->name() << ":\n" << box->logTail();
    CommandResult stopped = box->stop();
    EXPECT_EQ(stopped.status, 0) << stopped.output;
    box = std::make_unique<Box>();
  }

  // Starts the box and waits for the banner; its groups, or a failure.
  std::vector<std::string> startAndWaitForBanner(const BoxOptions &options = BoxOptions()) {
    EXPECT_TRUE(box->start(options)) << box->startOutput();
    if (!box->running())
      return {};
    auto banner = box->waitForStderr(kFullBanner, kBannerMs);
    EXPECT_TRUE(banner.has_value()) << "no start banner within " << kBannerMs << " ms";
    return banner ? *banner : std::vector<std::string>();
  }

  std::string control(const std::vector<std::string> &words) { return box->control(words); }

  // eth0 in the box as "ip -br addr" shows it: name, state, addresses.
  std::string eth0() {
    return runCommand({"ip", "-n", box->boxNamespace(), "-br", "addr", "show", "dev", "eth0"}, 10).output;
  }

  // Waits until a thread of the daemon other than the main thread and the
  // simulator's carries one of the names; its tid, or -1.
  pid_t waitForTaskThread(const std::vector<std::string> &names, int timeoutMs) {
    pid_t found = -1;
    box->waitFor(
        [&] {
          std::string dir = "/proc/" + std::to_string(box->daemonPid()) + "/task";
          DIR *d = opendir(dir.c_str());
          if (d == nullptr)
            return false;
          while (struct dirent *e = readdir(d)) {
            std::string comm = readTextFile(dir + "/" + e->d_name + "/comm");
            if (!comm.empty() && comm.back() == '\n')
              comm.pop_back();
            for (const std::string &n : names)
              if (comm == n)
                found = atoi(e->d_name);
          }
          closedir(d);
          return found > 0;
        },
        timeoutMs);
    return found;
  }

  std::unique_ptr<Box> box = std::make_unique<Box>();
};

TEST_F(StartupBox, BannerShowsBoxAddressAndPorts) {
  std::vector<std::string> banner = startAndWaitForBanner();
  ASSERT_EQ(banner.size(), 7u);
  EXPECT_EQ(banner[1], "eth0");
  EXPECT_EQ(banner[2], "192.0.2.10"); // the fixture's address
  EXPECT_EQ(banner[3], "255.255.255.0");
  EXPECT_EQ(banner[4], "80");
  EXPECT_EQ(banner[5], "443");
  EXPECT_EQ(banner[6], "5");
  // The writeback settings went to the box's files, not to the host's.
  EXPECT_EQ(readTextFile(box->root() + "/proc/sys/vm/dirty_expire_centisecs"), "100");
  EXPECT_EQ(readTextFile(box->root() + "/proc/sys/vm/dirty_writeback_centisecs"), "100");
}

TEST_F(StartupBox, BannerShowsKickOffAsGiven) {
  struct Case {
    std::optional<std::string> kickOff;
    const char *shown;
  };
  // Unset gives -1; a set value goes through atoi.
  const Case cases[] = {{std::nullopt, "-1"}, {std::string("0"), "0"}, {std::string("12"), "12"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kickOff ? "KickOff=" + *c.kickOff : std::string("KickOff unset"));
    BoxOptions options;
    options.kickOff = c.kickOff;
    std::vector<std::string> banner = startAndWaitForBanner(options);
    ASSERT_EQ(banner.size(), 7u);
    EXPECT_EQ(banner[6], c.shown);
    finishBox();
  }
}

TEST_F(StartupBox, EveryProductFixtureStarts) {
  struct Case {
    const char *fixture;
    const char *interface; // the medium the banner names
  };
  const Case cases[] = {
      {"plain", "eth0"}, {"cardreader", "eth0"}, {"display", "eth0"}, {"twophy", "eth0"}, {"wifi", "wlan0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fixture);
    BoxOptions options;
    options.fixture = c.fixture;
    std::vector<std::string> banner = startAndWaitForBanner(options);
    ASSERT_EQ(banner.size(), 7u);
    EXPECT_EQ(banner[1], c.interface);
    EXPECT_EQ(banner[2], "192.0.2.10");
    ASSERT_TRUE(box->signalDaemon(SIGTERM));
    EXPECT_EQ(box->waitForExit(kStopMs), std::optional<int>(0));
    finishBox();
  }
}

TEST_F(StartupBox, SigtermStopsInOrderWithTheExitCodeAskedFor) {
  // The simulator's "exit-code" does what the reset button, the restart pages
  // and the image writer do on the appliance.
  const std::optional<int> codes[] = {std::nullopt, 1, 2};
  for (const std::optional<int> &code : codes) {
    SCOPED_TRACE(code ? "exit code " + std::to_string(*code) : std::string("no exit code asked for"));
    ASSERT_EQ(startAndWaitForBanner().size(), 7u);
    // Start-up gives eth0 the fixture's address; the orderly stop takes it
    // away and brings the interface down.
    EXPECT_TRUE(box->waitFor(
        [&] {
          return eth0().find(" UP ") != std::string::npos &&
                 eth0().find("192.0.2.10/24") != std::string::npos;
        },
        kBannerMs))
        << eth0();
    if (code) {
      ASSERT_EQ(control({"exit-code", std::to_string(*code)}), "exitCode " + std::to_string(*code));
    }
    ASSERT_TRUE(box->signalDaemon(SIGTERM));
    std::optional<int> status = box->waitForExit(kStopMs);
    ASSERT_TRUE(status.has_value()) << "still running " << kStopMs << " ms after SIGTERM";
    EXPECT_EQ(*status, code.value_or(0));
    // The signal was taken as a stop request, not as a crash.
    EXPECT_TRUE(
        std::regex_search(box->daemonStderr(), std::regex("sig\\w*\\(15\\) <[^>]*> shutdowns:1 sigInts:0\n")))
        << box->daemonStderr();
    EXPECT_EQ(box->daemonStdout().find("Signal "), std::string::npos);
    std::string stopped = eth0();
    EXPECT_NE(stopped.find(" DOWN "), std::string::npos) << stopped;
    EXPECT_EQ(stopped.find("192.0.2.10"), std::string::npos) << stopped;
    finishBox();
  }
}

// Stops one thread of another process with ptrace and keeps it stopped, so
// that it neither reads its messages nor runs a signal handler, until the
// process ends. The tracer is a child process; it reaps the thread when the
// process exits, so the daemon's exit status is not held up.
class StuckThread {
public:
  explicit StuckThread(pid_t tid) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
      return;
    tracer = fork();
    if (tracer == 0) {
      close(ready[0]);
      alarm(120); // never outlive the test by long
      if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0 ||
          ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0)
        _exit(1);
      int status = 0;
      if (waitpid(tid, &status, __WALL) != tid || !WIFSTOPPED(status))
        _exit(2);
      char ok = 1;
      if (write(ready[1], &ok, 1) != 1)
        _exit(3);
      // Never resume it: wait until the process's end takes the thread.
      while (waitpid(tid, &status, __WALL) == tid && !WIFEXITED(status) && !WIFSIGNALED(status)) {
      }
      _exit(0);
    }
    close(ready[1]);
    char ok = 0;
    struct pollfd p = {ready[0], POLLIN, 0};
    stopped = tracer > 0 && poll(&p, 1, 10000) == 1 && read(ready[0], &ok, 1) == 1 && ok == 1;
    close(ready[0]);
  }
  ~StuckThread() {
    if (tracer > 0) {
      kill(tracer, SIGKILL);
      waitpid(tracer, nullptr, 0);
    }
  }
  bool isStopped() const { return stopped; }

private:
  pid_t tracer = -1;
  bool stopped = false;
};

TEST_F(StartupBox, SigtermStopsEvenWhenATaskIsStuck) {
  // A task blocked in a read that signals restart, and a task thread that
  // does not run at all (stopped by a tracer, so it takes neither messages nor
  // signals). Either way the stop ends, and with the exit code asked for.
  for (bool tracerStopped : {false, true}) {
    SCOPED_TRACE(tracerStopped ? "thread stopped by a tracer" : "task blocked in a read");
    ASSERT_EQ(startAndWaitForBanner().size(), 7u);
    std::unique_ptr<StuckThread> stuck;
    if (tracerStopped) {
      // "LazyHubWatcher" is the last task start-up makes.
      pid_t tid = waitForTaskThread({"LazyHubWatcher"}, kBannerMs);
      ASSERT_GT(tid, 0) << "no task thread to stop";
      stuck = std::make_unique<StuckThread>(tid);
      ASSERT_TRUE(stuck->isStopped());
    } else {
      ASSERT_TRUE(std::regex_match(control({"stuck-task"}), std::regex("Stuck \\d+")));
    }
    ASSERT_EQ(control({"exit-code", "1"}), "exitCode 1");
    ASSERT_TRUE(box->signalDaemon(SIGTERM));
    std::optional<int> status = box->waitForExit(kStopMs);
    ASSERT_TRUE(status.has_value()) << "a stuck task kept the daemon alive";
    EXPECT_EQ(*status, 1);
    finishBox();
  }
}

TEST_F(StartupBox, CrashSignalPrintsDumpAndEndsWithZero) {
  const int signals[] = {SIGSEGV, SIGABRT, SIGILL};
  const char *hex = "[0-9a-f]{8,16}";
  std::string registers;
  for (const char *label :
       {"trap_no   ", "error_code", "oldmask   ", "arm_r0    ", "arm_r1    ", "arm_r2    ", "arm_r3    ",
        "arm_r4    ", "arm_r5    ", "arm_r6    ", "arm_r7    ", "arm_r8    ", "arm_r9    ", "arm_r10   ",
        "arm_fp    ", "arm_ip    ", "arm_sp    ", "arm_lr    ", "arm_pc    ", "arm_cpsr  ", "fault_addr"})
    registers += std::string(label) + "=" + hex + "\n";
  for (int sig : signals) {
    SCOPED_TRACE(strsignal(sig));
    ASSERT_EQ(startAndWaitForBanner().size(), 7u);
    ASSERT_TRUE(box->signalDaemon(sig));
    std::optional<int> status = box->waitForExit(kCrashMs);
    ASSERT_TRUE(status.has_value()) << "no end within " << kCrashMs << " ms of the crash signal";
    EXPECT_EQ(*status, 0);
    std::string out = box->daemonStdout();
    // Sent with kill: code 0 (SI_USER).
    std::regex dump("Signal " + std::to_string(sig) + ", errno -?\\d+, code 0, addr " + hex + "\n" +
                    registers + "\nStack: \n" + hex + ": ");
    EXPECT_TRUE(std::regex_search(out, dump)) << out;
    // The memory map follows, with the daemon's own code.
    EXPECT_TRUE(std::regex_search(out, std::regex("\n[0-9a-f]+-[0-9a-f]+ r-xp [^\n]*/vym\n")));
    finishBox();
  }
}

TEST_F(StartupBox, ReportedSignalsDoNotStopTheDaemon) {
  ASSERT_EQ(startAndWaitForBanner().size(), 7u);
  // SIGBUS sent by another process reports like SIGUSR1; only a fault raised by
  // the kernel takes the crash path.
  for (int sig : {SIGUSR1, SIGBUS, SIGPIPE}) {
    SCOPED_TRACE(strsignal(sig));
    ASSERT_TRUE(box->signalDaemon(sig));
    std::regex line("sig\\w*\\(" + std::to_string(sig) + "\\) <[^>]*> shutdowns:0 sigInts:0\n");
    EXPECT_TRUE(box->waitForStderr(line, kCrashMs).has_value());
  }
  EXPECT_FALSE(box->exitStatus().has_value());
  ASSERT_TRUE(box->signalDaemon(SIGTERM));
  EXPECT_EQ(box->waitForExit(kStopMs), std::optional<int>(0));
}

// The host's network interfaces and their addresses as the host's namespace
// shows them (without address lifetimes, which count down by themselves).
std::string hostInterfaces() {
  CommandResult links = runCommand({"ip", "-o", "link", "show"}, 10);
  CommandResult addresses = runCommand({"ip", "-br", "addr", "show"}, 10);
  return links.output + addresses.output;
}

TEST_F(StartupBox, BoxRunLeavesTheHostAsItWas) {
  const std::string expire = "/proc/sys/vm/dirty_expire_centisecs";
  const std::string writeback = "/proc/sys/vm/dirty_writeback_centisecs";
  std::string interfacesBefore = hostInterfaces();
  std::string expireBefore = readTextFile(expire), writebackBefore = readTextFile(writeback);
  ASSERT_FALSE(expireBefore.empty());

  char traceDir[] = "/tmp/vym-boxtrace-XXXXXX";
  ASSERT_NE(mkdtemp(traceDir), nullptr);
  BoxOptions options;
  options.wrapper = {"strace",
                     "-ff",
                     "-qq",
                     "-y",
                     "-s",
                     "4096",
                     "-o",
                     std::string(traceDir) + "/trace",
                     "-e",
                     "trace=%file,bind,settimeofday,clock_settime,adjtimex,clock_adjtime,"
                     "sethostname,setdomainname"};
  // LeakSanitizer cannot run under a tracer.
  const char *asan = getenv("ASAN_OPTIONS");
  options.environment = {std::string("ASAN_OPTIONS=") + (asan ? asan : "") + (asan ? ":" : "") +
                         "detect_leaks=0"};
  ASSERT_EQ(startAndWaitForBanner(options).size(), 7u);
  // Let start-up run to its end (its last task), then stop it in order.
  EXPECT_GT(waitForTaskThread({"LazyHubWatcher"}, kBannerMs), 0);
  EXPECT_EQ(readTextFile(expire), expireBefore);
  EXPECT_EQ(readTextFile(writeback), writebackBefore);
  ASSERT_TRUE(box->signalDaemon(SIGTERM));
  EXPECT_EQ(box->waitForExit(kStopMs), std::optional<int>(0));

  TraceRules rules;
  rules.root = box->root();
  rules.exact = {"/dev/null", "/dev/tty"};
  // The daemon's own process files, and the per-namespace network settings.
  rules.prefixes = {"/proc/self/", "/proc/thread-self/", "/proc/" + std::to_string(box->daemonPid()) + "/",
                    "/proc/sys/net/"};
  std::vector<std::string> changes = hostChangesInTrace(traceDir, rules);
  for (const std::string &c : changes)
    ADD_FAILURE() << c;
  // The trace saw the daemon's writes: the writeback settings went to the box->
  std::string root = box->root();
  bool sawWrite = false;
  DIR *d = opendir(traceDir);
  while (struct dirent *e = d ? readdir(d) : nullptr) {
    std::string text = readTextFile(std::string(traceDir) + "/" + e->d_name);
    sawWrite |= text.find(root + "/proc/sys/vm/dirty_expire_centisecs\", O_WRONLY") != std::string::npos;
  }
  if (d)
    closedir(d);
  EXPECT_TRUE(sawWrite) << "the trace shows no write of the box's writeback settings";

  std::string boxNs = box->boxNamespace(), lanNs = box->lanNamespace(), run = box->runDir();
  CommandResult stopped = box->stop();
  EXPECT_EQ(stopped.status, 0) << stopped.output;
  EXPECT_EQ(hostInterfaces(), interfacesBefore);
  EXPECT_EQ(readTextFile(expire), expireBefore);
  EXPECT_EQ(readTextFile(writeback), writebackBefore);
  EXPECT_NE(access(("/run/netns/" + boxNs).c_str(), F_OK), 0);
  EXPECT_NE(access(("/run/netns/" + lanNs).c_str(), F_OK), 0);
  EXPECT_NE(access(run.c_str(), F_OK), 0);
  runCommand({"rm", "-rf", "--one-file-system", traceDir}, 30);
}

} // namespace
