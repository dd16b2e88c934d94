#include "vevevadezi/vym/maint/slot/slot_scan.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vevevadezi/vym/platform/paths.h"

namespace vym::maint {

namespace {

const char kSdCardDir[] = "/sys/block/mmcblk0/device/";
const char kScsiList[] = "/proc/scsi/scsi";
constexpr size_t kCidBytes = 32;
constexpr size_t kNameBytes = 28;
constexpr size_t kScsiLineLength = 127;
constexpr size_t kMaxText = 31;

// Up to max bytes of a file (fewer when it is shorter); "" when unreadable.
std::string readUpTo(const std::string &appliancePath, size_t max) {
  int fd = open(platform::appPath(appliancePath).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return "";
  std::string out(max, '\0');
  ssize_t n = read(fd, &out[0], max);
  close(fd);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// The printable characters of text, at most max of them.
std::string printable(const std::string &text, size_t max) {
  std::string out;
  for (char c : text)
    if (out.size() < max && static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f)
      out += c;
  return out;
}

std::string trimTrailingBlanks(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.pop_back();
  return s;
}

// "Host: scsi0 Channel: 00 Id: 00 Lun: 00 UsbId: 3 Device: sda" gives the
// kind and the device; a line without a ':' after "UsbId:" is ignored.
void parseHostLine(const std::string &line, SlotDevice &d) {
  size_t usbId = line.find("UsbId:");
  if (usbId == std::string::npos)
    return;
  size_t colon = line.find(':', usbId + 6);
  if (colon == std::string::npos)
    return;
  d.kind = line.size() > usbId + 7 ? atoi(line.c_str() + usbId + 7) : 0;
  d.device = colon + 2 < line.size() ? printable(line.substr(colon + 2, 3), 3) : "";
  d.partition = "1";
}

// "  Vendor: Generic  Model: Flash Disk       Rev: 8.07"
void parseVendorLine(const std::string &line, SlotDevice &d) {
  std::string vendor = line.size() > 10 ? line.substr(10) : "";
  d.manufacturer = printable(vendor.substr(0, vendor.find_first_of(" \t")), kMaxText);
  size_t colon = line.find(':', 10);
  d.product = colon != std::string::npos && colon + 2 < line.size()
                  ? trimTrailingBlanks(printable(line.substr(colon + 2, 16), 16))
                  : "";
  d.kind = SlotUsbStorage;
}

} // namespace

bool SlotDevice::sameDevice(const SlotDevice &other) const {
  return kind == other.kind && device == other.device && manufacturer == other.manufacturer &&
         product == other.product;
}

int detectSdCard(SlotDevice &candidate) {
  struct stat st;
  if (stat(platform::appPath(kSdCardDir).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return 0;
  std::string cid = readUpTo(std::string(kSdCardDir) + "cid", kCidBytes);
  if (cid.empty())
    return 0;
  candidate.identity = printable(cid, kCidBytes);
  std::string name = readUpTo(std::string(kSdCardDir) + "name", kNameBytes);
  if (name.empty()) {
    candidate.product.clear();
    return 0;
  }
  // The last byte read is the line feed.
  name.pop_back();
  candidate.product = "SD " + printable(name, kNameBytes);
  candidate.kind = SlotSdCard;
  candidate.device = "mmcblk0";
  candidate.partition = "p1";
  candidate.manufacturer = "mvsdio";
  return 1;
}

int parseScsiList(const std::string &text, SlotDevice *out, int count) {
  int found = 0;
  size_t pos = 0;
  SlotDevice current;
  while (pos < text.size() && found < count) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(pos, std::min(end - pos, kScsiLineLength));
    pos = end + 1;
    if (line.compare(0, 5, "Host:") == 0) {
      parseHostLine(line, current);
    } else if (line.compare(0, 9, "  Vendor:") == 0) {
      parseVendorLine(line, current);
      out[found++] = current;
      current = SlotDevice();
    }
  }
  return found;
}

int scanStorage(SlotDevice *candidates, int extra) {
  detectSdCard(candidates[0]);
  std::string text = readUpTo(kScsiList, 16384);
  struct stat st;
  if (stat(platform::appPath(kScsiList).c_str(), &st) != 0)
    return 0;
  parseScsiList(text, candidates + 1, extra);
  return 1;
}

} // namespace vym::maint
