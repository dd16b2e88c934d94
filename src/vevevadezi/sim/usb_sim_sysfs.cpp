// The sysfs files of plugged simulated devices, written below the box root in
// the kernel's formats.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "vevevadezi/sim/sim_mounter.h"
#include "vevevadezi/sim/usbfs_sim.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::sim {

namespace {

const char *const kDevicesDir = "/sys/bus/usb/devices";
constexpr int kUsbDeviceMajor = 189;

// Creates the missing directories of a path below the box root; the root and
// what lies above it are never touched.
void makeDirsBelowRoot(const std::string &path) {
  for (size_t i = platform::fileSystemRoot().size() + 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/')
      mkdir(path.substr(0, i).c_str(), 0755);
}

void writeAttribute(const std::string &dir, const char *name, const std::string &value) {
  std::string path = dir + "/" + name;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return;
  std::string line = value + "\n";
  ssize_t n = write(fd, line.data(), line.size());
  (void)n;
  close(fd);
}

std::string format(const char *fmt, int value) {
  char buf[32];
  snprintf(buf, sizeof buf, fmt, value);
  return buf;
}

std::string devicesDir() {
  return platform::appPath(kDevicesDir);
}

void writeRootHub(int bus) {
  std::string dir = devicesDir() + "/usb" + std::to_string(bus);
  struct stat st;
  if (stat(dir.c_str(), &st) == 0)
    return;
  makeDirsBelowRoot(dir);
  writeAttribute(dir, "busnum", std::to_string(bus));
  writeAttribute(dir, "devnum", "1");
  writeAttribute(dir, "devpath", "0");
  writeAttribute(dir, "bDeviceClass", "09");
  writeAttribute(dir, "bDeviceSubClass", "00");
  writeAttribute(dir, "idVendor", "1d6b");
  writeAttribute(dir, "idProduct", "0002");
  writeAttribute(dir, "speed", "480");
  writeAttribute(dir, "version", " 2.00");
  writeAttribute(dir, "dev", format("189:%d", (bus - 1) * 128));
}

} // namespace

void writeSimSysfsBase() {
  makeDirsBelowRoot(devicesDir());
}

void writeSimSysfsDevice(const SimUsbModel &m, int bus, const std::string &devpath, int devnum) {
  writeRootHub(bus);
  // The device directory is written under a name the scan's pattern skips and
  // renamed into place, so that a scan running meanwhile sees the device with
  // all its attributes or not at all, as with the kernel's tree.
  std::string name = std::to_string(bus) + "-" + devpath;
  std::string target = devicesDir() + "/" + name;
  std::string dir = devicesDir() + "/.new-" + name;
  removeTree(dir);
  makeDirsBelowRoot(dir);
  writeAttribute(dir, "busnum", std::to_string(bus));
  writeAttribute(dir, "devnum", std::to_string(devnum));
  writeAttribute(dir, "devpath", devpath);
  writeAttribute(dir, "speed", m.sysfs.speed);
  writeAttribute(dir, "version", m.sysfs.version);
  writeAttribute(dir, "bDeviceClass", format("%02x", m.deviceClass()));
  writeAttribute(dir, "bDeviceSubClass", format("%02x", m.deviceSubClass()));
  writeAttribute(dir, "idVendor", format("%04x", m.vendorId()));
  writeAttribute(dir, "idProduct", format("%04x", m.productId()));
  writeAttribute(dir, "bcdDevice", format("%04x", m.bcdDevice()));
  writeAttribute(dir, "bMaxPower", format("%dmA", m.sysfs.maxPowerMa));
  writeAttribute(dir, "bNumConfigurations",
                 std::to_string(m.descriptors.size() >= 18 ? m.descriptors[17] : 0));
  writeAttribute(dir, "dev", format("%d:", kUsbDeviceMajor) + std::to_string((bus - 1) * 128 + devnum - 1));
  // The kernel shows the strings it could read at enumeration.
  const char *names[] = {"manufacturer", "product", "serial"};
  for (int i = 0; i < 3; ++i) {
    int index = m.stringIndex(i);
    if (index != 0 && m.strings.count(index) && !m.stallingStrings.count(index))
      writeAttribute(dir, names[i], m.stringText(index));
  }
  // The interface directories are in place before the device appears, so a
  // scan that finds the device finds its interfaces too.
  for (size_t i = 0; i < m.sysfs.interfaceClasses.size(); ++i) {
    std::string itf = target + ":1." + std::to_string(i);
    makeDirsBelowRoot(itf);
    writeAttribute(itf, "bInterfaceNumber", format("%02x", static_cast<int>(i)));
    writeAttribute(itf, "bInterfaceClass", format("%02x", m.sysfs.interfaceClasses[i]));
  }
  removeTree(target);
  if (rename(dir.c_str(), target.c_str()) != 0)
    removeTree(dir);
}

void removeSimSysfsDevice(int bus, const std::string &devpath) {
  std::string name = std::to_string(bus) + "-" + devpath;
  std::string dir = devicesDir();
  // The device directory leaves at once (renamed out of the scan's pattern),
  // then its interface directories "<name>:<c>.<i>".
  std::string gone = dir + "/.gone-" + name;
  if (rename((dir + "/" + name).c_str(), gone.c_str()) == 0)
    removeTree(gone);
  DIR *d = opendir(dir.c_str());
  if (d == nullptr)
    return;
  std::vector<std::string> doomed;
  while (struct dirent *e = readdir(d)) {
    std::string entry = e->d_name;
    if (entry == name || entry.compare(0, name.size() + 1, name + ":") == 0)
      doomed.push_back(dir + "/" + entry);
  }
  closedir(d);
  for (const std::string &path : doomed)
    removeTree(path);
}

} // namespace vym::sim
