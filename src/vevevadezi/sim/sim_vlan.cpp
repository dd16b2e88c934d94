#include "vevevadezi/sim/sim_vlan.h"

#include <errno.h>
#include <fstream>
#include <net/if.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "vevevadezi/vym/core/net/net_interface.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::sim {

namespace {
// Runs the ip tool with these arguments; true when it succeeded.
bool runIp(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  std::string tool = "ip";
  argv.push_back(&tool[0]);
  std::vector<std::string> copies(args);
  for (std::string &a : copies)
    argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "ip", nullptr, nullptr, argv.data(), environ) != 0)
    return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
} // namespace

std::string SimVlan::boxLanNamespace() {
  std::ifstream marker(platform::appPath("/sim/box"));
  std::string name;
  if (!std::getline(marker, name) || name.empty())
    return std::string();
  std::string ns = name + "-lan";
  if (access(("/run/netns/" + ns).c_str(), F_OK) != 0)
    return std::string();
  return ns;
}

void SimVlan::setPeerNamespace(const std::string &ns) {
  std::lock_guard<std::mutex> guard(lock_);
  peerNamespace_ = ns;
}

std::string SimVlan::peerNamespace() const {
  std::lock_guard<std::mutex> guard(lock_);
  return peerNamespace_;
}

int SimVlan::add(int, const char *ifname, unsigned vlanId) {
  if (ifname == nullptr || vlanId > 4096) {
    errno = EINVAL;
    return -1;
  }
  std::string device = std::string(ifname) + "." + std::to_string(vlanId);
  if (device.size() >= IFNAMSIZ) {
    errno = EINVAL;
    return -1;
  }
  if (if_nametoindex(device.c_str()) != 0) {
    errno = EEXIST;
    return -1;
  }
  std::string ns = peerNamespace();
  bool made;
  if (!ns.empty())
    made = runIp(
        {"link", "add", device, "type", "veth", "peer", "name", "v" + std::to_string(vlanId), "netns", ns});
  else
    made = runIp({"link", "add", "link", ifname, "name", device, "type", "macvlan", "mode", "bridge"});
  if (!made) {
    errno = EIO;
    return -1;
  }
  return 0;
}

int SimVlan::remove(int, const char *dev) {
  if (dev == nullptr || if_nametoindex(dev) == 0) {
    errno = ENODEV;
    return -1;
  }
  // Deleting one end of a veth pair deletes both.
  if (!runIp({"link", "del", dev})) {
    errno = EIO;
    return -1;
  }
  return 0;
}

} // namespace vym::sim
