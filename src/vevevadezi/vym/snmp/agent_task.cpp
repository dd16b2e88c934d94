// The agent task "NET-SNMPD": the library's start-up, its receive loop with the
// task's message pipe in the same select, and its shutdown.

#ifdef VYM_HAVE_NETSNMP
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "vevevadezi/vym/core/net/stream_connection.h"
#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/platform/paths.h"
#include "vevevadezi/vym/snmp/agent_inbound.h"
#include "vevevadezi/vym/snmp/agent_lock.h"
#include "vevevadezi/vym/snmp/agent_log.h"
#include "vevevadezi/vym/snmp/agent_mibs.h"
#include "vevevadezi/vym/snmp/snmp_agent.h"

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/library/large_fd_set.h>
#include <net-snmp/agent/mib_modules.h>
// clang-format on

namespace vym::snmp {

std::mutex &snmpLibLock() {
  static std::mutex lock;
  return lock;
}
bool snmpLibAlive = false;

namespace {

// The standard modules of the library the agent runs, after its own.
char kModules[] =
    "system_mib,sysORTable,snmp_mib,at,ip,icmp,tcp,udp,tcpTable,udpTable,var_route,ifTable,ifXTable,"
    "interface,vacm_vars,vacm_context,snmpEngine,snmpMPDStats,usmStats,usmUser";

// The device tick clock is the agent's uptime; the library advances it from
// here on, so it is set again at every pass and before every trap.
void syncUptime() {
  netsnmp_set_agent_uptime(static_cast<u_long>(runtime::uptimeTicks() & 0xffffffff));
}

void setDefaults(const std::string &conf, const std::string &persistDir) {
  netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_MASTER, 0);
  netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_TIMEOUT, -1);
  netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_RETRIES, -1);
  netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_CACHE_TIMEOUT, 5);
  netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_DONT_LOG_TCPWRAPPERS_CONNECTS, 1);
  snmp_log_syslogname("snmpd");
  netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_APPTYPE, "snmpd");
  netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_OPTIONALCONFIG, conf.c_str());
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
  // The library's saved state (engine boots, users) stays in the daemon's own
  // directory, never in that of an installed agent.
  netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR, persistDir.c_str());
}

// The descriptors of a select set below count.
std::vector<int> fdsOf(netsnmp_large_fd_set *set, int count) {
  std::vector<int> fds;
  for (int fd = 0; fd < count; ++fd)
    if (NETSNMP_LARGE_FD_ISSET(fd, set))
      fds.push_back(fd);
  return fds;
}

// True for an IPv4 or IPv6 socket (the library also watches others, e.g. its
// netlink socket for the interface table).
bool isInetSocket(int fd) {
  int domain = 0;
  socklen_t len = sizeof domain;
  return getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 &&
         (domain == AF_INET || domain == AF_INET6);
}

// Binds the library's network sockets to the management interface; false
// when one could not be bound.
bool bindToInterface(const std::vector<int> &fds, int pipeFd) {
  bool ok = true;
  for (int fd : fds) {
    if (fd == pipeFd || !isInetSocket(fd))
      continue;
    int rc = net::force2face(fd);
    printf("SNMP force2face(%d) rc:%d\n", fd, rc);
    ok = ok && rc == 0;
  }
  return ok;
}

std::vector<int> libraryFds() {
  netsnmp_large_fd_set set;
  netsnmp_large_fd_set_init(&set, FD_SETSIZE);
  int count = 0, block = 1;
  struct timeval tv = {0, 0};
  snmp_select_info2(&count, &set, &tv, &block);
  std::vector<int> fds = fdsOf(&set, count);
  netsnmp_large_fd_set_cleanup(&set);
  return fds;
}

// Start-up with the lock held; false when the agent cannot serve.
bool startLibrary(const std::string &conf) {
  std::string persistDir = platform::appPath("/var/net-snmp");
  mkdir(persistDir.c_str(), 0700);
  setDefaults(conf, persistDir);
  routeLibraryLog();
  init_agent("snmpd");
  syncUptime();
  if (!registerOwnMibs())
    fprintf(stderr, "SNMP: own objects not registered\n");
  add_to_init_list(kModules);
  init_mib_modules();
  init_snmp("snmpd");
  watchDecryptedPdus();
  if (init_master_agent() != 0) {
    snmp_log(LOG_ERR, "SNMP: no agent transport could be opened\n");
    return false;
  }
  if (!bindToInterface(libraryFds(), -1)) {
    snmp_log(LOG_ERR, "SNMP: the agent's sockets cannot be bound to the interface\n");
    return false;
  }
  snmp_log(LOG_INFO, "NET-SNMP version %s\n", netsnmp_get_version());
  netsnmp_addrcache_initialise();
  snmpLibAlive = true;
  return true;
}

class SnmpAgentTask : public runtime::Task {
public:
  SnmpAgentTask() : Task("NET-SNMPD") {}
  void run() override;
  uint32_t handleMessage(runtime::TaskMessage *m) override {
    if ((m->code & runtime::MsgConfigChanged) != 0 && !writeSnmpdConf(nullptr))
      perror("SNMP: /var/snmpd.conf");
    return m->code;
  }

private:
  void loop();
  bool readMessage(int pipeFd, const std::vector<int> &agentFds, bool *reconfigure);
  bool runOnce(int pipeFd, bool *reconfigure);

  netsnmp_large_fd_set readSet_, writeSet_, exceptSet_;
};

void SnmpAgentTask::run() {
  std::string conf = platform::appPath(kSnmpdConfPath);
  bool started;
  {
    std::lock_guard<std::mutex> guard(snmpLibLock());
    started = startLibrary(conf);
  }
  if (started)
    loop();
  {
    std::lock_guard<std::mutex> guard(snmpLibLock());
    snmpLibAlive = false;
    snmp_shutdown("snmpd");
  }
  exitThread();
}

void SnmpAgentTask::loop() {
  netsnmp_large_fd_set_init(&readSet_, FD_SETSIZE);
  netsnmp_large_fd_set_init(&writeSet_, FD_SETSIZE);
  netsnmp_large_fd_set_init(&exceptSet_, FD_SETSIZE);
  int pipeFd = messageFd();
  bool reconfigure = false;
  while (runOnce(pipeFd, &reconfigure)) {
  }
  snmp_log(LOG_INFO, "Received TERM or STOP signal...  shutting down...\n");
  netsnmp_large_fd_set_cleanup(&readSet_);
  netsnmp_large_fd_set_cleanup(&writeSet_);
  netsnmp_large_fd_set_cleanup(&exceptSet_);
}

// Reads exactly one message; false when the agent is to stop (MsgStop, or
// the pipe broke). A changed configuration rewrites the file at once and
// re-binds the sockets; the library reads the file at the next pass.
bool SnmpAgentTask::readMessage(int pipeFd, const std::vector<int> &agentFds, bool *reconfigure) {
  runtime::TaskMessage m{};
  size_t got = 0;
  while (got < sizeof m) {
    ssize_t n = read(pipeFd, reinterpret_cast<char *>(&m) + got, sizeof m - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    got += static_cast<size_t>(n);
  }
  if ((m.code & runtime::MsgStop) != 0)
    return false;
  if ((m.code & runtime::MsgConfigChanged) != 0) {
    runtime::TaskMessage code{0, runtime::MsgConfigChanged, 0, 0};
    handleMessage(&code);
    bindToInterface(agentFds, pipeFd);
    *reconfigure = true;
  }
  return true;
}

// One pass of the receive loop; false when the loop ends.
bool SnmpAgentTask::runOnce(int pipeFd, bool *reconfigure) {
  std::unique_lock<std::mutex> lock(snmpLibLock());
  if (*reconfigure) {
    *reconfigure = false;
    snmp_log(LOG_INFO, "Reconfiguring daemon\n");
    netsnmp_logging_restart();
    snmp_log(LOG_INFO, "NET-SNMP version %s restarted\n", netsnmp_get_version());
    update_config();
    // The trap sessions are made anew from the file: bind them as well.
    bindToInterface(libraryFds(), pipeFd);
  }
  for (int i = 0; i < NUM_EXTERNAL_SIGS; ++i) {
    if (external_signal_scheduled[i] != 0 && external_signal_handler[i] != nullptr) {
      external_signal_scheduled[i]--;
      external_signal_handler[i](i);
    }
  }
  syncUptime();
  int count = 0, block = 0;
  struct timeval tv = {INT_MAX, 0};
  NETSNMP_LARGE_FD_ZERO(&readSet_);
  NETSNMP_LARGE_FD_ZERO(&writeSet_);
  NETSNMP_LARGE_FD_ZERO(&exceptSet_);
  snmp_select_info2(&count, &readSet_, &tv, &block);
  netsnmp_external_event_info2(&count, &readSet_, &writeSet_, &exceptSet_);
  std::vector<int> agentFds = fdsOf(&readSet_, count);
  NETSNMP_LARGE_FD_SET(pipeFd, &readSet_);
  if (count < pipeFd + 1)
    count = pipeFd + 1;
  lock.unlock();

  int ready =
      select(count, readSet_.lfs_setptr, writeSet_.lfs_setptr, exceptSet_.lfs_setptr, block ? nullptr : &tv);
  int err = errno;
  bool message = ready > 0 && NETSNMP_LARGE_FD_ISSET(pipeFd, &readSet_);
  if (message) {
    NETSNMP_LARGE_FD_CLR(pipeFd, &readSet_);
    --ready;
    if (!readMessage(pipeFd, agentFds, reconfigure))
      return false;
  }

  lock.lock();
  if (ready > 0) {
    netsnmp_dispatch_external_events2(&ready, &readSet_, &writeSet_, &exceptSet_);
    if (ready > 0)
      readEachDescriptor(&readSet_, count);
  } else if (ready == 0 && !message) {
    snmp_timeout();
  } else if (ready < 0) {
    if (err == EINTR)
      return true;
    errno = err;
    snmp_log_perror("select");
    return false;
  }
  run_alarms();
  netsnmp_check_outstanding_agent_requests();
  return true;
}

} // namespace

void prepareSnmpEnvironment() {
  setenv("MIBS", "", 1);
}

bool startSnmpAgent() {
  runtime::Task *task = new SnmpAgentTask();
  // The loop reads whole messages with plain blocking reads.
  int fd = task->messageFd();
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0)
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (task->start(runtime::Task::kLargeStack) < 0) {
    delete task;
    return false;
  }
  return true;
}

bool snmpAgentRunning() {
  std::lock_guard<std::mutex> guard(snmpLibLock());
  return snmpLibAlive;
}

} // namespace vym::snmp

#endif // VYM_HAVE_NETSNMP
