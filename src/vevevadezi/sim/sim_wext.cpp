#include "vevevadezi/sim/sim_wext.h"

#include <errno.h>
#include <fstream>
#include <sstream>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vevevadezi/vym/platform/paths.h"

namespace vym::sim {

namespace {
// The driver's private request for the card's serial number.
constexpr unsigned long kSerialRequest = 0x8BE5;

bool readMac(const std::string &text, uint8_t out[6]) {
  unsigned v[6];
  if (sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
    return false;
  for (int i = 0; i < 6; ++i)
    out[i] = static_cast<uint8_t>(v[i]);
  return true;
}
} // namespace

bool SimWext::answers(const char *ifName) {
  if (present_ && record_.ifName == ifName)
    return true;
  errno = EOPNOTSUPP;
  return false;
}

int SimWext::request(const char *ifName, unsigned long cmd, struct iwreq *req) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!answers(ifName))
    return -1;
  switch (cmd) {
  case SIOCGIWNAME:
    snprintf(req->u.name, sizeof(req->u.name), "%s", record_.name.c_str());
    return 0;
  case SIOCGIWESSID: {
    size_t n = record_.essid.size() < req->u.essid.length ? record_.essid.size() : req->u.essid.length;
    memcpy(req->u.essid.pointer, record_.essid.data(), n);
    req->u.essid.length = static_cast<uint16_t>(n);
    req->u.essid.flags = 1;
    return 0;
  }
  case SIOCGIWAP:
    memcpy(req->u.ap_addr.sa_data, record_.ap, 6);
    return 0;
  case SIOCGIWRATE:
    req->u.bitrate.value = record_.rate;
    return 0;
  case SIOCGIWMODE:
    req->u.mode = record_.mode;
    return 0;
  case kSerialRequest:
    memcpy(req->u.name, record_.serial, 6);
    return 0;
  default:
    errno = EOPNOTSUPP;
    return -1;
  }
}

int SimWext::range(const char *ifName, struct iw_range *out) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!answers(ifName))
    return -1;
  memset(out, 0, sizeof(*out));
  out->max_qual.qual = record_.maxQuality;
  out->max_qual.level = record_.maxLevel;
  out->max_qual.noise = record_.maxNoise;
  return 0;
}

int SimWext::stats(const char *ifName, struct iw_statistics *out, const struct iw_range *, bool) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!answers(ifName))
    return -1;
  memset(out, 0, sizeof(*out));
  out->qual.qual = record_.quality;
  out->qual.level = record_.level;
  out->qual.noise = record_.noise;
  out->qual.updated = IW_QUAL_ALL_UPDATED;
  return 0;
}

void SimWext::setRecord(const WextRecord &record) {
  std::lock_guard<std::mutex> guard(lock_);
  record_ = record;
  present_ = true;
}

void SimWext::clearRecord() {
  std::lock_guard<std::mutex> guard(lock_);
  present_ = false;
}

bool SimWext::parseRecord(const std::string &text, WextRecord *out) {
  WextRecord r;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty())
      continue;
    size_t space = line.find(' ');
    std::string key = line.substr(0, space);
    std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    long number = atol(value.c_str());
    auto byte = [&] { return static_cast<uint8_t>(number); };
    if (key == "name")
      r.name = value;
    else if (key == "essid")
      r.essid = value.substr(0, 32);
    else if (key == "ap" && readMac(value, r.ap)) {
    } else if (key == "serial" && readMac(value, r.serial)) {
    } else if (key == "rate")
      r.rate = static_cast<int32_t>(number);
    else if (key == "mode")
      r.mode = static_cast<uint32_t>(number);
    else if (key == "quality")
      r.quality = byte();
    else if (key == "level")
      r.level = byte();
    else if (key == "noise")
      r.noise = byte();
    else if (key == "max_quality")
      r.maxQuality = byte();
    else if (key == "max_level")
      r.maxLevel = byte();
    else if (key == "max_noise")
      r.maxNoise = byte();
    else
      return false;
  }
  *out = r;
  return true;
}

SimWext &simWext() {
  static SimWext wext;
  return wext;
}

bool installSimulatedWext() {
  platform::setWextPort(&simWext());
  std::ifstream in(platform::appPath("/sim/wext"));
  if (!in)
    return true;
  std::stringstream text;
  text << in.rdbuf();
  WextRecord record;
  if (!SimWext::parseRecord(text.str(), &record)) {
    fprintf(stderr, "sim: /sim/wext: a line is not understood\n");
    return false;
  }
  simWext().setRecord(record);
  return true;
}

} // namespace vym::sim
