#include "vevevadezi/sim/sim_firmware_partition.h"

#include <errno.h>
#include <string>

#include "vevevadezi/sim/control_channel.h"

namespace vym::sim {

namespace {

std::string partitionFailCommand(const std::string &args) {
  std::vector<std::string> words = simCommandWords(args);
  long bytes = 0;
  if (words.size() == 1 && words[0] == "off") {
    simFirmwarePartition().failAfter(-1);
    return "ok";
  }
  if (words.size() != 1 || !parseSimNumber(words[0], &bytes, 10) || bytes < 0)
    return "error: partition-fail <bytes>|off";
  simFirmwarePartition().failAfter(bytes);
  return "ok";
}

std::string partitionLogCommand(const std::string &args) {
  if (!args.empty())
    return "error: partition-log takes no arguments";
  SimFirmwarePartition &p = simFirmwarePartition();
  return "opens=" + std::to_string(p.opens()) + " written=" + std::to_string(p.written()) +
         " failed=" + std::to_string(p.failedWrites());
}

} // namespace

int SimFirmwarePartition::open() {
  int fd = platform::kernelFirmwarePartition().open();
  if (fd >= 0) {
    opens_.fetch_add(1);
    written_.store(0);
  }
  return fd;
}

ssize_t SimFirmwarePartition::write(int fd, const void *data, size_t n) {
  int64_t limit = failAfter_.load();
  int64_t done = written_.load();
  if (limit >= 0 && done + static_cast<int64_t>(n) > limit) {
    failed_.fetch_add(1);
    errno = EIO;
    return -1;
  }
  ssize_t got = platform::kernelFirmwarePartition().write(fd, data, n);
  if (got > 0)
    written_.fetch_add(got);
  return got;
}

int SimFirmwarePartition::close(int fd) {
  return platform::kernelFirmwarePartition().close(fd);
}

SimFirmwarePartition &simFirmwarePartition() {
  static SimFirmwarePartition *partition = new SimFirmwarePartition;
  return *partition;
}

bool installSimulatedFirmwarePartition() {
  platform::setFirmwarePartition(&simFirmwarePartition());
  bool ok = registerSimCommand("partition-fail", partitionFailCommand);
  return registerSimCommand("partition-log", partitionLogCommand) && ok;
}

} // namespace vym::sim
