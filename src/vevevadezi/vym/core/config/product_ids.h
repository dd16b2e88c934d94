// Product ids, compat_id bits and sw_features bits: the one place that names
// them (what else differs between products is in product_table.h). Product ids and compat_id come from the
// product identity file (product_info.h); sw_features is the parameter the product table sets.
#pragma once

#include <stdint.h>

// Products whose start-up, supervision or link differs.
namespace vym::config {

constexpr uint32_t kProductPhyProbe = 330;   // the PHY must answer before the link is tested
constexpr uint32_t kProductCardReader = 337; // the memory card shows as USB device row 1
constexpr uint32_t kProductTwoPhy = 353;     // two PHYs (0 and 4); link word 0x11 when both have link
constexpr uint32_t kProductWifiOnly = 357;   // always on Wi-Fi; always reports a link

// compat_id bits.
constexpr uint32_t kCompatWifiCapable = 0x4405A02; // any of them: a Wi-Fi product
constexpr uint32_t kCompatIPv6 = 0x80;

// sw_features bits: what the product offers. A parameter flagged with one of
// them exists only on products that have the feature.
constexpr uint32_t kFeatureMail = 0x1000; // mail and traps ("Notify")
constexpr uint32_t kFeatureAccessControl = 0x2000;
constexpr uint32_t kFeatureWlan = 0x4000;
constexpr uint32_t kFeaturePortPower = 0x8000;
constexpr uint32_t kFeatureCompression = 0x10000;
constexpr uint32_t kFeatureVlans = 0x20000;
constexpr uint32_t kFeatureDisplay = 0x40000;
constexpr uint32_t kFeaturePowerLink = 0x80000;
constexpr uint32_t kFeatureBeeper = 0x100000;
constexpr uint32_t kFeatureSdCard = 0x200000;
constexpr uint32_t kFeatureRelay = 0x400000;
constexpr uint32_t kFeatureMask = 0xfff000;

} // namespace vym::config
