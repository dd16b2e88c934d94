// The scan results: one "BSS n" request per access point, each reply read
// into an entry. A reply holds its information elements before the flags
// and the SSID, so it is read whole (the supplicant's own reply limit).
#include <mutex>
#include <stdlib.h>

#include "vevevadezi/vym/core/net/connection.h"
#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/core/text/text_utils.h"
#include "vevevadezi/vym/netsvc/wifi.h"
#include "vevevadezi/vym/netsvc/wifi/network_block.h"

namespace vym::netsvc {

namespace {

constexpr int kReplySize = 4096;
// No scan lists more access points than this.
constexpr int kMaxEntries = 256;

std::mutex scanLock;
std::vector<ScanEntry> entries;

int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

bool hexBytes(const std::string &text, std::vector<uint8_t> *out) {
  if (text.size() % 2 != 0)
    return false;
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = hexValue(text[i]);
    int lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0)
      return false;
    out->push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return true;
}

} // namespace

void lockScanResults(bool lock) {
  if (lock)
    scanLock.lock();
  else
    scanLock.unlock();
}

const std::vector<ScanEntry> &scanResults() {
  return entries;
}

bool parseBssReply(const std::string &reply, ScanEntry *out) {
  if (reply.empty() || reply.compare(0, 3, "EOF") == 0)
    return false;
  ScanEntry e;
  size_t pos = 0;
  while (pos < reply.size()) {
    size_t end = reply.find('\n', pos);
    if (end == std::string::npos)
      end = reply.size();
    std::string line = reply.substr(pos, end - pos);
    pos = end + 1;
    size_t eq = line.find('=');
    if (eq == std::string::npos)
      continue;
    std::string key = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    if (key == "bssid") {
      e.bssid = value;
    } else if (key == "freq") {
      e.freq = value;
      e.channel = frequencyChannel(atol(value.c_str()));
    } else if (key == "capabilities") {
      e.capabilities = value;
    } else if (key == "level") {
      e.level = text::leadingInt(value.c_str());
    } else if (key == "flags") {
      e.flags = value;
    } else if (key == "ssid") {
      e.ssid = value;
    } else if (key == "ie") {
      e.hasIe = hexBytes(value, &e.ie);
      if (!e.hasIe)
        e.ie.clear();
    }
  }
  if (e.bssid.empty())
    return false;
  *out = e;
  return true;
}

void rebuildScanResults() {
  net::Connection conn(runtime::currentTask(), nullptr, -1);
  if (!conn.openUnixDatagram(nullptr) || !conn.connectUnix(controlSocketPath(true).c_str()))
    return;
  std::vector<ScanEntry> fresh;
  std::string reply(kReplySize, '\0');
  for (int n = 0; n < kMaxEntries; ++n) {
    std::string request = "BSS " + std::to_string(n);
    int len = conn.requestReply(request.data(), static_cast<int>(request.size()), reply.data(), kReplySize);
    ScanEntry e;
    if (len <= 0 || !parseBssReply(reply.substr(0, static_cast<size_t>(len)), &e))
      break;
    fresh.push_back(e);
  }
  std::lock_guard<std::mutex> guard(scanLock);
  entries.swap(fresh);
}

} // namespace vym::netsvc
