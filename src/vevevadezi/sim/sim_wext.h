// The simulated Wireless Extensions: a scripted driver record for "wlan0"
// (the box has no radio). Without a record every request fails as on an
// interface without Wireless Extensions. A fixture's "/sim/wext" gives the
// record, one "key value" line each: name, essid, ap (aa:bb:cc:dd:ee:ff),
// rate (bit/s), mode (0..6), quality, level, noise, max_quality, max_level,
// max_noise, serial (six hex bytes "aa:bb:..").
#pragma once

#include <mutex>
#include <stdint.h>
#include <string>

#include "vevevadezi/vym/platform/wext.h"

namespace vym::sim {

struct WextRecord {
  std::string ifName = "wlan0";
  std::string name = "IEEE 802.11bg";
  std::string essid;
  uint8_t ap[6] = {};
  int32_t rate = 0;
  uint32_t mode = 2;
  uint8_t quality = 0, level = 0, noise = 0;
  uint8_t maxQuality = 100, maxLevel = 0, maxNoise = 0;
  uint8_t serial[6] = {};
};

class SimWext : public platform::WextPort {
public:
  int request(const char *ifName, unsigned long cmd, struct iwreq *req) override;
  int range(const char *ifName, struct iw_range *out) override;
  int stats(const char *ifName, struct iw_statistics *out, const struct iw_range *range,
            bool hasRange) override;

  // The record (present true) or none.
  void setRecord(const WextRecord &record);
  void clearRecord();
  // Reads a record from "key value" lines; false when a line is not understood.
  static bool parseRecord(const std::string &text, WextRecord *out);

private:
  bool answers(const char *ifName);
  std::mutex lock_;
  bool present_ = false;
  WextRecord record_;
};

SimWext &simWext();
// Installs the seam, with the record of the fixture's "/sim/wext" when there is one.
bool installSimulatedWext();

} // namespace vym::sim
