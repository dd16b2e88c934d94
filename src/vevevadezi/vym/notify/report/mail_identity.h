// What the device says about itself in the box at the top of every mail and
// in mail subjects, gathered once per mail.
#pragma once

#include <stdint.h>
#include <string>
#include <time.h>

namespace vym::notify {

struct MailIdentity {
  uint32_t productId = 0;
  std::string productName;
  std::string familyName; // the product name without trailing digits and '-'
  std::string defaultName;
  std::string sysName, sysDescr, sysContact;
  uint32_t serial[4] = {}; // board project, year, month, number
  std::string mac;
  std::string ipv4;
  std::string zoneLabel; // the UTC-offset label of `ntp_tzone`
  bool hasLocalTime = false;
  struct tm local = {};
  uint32_t swVersion = 0, swRelease = 0, swSubrelease = 0;
  uint32_t firmwareVersion = 0;
  int64_t uptimeTicks = 0;
  int life = 0;
  int warmStarts = 0;
  // The TAN, or "****" in mails to anyone but the configured recipients.
  std::string tan;
};

// The product family name of a product name.
std::string productFamilyName(const std::string &productName);

// The device's identity now; showTan false writes "****" for the TAN.
MailIdentity currentMailIdentity(bool showTan);

} // namespace vym::notify
