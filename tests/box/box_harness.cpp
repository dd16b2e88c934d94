#include "box_harness.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <poll.h>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lan_host.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

int decodeWaitStatus(int status) {
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return -1;
}

std::string tailLines(const std::string &text, size_t lines) {
  size_t pos = text.size();
  while (lines > 0 && pos > 0) {
    pos = text.rfind('\n', pos - 1);
    if (pos == std::string::npos) {
      pos = 0;
      break;
    }
    --lines;
  }
  return text.substr(pos);
}

int removeEntry(const char *path, const struct stat *, int, struct FTW *) {
  ::remove(path);
  return 0;
}

// Whether a line of a key=value file is the line of key.
bool isKeyLine(const std::string &line, const std::string &key) {
  size_t start = line.find_first_not_of(' ');
  if (start == std::string::npos || line.compare(start, key.size(), key) != 0)
    return false;
  size_t after = start + key.size();
  return after == line.size() || line[after] == ' ' || line[after] == '=';
}

// The words of an environment setting, split at blanks; none when unset.
std::vector<std::string> environmentWords(const char *name) {
  std::vector<std::string> words;
  const char *value = getenv(name);
  std::istringstream in(value ? value : "");
  for (std::string word; in >> word;)
    words.push_back(word);
  return words;
}

// The setting as it stands, "" when unset.
std::string environmentText(const char *name) {
  const char *value = getenv(name);
  return value ? value : "";
}

} // namespace

int boxWaitScale() {
  static const int scale = [] {
    constexpr int kEmulatedScale = 8, kMaxScale = 100;
    std::string text = environmentText("VYM_BOX_WAIT_SCALE");
    if (text.empty())
      return environmentWords("VYM_BOX_WRAPPER").empty() ? 1 : kEmulatedScale;
    char *end = nullptr;
    long value = strtol(text.c_str(), &end, 10);
    if (*end != '\0' || value < 1 || value > kMaxScale) {
      fprintf(stderr, "VYM_BOX_WAIT_SCALE=%s is no whole number from 1 to %d; using 1\n", text.c_str(),
              kMaxScale);
      return 1;
    }
    return static_cast<int>(value);
  }();
  return scale;
}

int scaledWait(int bound) {
  long long scaled = static_cast<long long>(bound) * boxWaitScale();
  return scaled > INT_MAX ? INT_MAX : static_cast<int>(scaled);
}

size_t occurrences(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

std::string readTextFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::string();
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> loopsBackedBelow(const std::string &dir) {
  std::vector<std::string> found;
  DIR *d = opendir("/sys/block");
  if (d == nullptr)
    return found;
  while (dirent *e = readdir(d)) {
    if (strncmp(e->d_name, "loop", 4) != 0)
      continue;
    std::string backing = readTextFile(std::string("/sys/block/") + e->d_name + "/loop/backing_file");
    if (backing.compare(0, dir.size(), dir) == 0)
      found.push_back(e->d_name);
  }
  closedir(d);
  return found;
}

CommandResult runCommand(const std::vector<std::string> &argv, int timeoutSeconds) {
  CommandResult result;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0)
    return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // A fresh signal mask and default dispositions: the tools wait for signals.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char *> args;
  for (const std::string &a : argv)
    args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t child = -1;
  int rc = posix_spawnp(&child, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    result.output = std::string("cannot run ") + argv[0] + ": " + strerror(rc);
    return result;
  }

  timeoutSeconds = scaledWait(timeoutSeconds);
  auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  bool timedOut = false;
  for (;;) {
    struct pollfd p = {pipeFds[0], POLLIN, 0};
    int ready = poll(&p, 1, remainingMs(deadline));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0) {
      timedOut = true;
      break;
    }
    char buffer[4096];
    ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    result.output.append(buffer, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  if (timedOut) {
    // SIGTERM lets a box tool clean up; SIGKILL if it does not end.
    kill(child, SIGTERM);
    for (int i = 0; i < 200 && waitpid(child, nullptr, WNOHANG) == 0; ++i)
      usleep(100 * 1000);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    result.output += "\n<timed out after " + std::to_string(timeoutSeconds) + " s>";
    return result;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = decodeWaitStatus(status);
  return result;
}

pid_t spawnBackground(const std::vector<std::string> &argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<char *> args;
  for (const std::string &a : argv)
    args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t child = -1;
  int rc = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? child : -1;
}

std::string lanPeersSetup(const std::string &start, const std::string &ready) {
  // Within box-start's bound of the set-up (120 s).
  return start + "\ndeadline=$((SECONDS + 100))\nuntil " + ready +
         "; do ((SECONDS < deadline)) || exit 1; sleep 0.1; done\n";
}

std::string lanListens(char protocol, int port) {
  return std::string("ss -Hl") + protocol + "n | grep -qF '192.0.2.1:" + std::to_string(port) + " '";
}

std::string boxBaseDir() {
  const char *base = getenv("VYM_BOX_BASE");
  return base && *base ? base : "/tmp/vym-box";
}

void removeTree(const std::string &dir) {
  nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string toolPath(const char *tool) {
  return std::string(VYM_SOURCE_DIR) + "/tools/" + tool;
}

std::string uniqueBoxName(const char *prefix) {
  static std::atomic<int> counter{0};
  std::random_device random;
  char name[32];
  snprintf(name, sizeof name, "%s-%d-%d-%04x", prefix, static_cast<int>(getpid()), counter.fetch_add(1),
           static_cast<unsigned>(random() & 0xffff));
  return name;
}

Box::~Box() {
  if (started && !stopped)
    stop();
  if (inotifyFd >= 0)
    close(inotifyFd);
}

bool Box::start(const BoxOptions &options) {
  boxName = uniqueBoxName("bt");
  std::vector<std::string> argv = {"/usr/bin/env"};
  argv.insert(argv.end(), options.environment.begin(), options.environment.end());
  argv.push_back(toolPath("box-start"));
  argv.insert(argv.end(), {"--name", boxName, "--build-dir", VYM_BUILD_DIR, "--owner",
                           std::to_string(options.owner > 0 ? options.owner : getpid())});
  if (options.watchdogSeconds)
    argv.insert(argv.end(), {"--watchdog", std::to_string(scaledWait(*options.watchdogSeconds))});
  std::vector<std::string> wrapper = options.wrapper;
  if (options.withDaemon) {
    std::string daemon = options.daemon;
    if (daemon.empty()) {
      // The daemon named by the environment needs its wrapper (an emulator)
      // to run at all: a test's own wrapper runs that one in turn.
      daemon = environmentText("VYM_BOX_DAEMON");
      std::vector<std::string> outer = environmentWords("VYM_BOX_WRAPPER");
      wrapper.insert(wrapper.end(), outer.begin(), outer.end());
    }
    if (daemon.empty())
      daemon = VYM_DAEMON;
    argv.push_back("--daemon");
    argv.push_back(daemon);
  } else {
    argv.push_back("--no-daemon");
  }
  if (options.kickOff) {
    argv.push_back("--kickoff");
    argv.push_back(*options.kickOff);
  } else {
    argv.push_back("--no-kickoff");
  }
  if (options.hostPorts.empty()) {
    argv.push_back("--no-forward");
  } else {
    std::string ports;
    for (int port : options.hostPorts)
      ports += (ports.empty() ? "" : ",") + std::to_string(port);
    argv.push_back("--ports");
    argv.push_back(ports);
  }
  if (!options.lanSetup.empty()) {
    argv.push_back("--lan-setup");
    argv.push_back(options.lanSetup);
  }
  argv.push_back(options.fixture);
  if (!wrapper.empty()) {
    argv.push_back("--");
    argv.insert(argv.end(), wrapper.begin(), wrapper.end());
  }
  // box-start bounds each of its own waits (the lan set-up's peers, the
  // daemon's process, the forwards); this bound is only their sum's backstop.
  CommandResult result = runCommand(argv, 600);
  startText = result.output;
  if (result.status != 0)
    return false;
  started = true;
  readState();
  inotifyFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotifyFd >= 0)
    inotify_add_watch(inotifyFd, run.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO);
  return true;
}

void Box::readState() {
  std::istringstream lines(readTextFile(boxBaseDir() + "/" + boxName + "/state"));
  std::string line;
  while (std::getline(lines, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos)
      continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "RUN_DIR")
      run = value;
    else if (key == "ROOT")
      rootDir = value;
    else if (key == "BOX_NS")
      boxNs = value;
    else if (key == "LAN_NS")
      lanNs = value;
    else if (key == "DAEMON_PID")
      pid = static_cast<pid_t>(atoi(value.c_str())); // "pid:start"
  }
}

std::string Box::daemonStdout() const {
  return readTextFile(run + "/daemon.out");
}

std::string Box::daemonStderr() const {
  return readTextFile(run + "/daemon.err");
}

std::optional<int> Box::exitStatus() const {
  std::string text = readTextFile(run + "/daemon.status");
  if (text.empty())
    return std::nullopt;
  return atoi(text.c_str());
}

namespace {
// True once a socket bound at path listens in the network namespace of the
// process pid: /proc/<pid>/net/unix shows it with the flag of a listening
// socket (00010000).
bool unixSocketListens(pid_t pid, const std::string &path) {
  std::istringstream lines(readTextFile("/proc/" + std::to_string(pid) + "/net/unix"));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, refs, protocol, flags, type, state, inode, bound;
    if (fields >> slot >> refs >> protocol >> flags >> type >> state >> inode >> bound && bound == path &&
        flags == "00010000")
      return true;
  }
  return false;
}
} // namespace

bool Box::waitForControl(int waitMs) {
  std::string socket = rootDir + "/sim/control.sock";
  return waitFor(
      [&] {
        // A daemon that ended leaves its socket's file: the command then
        // reports that nobody answers.
        return access(socket.c_str(), F_OK) == 0 &&
               (pid <= 0 || unixSocketListens(pid, socket) || exitStatus().has_value());
      },
      waitMs);
}

std::string Box::control(const std::vector<std::string> &words, int waitMs) {
  if (!waitForControl(waitMs))
    return "<no control socket>";
  std::vector<std::string> argv = {toolPath("boxctl"), boxName};
  argv.insert(argv.end(), words.begin(), words.end());
  std::string out = runCommand(argv, 15).output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}

bool Box::waitFor(const std::function<bool()> &predicate, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(scaledWait(timeoutMs));
  for (;;) {
    if (predicate())
      return true;
    int left = remainingMs(deadline);
    if (left == 0)
      return false;
    struct pollfd p = {inotifyFd, POLLIN, 0};
    poll(&p, inotifyFd >= 0 ? 1 : 0, left < 500 ? left : 500);
    char events[4096];
    while (inotifyFd >= 0 && read(inotifyFd, events, sizeof events) > 0) {
    }
  }
}

std::optional<std::vector<std::string>> Box::waitForStderr(const std::regex &pattern, int timeoutMs) {
  std::vector<std::string> groups;
  bool found = waitFor(
      [&] {
        std::string text = daemonStderr();
        std::smatch match;
        if (!std::regex_search(text, match, pattern))
          return false;
        groups.assign(match.begin(), match.end());
        return true;
      },
      timeoutMs);
  if (!found)
    return std::nullopt;
  return groups;
}

std::optional<int> Box::waitForExit(int timeoutMs) {
  std::optional<int> status;
  waitFor(
      [&] {
        status = exitStatus();
        return status.has_value();
      },
      timeoutMs);
  return status;
}

bool Box::waitForListening(int port, int timeoutMs) {
  std::vector<std::string> argv = {
      "ip", "netns", "exec", boxNs, "ss", "-Hltn", "sport = :" + std::to_string(port)};
  return waitFor([&] { return !runCommand(argv, 10).output.empty(); }, timeoutMs);
}

bool Box::signalDaemon(int sig) {
  return pid > 0 && exitStatus() == std::nullopt && kill(pid, sig) == 0;
}

CommandResult Box::stop() {
  if (!started || stopped)
    return CommandResult{0, ""};
  stopped = true;
  return runCommand({toolPath("box-stop"), boxName}, 60);
}

std::string Box::logTail() const {
  return "--- daemon stdout (" + run + "/daemon.out), last lines:\n" + tailLines(daemonStdout(), 40) +
         "\n--- daemon stderr (" + run + "/daemon.err), last lines:\n" + tailLines(daemonStderr(), 40) + "\n";
}

FixtureCopy::FixtureCopy(const std::string &product) {
  char made[] = "/tmp/vym-fixture-XXXXXX";
  if (mkdtemp(made) == nullptr) {
    fail(std::string("no temporary directory: ") + strerror(errno));
    return;
  }
  dir = made;
  CommandResult copied = runCommand({"cp", "-a", toolPath("fixtures") + "/" + product + "/.", dir}, 30);
  if (copied.status != 0)
    fail("copy of the fixture " + product + ": " + copied.output);
}

FixtureCopy::~FixtureCopy() {
  if (!dir.empty())
    removeTree(dir);
}

bool FixtureCopy::fail(const std::string &what) {
  if (failure.empty())
    failure = what;
  return false;
}

std::string FixtureCopy::read(const std::string &file) const {
  return readTextFile(dir + "/" + file);
}

// After a failure every further change fails too: the copy is not what the
// test asked for.
bool FixtureCopy::makeDir(const std::string &sub) {
  if (!failure.empty())
    return false;
  CommandResult made = runCommand({"mkdir", "-p", dir + "/" + sub}, 10);
  return made.status == 0 || fail(made.output);
}

bool FixtureCopy::write(const std::string &file, const std::string &text) {
  size_t slash = file.rfind('/');
  if (!makeDir(slash == std::string::npos ? "." : file.substr(0, slash)))
    return false;
  std::ofstream out(dir + "/" + file, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return out ? true : fail("cannot write " + file);
}

bool FixtureCopy::setKey(const std::string &file, const std::string &key, const std::string &line) {
  std::istringstream in(read(file));
  std::string out, current;
  bool replaced = false;
  while (std::getline(in, current)) {
    if (!isKeyLine(current, key)) {
      out += current + "\n";
      continue;
    }
    if (!line.empty())
      out += line + "\n";
    replaced = true;
  }
  if (!replaced && !line.empty())
    out += line + "\n";
  return write(file, out);
}

bool FixtureCopy::setParams(const std::vector<std::pair<std::string, std::string>> &params) {
  for (const auto &[name, value] : params)
    if (!setKey("etc/params.dat", name, value.empty() ? "" : "  " + name + " = " + value))
      return false;
  return true;
}

bool FixtureCopy::addParams(const std::vector<std::string> &lines) {
  std::string text = read("etc/params.dat");
  if (!text.empty() && text.back() != '\n')
    text += '\n';
  for (const std::string &line : lines)
    text += "  " + line + "\n";
  return write("etc/params.dat", text);
}

bool FixtureCopy::addCertificatePair(const std::string &commonName) {
  if (!makeDir("flash"))
    return false;
  CommandResult pair = runCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
                                   "-subj", "/CN=" + commonName, "-keyout", dir + "/flash/cert_pkey.pem",
                                   "-out", dir + "/flash/cert_srv.pem"},
                                  60);
  return pair.status == 0 || fail("certificate pair: " + pair.output);
}

std::vector<std::string> headlessChromium(const Box &box, const std::string &name) {
  return {"chromium",
          "--headless",
          "--no-sandbox",
          "--disable-gpu",
          "--no-first-run",
          "--disable-background-networking",
          "--disable-component-update",
          "--disable-sync",
          "--user-data-dir=" + box.runDir() + "/chromium-" + name};
}

std::string browseInLan(const Box &box, const std::string &url, const std::string &name, int width,
                        int height, int timeoutSeconds) {
  std::vector<std::string> argv = lanArgv(box, headlessChromium(box, name));
  argv.push_back("--ignore-certificate-errors");
  argv.push_back("--window-size=" + std::to_string(width) + "," + std::to_string(height));
  if (const char *dir = getenv("VYM_KEEP_SCREENSHOTS")) {
    std::vector<std::string> shot = argv;
    shot.push_back("--screenshot=" + std::string(dir) + "/" + name + ".png");
    shot.push_back(url);
    runCommand(shot, timeoutSeconds);
  }
  argv.push_back("--dump-dom");
  argv.push_back(url);
  return runCommand(argv, timeoutSeconds).output;
}

std::string browseStepsInLan(const Box &box, const std::string &name, int width, const std::string &steps) {
  std::string plan = box.runDir() + "/" + name + ".json";
  FILE *f = fopen(plan.c_str(), "w");
  if (f == nullptr)
    return "cannot write " + plan;
  fprintf(f, "{\"width\": %d, \"profile\": \"%s/chromium-%s\", \"steps\": [%s]}", width, box.runDir().c_str(),
          name.c_str(), steps.c_str());
  fclose(f);
  CommandResult r =
      runCommand({"ip", "netns", "exec", box.lanNamespace(), "node", toolPath("browse"), plan}, 240);
  return r.status == 0 ? "" : r.output;
}
