#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "params_fixture.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/params/product_features.h"

using namespace vym::config;
using namespace vym::params;

namespace {

struct ProductCase {
  uint32_t id;
  uint32_t compat;
  uint32_t ports;
  const char *types;
  uint32_t features;
  uint32_t portsAfter;
  const char *message; // on stderr, "" for none
  std::vector<const char *> visible;
  std::vector<const char *> hidden;
};

const ProductCase kProducts[] = {
    {326,
     0x81,
     2,
     "UU",
     0,
     4,
     "setRuntimeEnv BugFix LARK force usb_port_phy -> 4\n",
     {"kiv_sec_4", "kiv_prereset_4"},
     {"kiv_sec_5", "wifi", "kiv_poff_1", "mailto_1", "syslog", "syslog_ipa", "syslog_upo"}},
    {345,
     0x81,
     4,
     "U",
     0x1b000,
     1,
     "setRuntimeEnv BugFix KITE force usb_port_phy -> 1\n",
     {"kiv_sec_1", "kiv_poff_1", "ip4vlan_on_1", "kiv_comp_1"},
     {"kiv_sec_2", "kiv_poff_2", "ip4vlan_on_2"}},
    {345, 0x4000000, 1, "U", 0x1f000, 1, "", {"wifi", "kiv_sec_1"}, {"kiv_sec_2"}},
    {353,
     0x81,
     8,
     "UUUUUUUU",
     0x3eb000,
     8,
     "",
     {"disp_lnk", "disp_sdc", "beepSDc", "autoSync", "kiv_poff_8", "ip4vlan_on_8", "mailto_1"},
     {"kiv_sec_9", "relay_on", "kiv_comp_1", "wifi"}},
    {365,
     0x81,
     10,
     "UUUUUUUUUU",
     0x6ab000,
     10,
     "",
     {"relay_on", "relay_ctrl", "autoSync", "kiv_sec_10"},
     {"disp_sdc", "disp_def", "beepLnk", "kiv_sec_11"}},
    {330, 0x4000000, 2, "UU", 0x4000, 2, "", {"btn_wps_pbc"}, {"wifi"}},
    {357, 0x4000082, 2, "UU", 0x4000, 2, "", {"btn_wps_pbc", "kiv_sec_2"}, {"wifi", "kiv_sec_3"}},
    {332,
     0x81,
     2,
     "UUUUUUUU",
     0x2b000,
     8,
     "setRuntimeEnv BugFix WREN force usb_port_phy -> 8\n",
     {"kiv_sec_8", "kiv_accctrl_8"},
     {"kiv_sec_9"}},
    {340, 0x4000082, 4, "UUUU", 0x5000, 4, "", {"wifi", "mailto_1"}, {"kiv_accctrl_1", "kiv_poff_1"}},
    {999,
     0,
     50,
     "UUUU",
     0,
     20,
     "setRuntimeEnv BugFix LIMIT force usb_port_phy -> 20\n",
     {"kiv_sec_20"},
     {"wifi", "mailto_1", "autoSync"}},
};

class ProductFeaturesTest : public ParamsTest {};

TEST_F(ProductFeaturesTest, ProductsGetTheirMaskPortsAndHiddenParameters) {
  for (const ProductCase &c : kProducts) {
    SCOPED_TRACE("product " + std::to_string(c.id));
    table = ParamTable::build();
    ProductInfo product{};
    product.product_id = c.id;
    product.compat_id = c.compat;
    product.usb_ports_phy = c.ports;
    strcpy(product.device_types, c.types);
    product.typesU = static_cast<uint32_t>(std::string(c.types).size());
    // The parameters to check, taken before any of them is hidden.
    std::vector<Param *> visible, hidden;
    for (const char *name : c.visible)
      visible.push_back(&param(name));
    for (const char *name : c.hidden)
      hidden.push_back(&param(name));
    ::testing::internal::CaptureStderr();
    setRuntimeEnv(*table, product);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(product.usb_ports_phy, c.portsAfter);
    Param *features = table->find("sw_features");
    ASSERT_NE(features, nullptr);
    EXPECT_EQ(features->fileText(), std::to_string(c.features));
    EXPECT_EQ(table->find("kivPortNumber")->fileText(), std::to_string(product.typesU));
    for (Param *p : visible)
      EXPECT_FALSE(p->isHidden()) << p->name();
    for (Param *p : hidden)
      EXPECT_TRUE(p->isHidden()) << p->name();
  }
}

TEST_F(ProductFeaturesTest, PerPortNamesAboveTheCountAreHiddenEverywhere) {
  ProductInfo product{};
  product.product_id = 353;
  product.usb_ports_phy = 3;
  setRuntimeEnv(*table, product);
  for (int i = 0; i < table->count(); ++i) {
    const Param *p = table->at(i);
    if (!p->hasAnyFlag(ParamFlags::PerPort))
      continue;
    int port = atoi(strrchr(p->name(), '_') + 1);
    bool featureMissing = (p->flags() & ParamFlags::FeatureMask & ~0x3eb000u) != 0;
    EXPECT_EQ(p->isHidden(), port > 3 || featureMissing) << p->name();
  }
}

TEST(HasFeature, WordsByPrefixAndMask) {
  struct Case {
    const char *word;
    uint32_t mask;
    int expected;
  } const cases[] = {
      {"wlan", 0, 0},
      {"wlan", 0x4000, 1},
      {"WLAN", 0x4000, 1},
      {"SYSLOG", 0xffffff, 0},
      {"", 0, 1},
      {"S", 0, 1},
      {"T", 0, 0},
      {"T", 0x1000, 1},
      {"kivssl", 0, 1},
      {"KIVSSLX", 0, 0},
      {"email", 0x1000, 1},
      {"poswitch", 0x8000, 1},
      {"ip4vlan", 0x2000, 0},
      {"ip4vlan", 0x20000, 1},
      {"ucomp", 0x10000, 1},
      {"relay", 0x400000, 1},
      {"relay", 0x3fffff, 0},
      {"nothing", 0xffffff, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(hasFeature(c.word, c.mask), c.expected) << c.word << " 0x" << std::hex << c.mask;
}

} // namespace
