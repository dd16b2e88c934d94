#include <gtest/gtest.h>
#include <set>

#include "support/fake_settings.h"
#include "vevevadezi/vym/core/config/product_ids.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/product_table.h"

using namespace vym::config;

namespace {

// The products whose rows differ from the defaults, and one of each kind of
// difference, so that a row moved or lost in the table shows.
TEST(ProductTable, RowsOfTheProducts) {
  struct Case {
    uint32_t id;
    uint32_t features;
    bool perPortLeds, activityLed, twoEthernet, ownPages;
    int rows, threshold;
    PortWiring wiring;
  } cases[] = {
      {326, 0, false, false, false, false, 5, 1, PortWiring::InternalHub},
      {337, 0xb000, true, false, false, false, 5, 1, PortWiring::InternalHub},
      {346, 0, false, false, false, false, 6, 2, PortWiring::TwoPortHub},
      {347, 0x2b000, true, false, false, false, 12, 0, PortWiring::ThreeBuses},
      {353, 0x3eb000, true, true, true, false, 40, 2, PortWiring::TwoHubsOfFive},
      {356, 0x2b000, true, false, false, false, 16, 2, PortWiring::SixPortsAndHub},
      {357, 0, false, false, false, false, 6, 2, PortWiring::TwoPortHub},
      {365, 0x6ab000, true, true, false, true, 10, 0, PortWiring::DisplayBoard},
      {367, 0x2b000, true, false, false, false, 12, 0, PortWiring::ThreePortsTwoBuses},
      {362, kFeatureMail, false, false, false, false, 5, 1, PortWiring::InternalHub},
  };
  for (const Case &c : cases) {
    ProductTraits t = productTraits(c.id);
    EXPECT_EQ(t.id, c.id);
    EXPECT_EQ(t.features, c.features) << c.id;
    EXPECT_EQ(t.perPortLeds, c.perPortLeds) << c.id;
    EXPECT_EQ(t.activityLed, c.activityLed) << c.id;
    EXPECT_EQ(t.twoEthernet, c.twoEthernet) << c.id;
    EXPECT_EQ(t.ownPages, c.ownPages) << c.id;
    EXPECT_EQ(t.usbTableRows, c.rows) << c.id;
    EXPECT_EQ(t.hubLevelThreshold, c.threshold) << c.id;
    EXPECT_EQ(t.wiring, c.wiring) << c.id;
  }
}

// Each behaviour of a single product belongs to that product alone.
TEST(ProductTable, BehavioursOfOneProductEach) {
  for (uint32_t id = 300; id < 400; ++id) {
    ProductTraits t = productTraits(id);
    EXPECT_EQ(t.probesPhy, id == 330) << id;
    EXPECT_EQ(t.cardReaderRow, id == 337) << id;
    EXPECT_EQ(t.twoEthernet, id == 353) << id;
    EXPECT_EQ(t.wifiOnly, id == 357) << id;
  }
}

TEST(ProductTable, AProductNotNamedHasTheDefaults) {
  ProductTraits t = productTraits(999);
  EXPECT_EQ(t.id, 999u);
  EXPECT_EQ(t.features, 0u);
  EXPECT_FALSE(t.perPortLeds || t.activityLed || t.twoEthernet || t.ownPages || t.hidesWifiParam ||
               t.wifiOnly || t.probesPhy || t.cardReaderRow);
  EXPECT_EQ(t.portCount.min, 0u);
  EXPECT_EQ(t.portCount.max, 0u);
  EXPECT_EQ(t.wiring, PortWiring::InternalHub);
}

// The display board is the one board with the display, the kept exit code and
// the beeper on bit 31; every other board has none of them.
TEST(ProductTable, TraitsOfTheBoards) {
  for (uint32_t project : {0u, 209u, 248u, 253u, 277u, 278u, 279u, 340u}) {
    BoardTraits b = boardTraits(project);
    bool display = project == 278;
    EXPECT_EQ(b.project, project);
    EXPECT_EQ(b.displayBoard, display) << project;
    EXPECT_EQ(b.keepsExitCode, display) << project;
    EXPECT_EQ(b.beeperBit, display ? 31 : 0) << project;
  }
  ProductInfo saved = productInfo();
  productInfo().gpio_hw_project = 278;
  EXPECT_TRUE(boardTraits().displayBoard) << "the running box's board";
  productInfo().gpio_hw_project = 279;
  EXPECT_FALSE(boardTraits().displayBoard);
  productInfo() = saved;
}

// The feature question: every asked bit in the running product's
// sw_features; nothing before the parameters exist.
TEST(ProductTable, TheProductHasAFeatureWhenEveryBitIsSet) {
  EXPECT_FALSE(productHas(kFeatureMail)) << "no settings source";
  EXPECT_EQ(productFeatures(), 0u);
  FakeSettings settings{{"sw_features", std::to_string(kFeatureMail | kFeatureRelay)}};
  struct Case {
    uint32_t asked;
    bool has;
  } cases[] = {
      {kFeatureMail, true},
      {kFeatureRelay, true},
      {kFeatureMail | kFeatureRelay, true},
      {kFeatureSdCard, false},
      {kFeatureMail | kFeatureSdCard, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(productHas(c.asked), c.has) << std::hex << c.asked;
  EXPECT_EQ(productFeatures(), kFeatureMail | kFeatureRelay);
}

} // namespace
