// Flag words, action bits and small value types shared by every parameter class.
#pragma once

#include <stdint.h>

#include "vevevadezi/vym/core/config/product_ids.h"

// The 32-bit flag word of a parameter. Fixed at construction, except Hidden.
namespace vym::params {

struct ParamFlags {
  static constexpr uint32_t ReadOnly = 0x1;   // status kept by the device; read-only over SNMP
  static constexpr uint32_t NoSnmp = 0x2;     // not served over SNMP; left out of lists
  static constexpr uint32_t Secret = 0x4;     // shown and read over SNMP as "****"
  static constexpr uint32_t Translate = 0x10; // display texts pass through the translator
  static constexpr uint32_t Volatile = 0x20;  // run-time value: never saved, set reports no action
  static constexpr uint32_t Hashed = 0x40;    // the text is kept as a password hash
  static constexpr uint32_t FeatMail = config::kFeatureMail; // the feature bits are those of sw_features
  static constexpr uint32_t FeatAccessControl = config::kFeatureAccessControl;
  static constexpr uint32_t FeatWlan = config::kFeatureWlan;
  static constexpr uint32_t FeatPortPower = config::kFeaturePortPower;
  static constexpr uint32_t FeatCompression = config::kFeatureCompression;
  static constexpr uint32_t FeatIp4Vlan = config::kFeatureVlans;
  static constexpr uint32_t FeatDisplay = config::kFeatureDisplay;
  static constexpr uint32_t FeatPowerLink = config::kFeaturePowerLink;
  static constexpr uint32_t FeatBeeper = config::kFeatureBeeper;
  static constexpr uint32_t FeatSdCard = config::kFeatureSdCard;
  static constexpr uint32_t FeatRelay = config::kFeatureRelay;
  static constexpr uint32_t FeatureMask = config::kFeatureMask;
  static constexpr uint32_t Hidden = 0x1000000; // set at run time: treated as absent
  // Left out of the web's parameter list (and its count).
  static constexpr uint32_t WebUnlisted = ReadOnly | NoSnmp;
  static constexpr uint32_t PerPort = 0x2000000;        // key ends in the USB port number
  static constexpr uint32_t IndexedUnbound = 0x4000000; // indexed key without a count
  static constexpr uint32_t DeviceSlot = 0x8000000;     // per-device row usb_*_<n>
  static constexpr uint32_t ApplyNow = 0x10000000;      // a change takes effect at once
  static constexpr uint32_t SnmpByKey = 0x20000000;     // a list served by key text, not row number
  static constexpr uint32_t NeedsRestart = 0x40000000;  // a change restarts the services
};

// Bits returned by Param::set (and, later, by the change actions).
struct ParamAction {
  static constexpr int Save = 0x01;    // write the parameter file
  static constexpr int Restart = 0x02; // restart the services
  static constexpr int Reboot = 0x04;  // restart the device
  static constexpr int Changed = 0x80; // something changed
};

// The class of a parameter, for code that must tell them apart (SNMP types, counts).
enum class ParamClass { Int, Bool, String, List, Ip4, Ip6, Mac };

// A {min, max} pair: values for numbers, lengths in bytes for texts.
struct ParamLimits {
  int32_t min;
  int32_t max;
};

} // namespace vym::params
