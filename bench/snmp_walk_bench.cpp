// SNMP walk figures: one snmpbulkwalk of the enterprise subtree against the
// daemon in a simulated box, and the same walk against net-snmp's own snmpd
// serving as many objects (fixed values, one registration each) from the
// box's namespace, both over the box's veth from "lan". Each figure includes
// starting the walk tool. Needs root; prints figures, never fails a build.
//
//   build/bench/snmp_walk_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string kName = "snmpbench-" + std::to_string(getpid());
const std::string kTools = std::string(VYM_SOURCE_DIR) + "/tools/";
const char *const kEnterprise = ".1.3.6.1.4.1.32473";

std::string run(const std::string &command) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (p == nullptr)
    return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  pclose(p);
  return out;
}

struct Setup {
  bool ok = false;
  size_t objects = 0;
  pid_t snmpd = -1;
  std::string dir;

  Setup() {
    // An empty MIBS stops the net-snmp tools from loading any MIB modules.
    setenv("MIBS", "", 1);
    dir = "/tmp/" + kName;
    // The tools' persistent files go under this run's own directory, which the destructor removes.
    setenv("SNMP_PERSISTENT_DIR", (dir + "/tools").c_str(), 1);
    run("mkdir -p " + dir + "/tools " + dir + "/snmpd");
    if (system((kTools + "box-start --name " + kName + " --no-forward --watchdog 600 --build-dir " +
                VYM_BUILD_DIR + " plain >" + dir + "/box-start.log 2>&1")
                   .c_str()) != 0)
      return;
    // Wait for the agent, then learn what it serves.
    std::string walk;
    // The agent gets up to 60 tries, 250 ms apart (about 15 s). Success is judged only by the walk
    // printing something.
    for (int i = 0; i < 60 && walk.empty(); ++i) {
      walk = run(walkCommand("161") + " 2>/dev/null");
      if (walk.empty())
        usleep(250000);
    }
    // If the walk stayed empty, writeSnmpdConf counts no objects and returns false, so ok stays
    // false and every benchmark is skipped.
    ok = writeSnmpdConf(walk) && startSnmpd();
  }
  ~Setup() {
    if (snmpd > 0) {
      kill(snmpd, SIGTERM);
      waitpid(snmpd, nullptr, 0);
    }
    run(kTools + "box-stop " + kName + " >/dev/null 2>&1");
    run("rm -rf " + dir);
  }

  static std::string walkCommand(const char *port) {
    return "ip netns exec " + kName +
           "-lan snmpbulkwalk -v2c -c gobrin -On -Oq -t 2 -r 0 192.0.2.10:" + port + " " + kEnterprise;
  }

  // One fixed-value object per object the daemon served, same type.
  bool writeSnmpdConf(const std::string &walk) {
    FILE *f = fopen((dir + "/snmpd.conf").c_str(), "w");
    if (f == nullptr)
      return false;
    fprintf(f, "agentaddress udp:192.0.2.10:1161\nrocommunity gobrin\n");
    size_t pos = 0;
    // Each "-On -Oq" line is "OID value". For example, ".1.2.3 -7" becomes "override .1.2.3
    // integer -7" and ".1.2.3 up" becomes "override .1.2.3 octet_str "text"". Lines that do not
    // start with '.' or have no blank are skipped.
    while (pos < walk.size()) {
      size_t end = walk.find('\n', pos);
      std::string line = walk.substr(pos, end - pos);
      // On the last line find returns npos, so substr takes the rest of the text and pos jumps to
      // the end, which ends the loop.
      pos = end == std::string::npos ? walk.size() : end + 1;
      size_t blank = line.find(' ');
      if (line.empty() || line[0] != '.' || blank == std::string::npos)
        continue;
      std::string value = line.substr(blank + 1);
      // Only digits and minus signs make a number. An empty value is written as a string.
      bool number = !value.empty() && value.find_first_not_of("-0123456789") == std::string::npos;
      fprintf(f, "override %s %s %s\n", line.substr(0, blank).c_str(), number ? "integer" : "octet_str",
              number ? value.c_str() : "\"text\"");
      ++objects;
    }
    fclose(f);
    return objects > 0;
  }

  bool startSnmpd() {
    snmpd = fork();
    if (snmpd == 0) {
      std::string netns = kName + "-box", conf = dir + "/snmpd.conf", pid = dir + "/snmpd/pid";
      // ip netns exec replaces itself with snmpd, and "-f" keeps snmpd in the foreground. So the
      // pid held in snmpd stays the process the destructor signals and waits for.
      freopen("/dev/null", "w", stdout);
      execlp("ip", "ip", "netns", "exec", netns.c_str(), "/usr/sbin/snmpd", "-f", "-Lf", "/dev/null", "-C",
             "-c", conf.c_str(), "-p", pid.c_str(), "-I", "override,snmp_mib,vacm_vars,system_mib", nullptr);
      // This is reached only when execlp fails. _exit keeps the child from running exit handlers
      // and static destructors copied from the parent.
      _exit(127);
    }
    // snmpd gets up to 40 tries, 250 ms apart (about 10 s), to answer a walk on port 1161.
    for (int i = 0; i < 40; ++i) {
      if (!run(walkCommand("1161") + " 2>/dev/null").empty())
        return true;
      usleep(250000);
    }
    return false;
  }
};

// A function-local static, so the box starts once, on the first benchmark that needs it, and is
// stopped at program exit.
Setup &setup() {
  static Setup s;
  return s;
}

void walk(benchmark::State &state, const char *port) {
  if (!setup().ok) {
    state.SkipWithError("the box or snmpd did not start (root and the snmp packages needed)");
    return;
  }
  std::string command = Setup::walkCommand(port) + " | wc -l";
  size_t lines = 0;
  for (auto _ : state)
    lines = static_cast<size_t>(atol(run(command).c_str()));
  // Setting objects beside served shows whether a walk returned every object that was mirrored
  // into snmpd.conf.
  state.counters["objects"] = static_cast<double>(lines);
  state.counters["served"] = static_cast<double>(setup().objects);
}

void BM_BulkWalkDaemon(benchmark::State &state) {
  walk(state, "161");
}
// Real time is used because the work happens in child processes, which this process's CPU time
// would not include.
BENCHMARK(BM_BulkWalkDaemon)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BulkWalkSnmpd(benchmark::State &state) {
  walk(state, "1161");
}
BENCHMARK(BM_BulkWalkSnmpd)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
