// The harness of the whole-daemon tests: one simulated box per test.
//
// A Box runs tools/box-start with a name of its own and a watchdog that stops
// it once the test process ended, so tests run side by side and a box never
// outlives its test, even when the test process dies, however long a slow
// machine takes over the test. Every wait is bounded; waits for the daemon's output and
// exit status follow the run directory through inotify.
#pragma once

#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// The box tests run the daemon of their own build unless the environment
// names another one, so that the same test programs check, say, the target
// build under an emulator without being rebuilt:
//   VYM_BOX_DAEMON      absolute path of the daemon for every box whose test
//                       names no daemon of its own (BoxOptions::daemon);
//   VYM_BOX_WRAPPER     the command that daemon runs under, words split at
//                       blanks, e.g. "qemu-arm -L /abs/sysroot", for every
//                       box whose test names no daemon of its own; a test's
//                       own wrapper (BoxOptions::wrapper, e.g. strace) is
//                       kept and runs this command in turn;
//   VYM_BOX_WAIT_SCALE  a whole factor (1 to 100) for every bounded wait of
//                       the harness: runCommand, the Box waits and a box's
//                       watchdog bound. Default 1, or 8 while VYM_BOX_WRAPPER is set:
//                       an emulated daemon is 5 to 20 times slower. Waits are
//                       still for events; only their bounds grow.
// Without them every box runs this build's daemon as it stands.
int boxWaitScale();
// A bound of the tests scaled by boxWaitScale().
int scaledWait(int bound);

struct CommandResult {
  // The exit status, 128+N when signal N ended it, -1 when it could not be run
  // or did not end in time (it was then killed).
  int status = -1;
  std::string output; // standard output and standard error together
};

// Runs a command with stdin from /dev/null and no other inherited descriptor;
// the time-out is scaled by boxWaitScale().
CommandResult runCommand(const std::vector<std::string> &argv, int timeoutSeconds);
// Removes a directory tree of the host (a fixture copy); nothing when it is gone.
void removeTree(const std::string &dir);

// The daemon's start banner on its standard error, and how long a start may
// take on a busy machine; how long a stop may take.
inline const std::regex kBanner("#### vym Master running on (\\S+) ip:");
constexpr int kBannerMs = 30000;
constexpr int kStopMs = 15000;
// How long a key pair's generation may take in a box.
constexpr int kGenerationMs = 120000;
// The box's web server as the "lan" namespace reaches it.
inline const std::string kBoxUrl = "http://192.0.2.10";
inline const std::string kBoxTlsUrl = "https://192.0.2.10";

// A command for BoxOptions::lanSetup: runs `start` (bash, in the run
// directory, in "lan"), which leaves its peers in the background, then ends
// once the bash condition `ready` holds (their sockets listen), or fails
// after a bound that only a peer that never comes up reaches.
std::string lanPeersSetup(const std::string &start, const std::string &ready);
// The bash condition that a socket listens on 192.0.2.1:port in "lan"
// (protocol "t" for TCP, "u" for UDP).
std::string lanListens(char protocol, int port);

// Starts a command in the background (stdin, stdout and stderr on /dev/null);
// its pid, or -1. The caller reaps it with waitpid.
pid_t spawnBackground(const std::vector<std::string> &argv);

// Path of a program in the source tree's tools/.
std::string toolPath(const char *tool);

// A run name no other test process uses: "<prefix>-<pid>-<count>-<random>".
std::string uniqueBoxName(const char *prefix);

// The directory that holds the run directories of the boxes.
std::string boxBaseDir();

// Whole file, "" when it cannot be read.
std::string readTextFile(const std::string &path);

// How often `what` occurs in text (overlapping ones included).
size_t occurrences(const std::string &text, const std::string &what);

// The host loop devices whose backing file lies below dir.
std::vector<std::string> loopsBackedBelow(const std::string &dir);

// A copy of a product fixture (tools/fixtures/<product>) in a temporary
// directory, removed with the object: a test changes the few files its case
// needs and starts a box from path(). Each change returns false when it
// failed, or when anything before it did; error() keeps the first failure
// (of the copy too) for the message.
class FixtureCopy {
public:
  explicit FixtureCopy(const std::string &product = "plain");
  FixtureCopy(const FixtureCopy &) = delete;
  FixtureCopy &operator=(const FixtureCopy &) = delete;
  ~FixtureCopy();

  const std::string &path() const { return dir; }
  // "" while the copy and every change so far succeeded.
  const std::string &error() const { return failure; }

  // A file of the copy ("" when it cannot be read).
  std::string read(const std::string &file) const;
  // Writes a file of the copy, making its directory as needed.
  bool write(const std::string &file, const std::string &text);
  // Replaces the line of one key in a key=value file of the copy (leading
  // blanks and blanks before '=' allowed), or adds the line; an empty line
  // removes the key's line.
  bool setKey(const std::string &file, const std::string &key, const std::string &line);
  // Sets parameters of etc/params.dat as "name = value"; an empty value
  // removes the parameter.
  bool setParams(const std::vector<std::pair<std::string, std::string>> &params);
  // Adds "name = value" lines to the end of etc/params.dat as they stand.
  bool addParams(const std::vector<std::string> &lines);
  // A self-signed certificate and its key in flash/, which the box's TLS
  // sessions serve with (the simulated box makes no pair of its own).
  bool addCertificatePair(const std::string &commonName);

private:
  bool fail(const std::string &what);
  bool makeDir(const std::string &sub);

  std::string dir;
  std::string failure;
};

struct BoxOptions {
  std::string fixture = "plain";
  // The daemon's KickOff; nullopt starts it without one.
  std::optional<std::string> kickOff = std::string("5");
  bool withDaemon = true;
  // Host ports for the box's 80, 443, 9200 and 9443; empty: no forwards.
  std::vector<int> hostPorts;
  // A command the daemon runs under (e.g. strace), before VYM_BOX_WRAPPER.
  std::vector<std::string> wrapper;
  std::string daemon; // default: VYM_BOX_DAEMON, else the daemon of this build
  // A bash command run in "lan" (in the run directory) before the daemon
  // starts, for a peer that must hear its first packets; the start fails when
  // it fails (tools/box-start --lan-setup).
  std::string lanSetup;
  // NAME=VALUE settings added to the environment of box-start and the daemon.
  std::vector<std::string> environment;
  // The box stops by itself once the owner process ended: by default the
  // test process that starts it.
  pid_t owner = 0;
  // And, when set, after this many seconds (scaled by boxWaitScale()).
  std::optional<int> watchdogSeconds;
};

class Box {
public:
  Box() = default;
  Box(const Box &) = delete;
  Box &operator=(const Box &) = delete;
  ~Box();

  // Starts the box; false with the tool's output in startOutput() on failure.
  bool start(const BoxOptions &options = BoxOptions());
  const std::string &startOutput() const { return startText; }

  const std::string &name() const { return boxName; }
  const std::string &runDir() const { return run; }
  const std::string &root() const { return rootDir; }
  const std::string &boxNamespace() const { return boxNs; }
  const std::string &lanNamespace() const { return lanNs; }
  pid_t daemonPid() const { return pid; }

  std::string daemonStdout() const;
  std::string daemonStderr() const;
  // The daemon's exit status (128+N for signal N) once it ended.
  std::optional<int> exitStatus() const;

  // Waits until the predicate holds, re-checking whenever a file in the run
  // directory changes (and at least twice a second). False on time-out; the
  // time-out of this and every wait below is scaled by boxWaitScale().
  bool waitFor(const std::function<bool()> &predicate, int timeoutMs);
  // Waits for a match in the daemon's standard error; returns the match and
  // its groups.
  std::optional<std::vector<std::string>> waitForStderr(const std::regex &pattern, int timeoutMs);
  std::optional<int> waitForExit(int timeoutMs);
  // Waits until a TCP socket listens on port in the box's namespace: the start
  // banner comes before the services open their ports.
  bool waitForListening(int port, int timeoutMs);

  // Waits until the simulator's control channel takes connections: its
  // socket's file appears at the bind, a moment before the socket listens,
  // and a connection in between is refused. True at once for a daemon that
  // ended.
  bool waitForControl(int waitMs);
  // One command of the simulator's control channel through tools/boxctl,
  // once the channel listens (at most waitMs): its answer line without the
  // line feed, or "<no control socket>".
  std::string control(const std::vector<std::string> &words, int waitMs = 20000);

  bool signalDaemon(int sig);
  // Stops the box (tools/box-stop); the result of the tool. Idempotent.
  CommandResult stop();
  bool running() const { return started && !stopped; }

  // The last lines of both logs, for a failure message.
  std::string logTail() const;

private:
  void readState();

  bool started = false;
  bool stopped = false;
  std::string startText;
  std::string boxName, run, rootDir, boxNs, lanNs;
  pid_t pid = -1;
  int inotifyFd = -1;
};

// Headless Chromium with the profile "chromium-<name>" in the box's run
// directory, quiet (no first-run, update or sync traffic); the caller adds
// its options and the URL.
std::vector<std::string> headlessChromium(const Box &box, const std::string &name);

// What headless Chromium in the box's "lan" namespace built of a URL: the DOM
// it dumps. The browser's profile is the box's "chromium-<name>"; with
// VYM_KEEP_SCREENSHOTS set, a picture of the page goes there as <name>.png.
std::string browseInLan(const Box &box, const std::string &url, const std::string &name, int width = 1024,
                        int height = 900, int timeoutSeconds = 180);

// Runs steps of tools/browse (the JSON of its "steps" list, without the
// brackets) in one headless Chromium in the box's "lan" namespace, with the
// profile "chromium-<name>" in the run directory: "" when every step ran,
// else what the tool printed.
std::string browseStepsInLan(const Box &box, const std::string &name, int width, const std::string &steps);
