// The box tools themselves: port forwards, the control channel CLI, the
// watchdog, clean-up after a start that failed half-way, and the fixture
// copies the box tests start from, and the daemon the environment names.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <random>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "box_harness.h"
#include "host_changes.h"

namespace {

// A TCP socket listening on 127.0.0.1 at a random free port; the port, or -1.
int listenOnFreePort(int *fd) {
  std::random_device random;
  for (int attempt = 0; attempt < 50; ++attempt) {
    int port = 20000 + static_cast<int>(random() % 40000);
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<struct sockaddr *>(&address), sizeof address) == 0 && listen(s, 1) == 0) {
      *fd = s;
      return port;
    }
    close(s);
  }
  return -1;
}

// Ports that were free a moment ago (nothing holds them now).
std::vector<int> freePorts(int count) {
  std::vector<int> ports;
  while (static_cast<int>(ports.size()) < count) {
    int fd = -1;
    int port = listenOnFreePort(&fd);
    if (port < 0)
      break;
    close(fd);
    ports.push_back(port);
  }
  return ports;
}

// True when some process has this box root in its environment (the daemon).
bool daemonOfRootRuns(const std::string &root) {
  std::string wanted = "VYM_ROOT=" + root;
  DIR *proc = opendir("/proc");
  bool found = false;
  while (struct dirent *e = proc ? readdir(proc) : nullptr) {
    if (!isdigit(static_cast<unsigned char>(e->d_name[0])))
      continue;
    std::string environment = readTextFile(std::string("/proc/") + e->d_name + "/environ");
    size_t at = environment.find(wanted);
    found |= at != std::string::npos && (at == 0 || environment[at - 1] == '\0') &&
             (at + wanted.size() == environment.size() || environment[at + wanted.size()] == '\0');
  }
  if (proc)
    closedir(proc);
  return found;
}

void expectNothingLeft(const std::string &name) {
  EXPECT_NE(access(("/run/netns/" + name + "-box").c_str(), F_OK), 0);
  EXPECT_NE(access(("/run/netns/" + name + "-lan").c_str(), F_OK), 0);
  EXPECT_NE(access((boxBaseDir() + "/" + name).c_str(), F_OK), 0);
  EXPECT_FALSE(daemonOfRootRuns(boxBaseDir() + "/" + name + "/root"));
}

TEST(BoxTools, ForwardsLoopbackPortsToTheBoxThroughLan) {
  std::vector<int> ports = freePorts(4);
  ASSERT_EQ(ports.size(), 4u);
  Box box;
  BoxOptions options;
  options.withDaemon = false;
  options.hostPorts = ports;
  ASSERT_TRUE(box.start(options)) << box.startOutput();
  // Without a daemon the test gives the box its address and serves each port.
  ASSERT_EQ(
      runCommand({"ip", "-n", box.boxNamespace(), "addr", "add", "192.0.2.10/24", "dev", "eth0"}, 10).status,
      0);
  const int boxPorts[] = {80, 443, 9200, 9443};
  std::vector<pid_t> servers;
  for (int port : boxPorts)
    servers.push_back(
        spawnBackground({"ip", "netns", "exec", box.boxNamespace(), "timeout", "300", "socat",
                         "TCP-LISTEN:" + std::to_string(port) + ",bind=192.0.2.10,reuseaddr,fork",
                         "SYSTEM:echo box port " + std::to_string(port)}));
  ASSERT_TRUE(box.waitFor(
      [&] {
        CommandResult listening = runCommand({"ip", "netns", "exec", box.boxNamespace(), "ss", "-Hltn"}, 10);
        for (int port : boxPorts)
          if (listening.output.find("192.0.2.10:" + std::to_string(port) + " ") == std::string::npos)
            return false;
        return true;
      },
      10000));

  for (size_t i = 0; i < ports.size(); ++i) {
    // One way only: with both, the client's empty stdin would end it half a
    // second after its end of input, before a slow answer came.
    CommandResult answer = runCommand({"socat", "-u", "TCP:127.0.0.1:" + std::to_string(ports[i]), "-"}, 30);
    EXPECT_EQ(answer.output, "box port " + std::to_string(boxPorts[i]) + "\n");
    // The host side listens on the loopback address only.
    CommandResult listening = runCommand({"ss", "-Hltn", "sport = :" + std::to_string(ports[i])}, 10);
    EXPECT_NE(listening.output.find("127.0.0.1:" + std::to_string(ports[i]) + " "), std::string::npos)
        << listening.output;
    EXPECT_EQ(listening.output.find("0.0.0.0:" + std::to_string(ports[i])), std::string::npos);
  }
  // The lan namespace has its address and no way out.
  CommandResult routes = runCommand({"ip", "-n", box.lanNamespace(), "route", "show"}, 10);
  EXPECT_EQ(routes.output.find("default"), std::string::npos) << routes.output;
  EXPECT_NE(routes.output.find("192.0.2.0/24"), std::string::npos) << routes.output;

  std::string name = box.name();
  CommandResult stopped = box.stop();
  EXPECT_EQ(stopped.status, 0) << stopped.output;
  for (pid_t server : servers)
    if (server > 0)
      waitpid(server, nullptr, 0); // ended with the namespace's processes
  expectNothingLeft(name);
  for (int port : ports)
    EXPECT_EQ(runCommand({"ss", "-Hltn", "sport = :" + std::to_string(port)}, 10).output, "");
}

TEST(BoxTools, ControlChannelAnswersThroughBoxctl) {
  Box box;
  ASSERT_TRUE(box.start()) << box.startOutput();
  ASSERT_TRUE(box.waitForControl(kBannerMs)) << box.logTail();
  CommandResult pong = runCommand({toolPath("boxctl"), box.name(), "ping"}, 15);
  EXPECT_EQ(pong.status, 0);
  EXPECT_EQ(pong.output, "pong\n");
  CommandResult unknown = runCommand({toolPath("boxctl"), box.name(), "no-such-command", "1"}, 15);
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.output, "error: unknown command \"no-such-command\"\n");
  CommandResult stopped = box.stop();
  EXPECT_EQ(stopped.status, 0) << stopped.output;
  CommandResult gone = runCommand({toolPath("boxctl"), box.name(), "ping"}, 15);
  EXPECT_EQ(gone.status, 1);
}

TEST(BoxTools, WatchdogStopsAForgottenBox) {
  Box box;
  BoxOptions options;
  options.withDaemon = false;
  options.watchdogSeconds = 1;
  ASSERT_TRUE(box.start(options)) << box.startOutput();
  std::string name = box.name(), run = box.runDir();
  // The run directory goes last.
  EXPECT_TRUE(box.waitFor([&] { return access(run.c_str(), F_OK) != 0; }, 30000))
      << "the watchdog did not stop the box within 30 s";
  expectNothingLeft(name);
  EXPECT_EQ(box.stop().status, 1); // nothing left to stop
}

// A box lives as long as the process that owns it (the test that started it),
// however long that takes, and goes once that process ended.
TEST(BoxTools, WatchdogStopsTheBoxOnceItsOwnerEnded) {
  pid_t owner = spawnBackground({"sleep", "600"});
  ASSERT_GT(owner, 0);
  Box box;
  BoxOptions options;
  options.withDaemon = false;
  options.owner = owner;
  ASSERT_TRUE(box.start(options)) << box.startOutput();
  std::string name = box.name(), run = box.runDir();
  // The owner lives: the box stays (its watchdog checks twice a second).
  EXPECT_FALSE(box.waitFor([&] { return access(run.c_str(), F_OK) != 0; }, 3000)) << "stopped early";
  kill(owner, SIGKILL);
  waitpid(owner, nullptr, 0);
  EXPECT_TRUE(box.waitFor([&] { return access(run.c_str(), F_OK) != 0; }, 30000))
      << "the watchdog did not stop the box of an ended owner within 30 s";
  expectNothingLeft(name);
  EXPECT_EQ(box.stop().status, 1); // nothing left to stop
}

TEST(BoxTools, FailedStartLeavesNothingBehind) {
  // The last host port is taken: the start fails after the namespaces, the
  // daemon and three forwards were made, and must undo all of them.
  int holder = -1;
  int taken = listenOnFreePort(&holder);
  ASSERT_GT(taken, 0);
  std::vector<int> ports = freePorts(3);
  ASSERT_EQ(ports.size(), 3u);
  ports.push_back(taken);
  Box box;
  BoxOptions options;
  options.hostPorts = ports;
  EXPECT_FALSE(box.start(options));
  EXPECT_NE(box.startOutput().find("cannot listen on 127.0.0.1:" + std::to_string(taken)), std::string::npos)
      << box.startOutput();
  close(holder);
  expectNothingLeft(box.name());
  for (int port : ports)
    EXPECT_EQ(runCommand({"ss", "-Hltn", "sport = :" + std::to_string(port)}, 10).output, "");

  // A fixture that does not exist fails before anything is made.
  Box second;
  BoxOptions missing;
  missing.fixture = "no-such-fixture";
  EXPECT_FALSE(second.start(missing));
  EXPECT_NE(second.startOutput().find("no product fixture"), std::string::npos) << second.startOutput();
  expectNothingLeft(second.name());
}

// The environment points every box at another daemon and the command it runs
// under; a test's own wrapper is kept and runs that command in turn.
TEST(BoxTools, EnvironmentNamesAnotherDaemonAndItsWrapper) {
  char dir[] = "/tmp/vym-other-daemon-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string copy = std::string(dir) + "/vym";
  ASSERT_EQ(runCommand({"cp", VYM_DAEMON, copy}, 30).status, 0);
  // Settled before the wrapper is set, so this program's bounds stay as they are.
  boxWaitScale();
  setenv("VYM_BOX_DAEMON", copy.c_str(), 1);
  setenv("VYM_BOX_WRAPPER", "env VYM_OUTER_WRAPPER=1", 1);
  Box box;
  BoxOptions options;
  options.wrapper = {"env", "VYM_OWN_WRAPPER=1"};
  bool started = box.start(options);
  unsetenv("VYM_BOX_DAEMON");
  unsetenv("VYM_BOX_WRAPPER");
  EXPECT_TRUE(started) << box.startOutput();
  if (started) {
    std::string proc = "/proc/" + std::to_string(box.daemonPid());
    char exe[4096] = {};
    EXPECT_GT(readlink((proc + "/exe").c_str(), exe, sizeof exe - 1), 0);
    EXPECT_EQ(std::string(exe), copy);
    std::string environment = readTextFile(proc + "/environ");
    EXPECT_NE(environment.find("VYM_OWN_WRAPPER=1"), std::string::npos);
    EXPECT_NE(environment.find("VYM_OUTER_WRAPPER=1"), std::string::npos);
    EXPECT_TRUE(box.waitForStderr(std::regex("#### vym Master running"), kBannerMs).has_value())
        << box.logTail();
    EXPECT_EQ(box.stop().status, 0);
  }
  unlink(copy.c_str());
  rmdir(dir);
}

// The trace reader must see what it is there to catch.
TEST(TraceCheck, FindsChangesOutsideTheRoot) {
  TraceRules rules;
  rules.root = "/tmp/vym-box/x/root";
  rules.exact = {"/dev/null"};
  rules.prefixes = {"/proc/self/"};
  struct Case {
    const char *line;
    bool change;
  };
  const Case cases[] = {
      {"openat(AT_FDCWD</tmp/vym-box/x/root>, \"/tmp/vym-box/x/root/etc/params.dat\", O_RDONLY) = 3", false},
      {"openat(AT_FDCWD</tmp/vym-box/x/root>, \"/etc/params.dat\", O_RDONLY) = 3", false},
      {"openat(AT_FDCWD</tmp/vym-box/x/root>, \"/etc/params.dat\", O_WRONLY|O_CREAT|O_TRUNC, 0600) = 3",
       true},
      {"openat(AT_FDCWD</tmp/vym-box/x/root>, \"etc/params.dat\", O_WRONLY|O_CREAT, 0600) = 3", false},
      {"openat(AT_FDCWD</tmp/vym-box/x/root>, \"../../escape\", O_RDWR) = 3", true},
      {"openat(5</tmp/vym-box/x/root/var>, \"log\", O_WRONLY|O_CREAT, 0644) = 3", false},
      {"openat(5</var>, \"log\", O_WRONLY|O_CREAT, 0644) = 3", true},
      {"openat(AT_FDCWD</tmp/vym-box/x/root>, \"/proc/sys/vm/dirty_expire_centisecs\", O_WRONLY) = 3", true},
      {"openat(AT_FDCWD</tmp/vym-box/x/root>, \"/dev/null\", O_WRONLY) = 3", false},
      {"openat(AT_FDCWD</tmp/vym-box/x/root>, \"/proc/self/comm\", O_RDWR) = 3", false},
      {"mkdir(\"/tmp/vym-box/x/root/var/slot1\", 0700) = 0", false},
      {"mkdir(\"/flash\", 0700) = 0", true},
      {"unlinkat(AT_FDCWD</tmp/vym-box/x/root>, \"/etc/resolv.conf\", 0) = 0", true},
      {"rename(\"/tmp/vym-box/x/root/etc/a\", \"/etc/a\") = 0", true},
      {"renameat2(AT_FDCWD</tmp/vym-box/x/root>, \"etc/a.tmp\", AT_FDCWD</tmp/vym-box/x/root>, \"etc/a\", 0) "
       "= 0",
       false},
      {"symlinkat(\"/etc/passwd\", AT_FDCWD</tmp/vym-box/x/root>, \"etc/link\") = 0", false},
      {"chmod(\"/usr/bin/x\", 0777) = 0", true},
      {"bind(3<socket:[1]>, {sa_family=AF_UNIX, sun_path=\"/tmp/vym-box/x/root/sim/control.sock\"}, 110) = 0",
       false},
      {"bind(3<socket:[1]>, {sa_family=AF_UNIX, sun_path=\"/var/wpactrl\"}, 110) = 0", true},
      {"bind(3<socket:[1]>, {sa_family=AF_UNIX, sun_path=@\"abstract\"}, 12) = 0", false},
      {"settimeofday({tv_sec=1, tv_usec=0}, NULL) = 0", true},
      {"clock_settime(CLOCK_REALTIME, {tv_sec=1, tv_nsec=0}) = 0", true},
      {"adjtimex({modes=0, offset=0}) = 0 (TIME_OK)", false},
      {"adjtimex({modes=ADJ_OFFSET, offset=5}) = 0 (TIME_OK)", true},
      {"sethostname(\"nus-plain\", 9) = 0", true},
      {"chdir(\"/\") = 0", true},
      {"newfstatat(AT_FDCWD</tmp/vym-box/x/root>, \"/etc\", {st_mode=S_IFDIR|0755}, 0) = 0", false},
      {"openat(AT_FDCWD</tmp/vym-box/x/root>, \"/tmp/vym-box/x/root/tmp/a\\\"b\", O_WRONLY <unfinished ...>",
       false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(!hostChangeInTraceLine(c.line, rules).empty(), c.change) << c.line;
}

} // namespace

// The product fixture copies the box tests start from: parameters set in
// place, removed and added, without touching a key that begins with the
// name of another.
TEST(FixtureCopy, SetParamsChangesOnlyTheNamedParameters) {
  FixtureCopy fixture("plain");
  ASSERT_EQ(fixture.error(), "");
  ASSERT_TRUE(fixture.write("etc/params.dat",
                            "  ipv6 = off\n  ipv6_auto = on\n ip_bootp = off\n  ip_addr=192.0.2.10\n"));
  ASSERT_TRUE(fixture.setParams(
      {{"ipv6", "on"}, {"ip_bootp", ""}, {"ip_addr", "192.0.2.20"}, {"ip_gate", "192.0.2.1"}}));
  EXPECT_EQ(fixture.read("etc/params.dat"),
            "  ipv6 = on\n  ipv6_auto = on\n  ip_addr = 192.0.2.20\n  ip_gate = 192.0.2.1\n");
  ASSERT_TRUE(fixture.write("conf.d/product_params", "product_id=353\nusbtable_product_id=353\n"));
  ASSERT_TRUE(fixture.setKey("conf.d/product_params", "product_id", "product_id=346"));
  EXPECT_EQ(fixture.read("conf.d/product_params"), "product_id=346\nusbtable_product_id=353\n");
}

TEST(FixtureCopy, AddParamsAppendsAfterALastLineWithoutLineFeed) {
  FixtureCopy fixture("plain");
  ASSERT_TRUE(fixture.write("etc/params.dat", "  ip_addr = 192.0.2.10"));
  ASSERT_TRUE(fixture.addParams({"ntp = on", "ntp_tzone = NST/NDT (StJohns)"}));
  EXPECT_EQ(fixture.read("etc/params.dat"),
            "  ip_addr = 192.0.2.10\n  ntp = on\n  ntp_tzone = NST/NDT (StJohns)\n");
}

// A copy that failed refuses every later change and keeps the first reason;
// the directory goes with the object.
TEST(FixtureCopy, AFailedCopyRefusesChangesAndTheCopyIsRemovedAfterwards) {
  std::string path;
  {
    FixtureCopy missing("no-such-product");
    EXPECT_NE(missing.error().find("no-such-product"), std::string::npos) << missing.error();
    EXPECT_FALSE(missing.write("sim/phy", "4 down\n"));
    EXPECT_FALSE(missing.addParams({"ntp = on"}));
    EXPECT_NE(missing.error().find("no-such-product"), std::string::npos) << missing.error();

    FixtureCopy fixture("plain");
    ASSERT_TRUE(fixture.write("sim/phy", "4 down\n"));
    path = fixture.path();
    EXPECT_EQ(readTextFile(path + "/sim/phy"), "4 down\n");
  }
  struct stat st;
  EXPECT_NE(stat(path.c_str(), &st), 0) << path;
}
