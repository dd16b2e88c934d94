#include "vevevadezi/vym/core/config/product_table.h"

#include "vevevadezi/vym/core/config/product_ids.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/settings_source.h"

namespace vym::config {

namespace {

// The feature sets the rows share.
constexpr uint32_t kHubFeatures = kFeatureMail | kFeatureAccessControl | kFeaturePortPower;
constexpr uint32_t kVlanHubFeatures = kHubFeatures | kFeatureVlans;

ProductTraits row(uint32_t id, uint32_t features) {
  ProductTraits t;
  t.id = id;
  t.features = features;
  return t;
}

ProductTraits withPortCount(ProductTraits t, uint32_t min, uint32_t max, const char *tag) {
  t.portCount = PortCountFix{min, max, tag};
  return t;
}

ProductTraits withUsbTable(ProductTraits t, int rows, int threshold, PortWiring wiring) {
  t.usbTableRows = rows;
  t.hubLevelThreshold = threshold;
  t.wiring = wiring;
  return t;
}

ProductTraits withLeds(ProductTraits t, bool perPort, bool activity) {
  t.perPortLeds = perPort;
  t.activityLed = activity;
  return t;
}

ProductTraits hidingWifi(ProductTraits t) {
  t.hidesWifiParam = true;
  return t;
}

const ProductTraits kProducts[] = {
    withPortCount(row(326, 0), 4, 0, "LARK"),
    row(328, kFeatureMail),
    [] {
      ProductTraits t = hidingWifi(row(kProductPhyProbe, 0));
      t.probesPhy = true;
      return t;
    }(),
    withLeds(withPortCount(row(332, kVlanHubFeatures), 8, 0, "WREN"), true, false),
    row(336, kFeatureMail | kFeatureBeeper),
    [] {
      ProductTraits t = withLeds(row(kProductCardReader, kHubFeatures), true, false);
      t.cardReaderRow = true;
      return t;
    }(),
    withLeds(row(339, kVlanHubFeatures), true, false),
    row(340, kFeatureMail),
    row(341, kFeatureMail),
    row(342, kFeatureMail),
    withLeds(withPortCount(row(345, kHubFeatures | kFeatureCompression), 0, 1, "KITE"), true, false),
    withUsbTable(row(346, 0), 6, 2, PortWiring::TwoPortHub),
    withLeds(withUsbTable(row(347, kVlanHubFeatures), 12, 0, PortWiring::ThreeBuses), true, false),
    row(348, kFeatureMail),
    row(349, kFeatureMail | kFeatureBeeper),
    [] {
      ProductTraits t =
          withLeds(withUsbTable(row(kProductTwoPhy, kVlanHubFeatures | kFeatureDisplay | kFeaturePowerLink |
                                                        kFeatureBeeper | kFeatureSdCard),
                                40, 2, PortWiring::TwoHubsOfFive),
                   true, true);
      t.twoEthernet = true;
      return t;
    }(),
    row(354, kFeatureMail),
    withLeds(withUsbTable(row(356, kVlanHubFeatures), 16, 2, PortWiring::SixPortsAndHub), true, false),
    [] {
      ProductTraits t = hidingWifi(withUsbTable(row(kProductWifiOnly, 0), 6, 2, PortWiring::TwoPortHub));
      t.wifiOnly = true;
      return t;
    }(),
    row(362, kFeatureMail),
    row(363, kFeatureMail),
    [] {
      ProductTraits t = withLeds(
          withUsbTable(row(365, kVlanHubFeatures | kFeaturePowerLink | kFeatureSdCard | kFeatureRelay), 10, 0,
                       PortWiring::DisplayBoard),
          true, true);
      t.ownPages = true;
      return t;
    }(),
    withLeds(withUsbTable(row(366, kVlanHubFeatures), 12, 0, PortWiring::ThreePortsTwoBuses), true, false),
    withLeds(withUsbTable(row(367, kVlanHubFeatures), 12, 0, PortWiring::ThreePortsTwoBuses), true, false),
};

// The boards that differ from the defaults.
const BoardTraits kBoards[] = {
    [] {
      BoardTraits b;
      b.project = 278;
      b.displayBoard = true;
      b.keepsExitCode = true;
      b.beeperBit = 31;
      return b;
    }(),
};

} // namespace

ProductTraits productTraits(uint32_t productId) {
  for (const ProductTraits &t : kProducts)
    if (t.id == productId)
      return t;
  ProductTraits t;
  t.id = productId;
  return t;
}

BoardTraits boardTraits(uint32_t gpioHwProject) {
  for (const BoardTraits &b : kBoards)
    if (b.project == gpioHwProject)
      return b;
  BoardTraits b;
  b.project = gpioHwProject;
  return b;
}

BoardTraits boardTraits() {
  return boardTraits(productInfo().gpio_hw_project);
}

uint32_t productFeatures() {
  return static_cast<uint32_t>(settings().intValue("sw_features"));
}

bool productHas(uint32_t features) {
  return (productFeatures() & features) == features;
}

} // namespace vym::config
