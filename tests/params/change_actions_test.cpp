#include <future>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "params_fixture.h"
#include "support/recording_display.h"
#include "support/temp_root.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/files/slot_state.h"
#include "vevevadezi/vym/params/change_actions.h"
#include "vevevadezi/vym/params/change_effects.h"
#include "vevevadezi/vym/params/product_features.h"

using namespace vym::config;
using namespace vym::files;
using namespace vym::params;
using namespace vym::platform;

namespace {

using Log = std::vector<std::string>;

class ChangeActionsTest : public ParamsTest {
protected:
  void SetUp() override {
    ParamsTest::SetUp();
    setChangeEffects(&effects);
    saved = productInfo();
  }
  void TearDown() override {
    setChangeEffects(nullptr);
    productInfo() = saved;
    ParamsTest::TearDown();
  }

  // The product's identity and features on the test's table.
  void product(uint32_t id, uint32_t ports) {
    ProductInfo p{};
    p.product_id = id;
    p.usb_ports_phy = ports;
    productInfo() = p;
    setRuntimeEnv(*table, productInfo());
    resetModified(*table); // start-up's own marks
    effects.clearLog();
  }

  // Sets the values and takes the batch.
  int batch(const std::vector<std::pair<const char *, const char *>> &values) {
    for (const auto &v : values)
      EXPECT_GE(param(v.first).set(v.second), 0) << v.first;
    return resetModified(*table);
  }

  RecordingChangeEffects effects;
  ProductInfo saved;
};

TEST_F(ChangeActionsTest, BatchesReportWhatTheirChangesNeed) {
  EXPECT_EQ(batch({{"ntp_server", "ntp.example"}, {"security", "2"}}), 0x83);
  EXPECT_EQ(batch({{"wifi", "off"}}), 0x85);
  EXPECT_TRUE(paramAs<StringParam>(&param("usb_owner_3"))->store("someone", -1));
  EXPECT_EQ(resetModified(*table), 0x80);
  EXPECT_EQ(resetModified(*table), 0);
  // A value set back to what it was before the batch changes nothing.
  EXPECT_EQ(batch({{"bonjour", "off"}, {"bonjour", "on"}}), 0);
}

TEST_F(ChangeActionsTest, PortPowerFollowsKivPoffWithinThePortCount) {
  product(353, 8);
  EXPECT_EQ(batch({{"kiv_poff_2", "on"}}) & 0x81, 0x81);
  EXPECT_EQ(effects.log(), Log{"setOutput(1,0)"});
  batch({{"kiv_poff_2", "off"}, {"kiv_poff_8", "on"}, {"kiv_poff_8", "off"}});
  EXPECT_EQ(effects.log(), (Log{"setOutput(1,0)", "setOutput(1,1)"}));
  // A one-port product switches nothing for port 2, also when the parameter
  // was not hidden.
  productInfo().usb_ports_phy = 1;
  effects.clearLog();
  paramAs<IntParam>(&param("kiv_poff_2"))->setValue(1);
  resetModified(*table);
  EXPECT_EQ(effects.log(), Log{});
}

// The first and the last port of a product switch, each in a batch of its own
// (a port switched on and off in one batch changes nothing).
struct PortPowerCase {
  const char *label;
  uint32_t product;
  uint32_t ports; // before the product's fixed count applies
  const char *param;
  Log switched; // by switching the parameter on, then off
};

void PrintTo(const PortPowerCase &c, std::ostream *os) {
  *os << c.label;
}

class PortPowerTest : public ChangeActionsTest, public ::testing::WithParamInterface<PortPowerCase> {};

TEST_P(PortPowerTest, SwitchesThePortOfTheParameter) {
  const PortPowerCase &c = GetParam();
  product(c.product, c.ports);
  batch({{c.param, "on"}});
  batch({{c.param, "off"}});
  EXPECT_EQ(effects.log(), c.switched);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, PortPowerTest,
    ::testing::Values(
        PortPowerCase{"FirstOfEight", 353, 8, "kiv_poff_1", {"setOutput(0,0)", "setOutput(0,1)"}},
        PortPowerCase{"LastOfEight", 353, 8, "kiv_poff_8", {"setOutput(7,0)", "setOutput(7,1)"}},
        PortPowerCase{"OnlyPortOfOne", 345, 4, "kiv_poff_1", {"setOutput(0,0)", "setOutput(0,1)"}}),
    [](const ::testing::TestParamInfo<PortPowerCase> &info) { return std::string(info.param.label); });

TEST_F(ChangeActionsTest, RelayFollowsItsMode) {
  product(365, 10);
  IntParam &events = *paramAs<IntParam>(&param("relay_eves"));
  batch({{"relay_on", "on"}});
  EXPECT_EQ(effects.relay(), 1);
  events.setValue(5);
  EXPECT_EQ(resetModified(*table), 0x80) << "relay_eves is volatile and switches nothing";
  EXPECT_EQ(effects.log(), Log{"setRelay(1)"});
  // fix -> eve: the relay goes off and the event count is cleared.
  batch({{"relay_ctrl", "eve"}});
  EXPECT_EQ(effects.relay(), 0);
  EXPECT_EQ(events.value(), 0);
  effects.clearLog();
  batch({{"relay_on", "off"}, {"relay_stat_net", "netoff"}});
  EXPECT_EQ(effects.log(), Log{}) << "relay_on and relay_stat_* do nothing in mode eve";
  events.setValue(2);
  batch({{"relay_eve_net", "neton"}});
  EXPECT_EQ(effects.log(), Log{"setRelay(0)"});
  EXPECT_EQ(events.value(), 0) << "the events that closed the relay are forgotten with it";
  // Back to fix with relay_on on: the relay goes on.
  batch({{"relay_on", "on"}});
  batch({{"relay_ctrl", "fix"}});
  EXPECT_EQ(effects.relay(), 1);
}

// What the daemon writes for itself (a start-up choice, a read-back, a device
// row, a status figure, an address's origin) leaves nothing for a batch, in
// every class; a change the user made before stays a change.
TEST_F(ChangeActionsTest, UnmarkedWritesLeaveNoChangeForTheNextBatch) {
  struct Record {
    const char *name;
    const char *value;
  } records[] = {{"wifi_onair", "on"},
                 {"wifi_level", "70"},
                 {"wifi_serial", "00:00:5e:00:53:99"},
                 {"usb_owner_3", "someone"},
                 {"ip_setby", "pfile"},
                 {"ip_bootp_addr", "192.0.2.7"},
                 {"ipv6_gate", "2001:db8::1"},
                 {"hw_filter_1", "00:00:5e:00:53:01"}};
  for (const Record &r : records) {
    SCOPED_TRACE(r.name);
    Param &p = param(r.name);
    std::string before = p.fileText();
    EXPECT_EQ(p.storeUnmarked(r.value), 1);
    EXPECT_NE(p.fileText(), before);
    EXPECT_EQ(p.fileText(), r.value);
    EXPECT_FALSE(p.isModified());
  }
  EXPECT_EQ(resetModified(*table), 0);

  param("sys_name").set("typed");
  EXPECT_EQ(param("sys_name").storeUnmarked("recorded"), 1);
  EXPECT_EQ(resetModified(*table), 0x83) << "the user's change is still one";
  EXPECT_EQ(param("sys_name").fileText(), "recorded");
}

// The events that closed the relay are cleared with a change of the status
// rules, and that clearing is no change for the next batch.
TEST_F(ChangeActionsTest, ClearedRelayEventsLeaveNoChangeForTheNextBatch) {
  product(365, 10);
  batch({{"relay_ctrl", "stat"}});
  param("relay_eves").storeUnmarked("5");
  batch({{"relay_stat_net", "netoff"}});
  EXPECT_EQ(param("relay_eves").fileText(), "0");
  EXPECT_EQ(resetModified(*table), 0);
}

TEST_F(ChangeActionsTest, DisplayCodes) {
  product(353, 8);
  RecordingDisplay front;
  batch({{"disp_def", "A7"}});
  EXPECT_EQ(front.log(), Log{"show(A7,0x0)"});

  struct SlotCase {
    int state;
    Log shown;
  } const slots[] = {
      {SlotUnusable, {"show(E2,0x24)"}},
      {SlotReadOnly, {"show(E3,0x24)"}},
      {SlotNoCard, {"show(E4,0x24)"}},
      {SlotReady, {}},
  };
  for (const SlotCase &c : slots) {
    effects.slot = c.state;
    batch({{"disp_sdc", "off"}});
    front.clearLog();
    batch({{"disp_sdc", "on"}});
    EXPECT_EQ(front.log(), c.shown) << "slot state " << c.state;
  }
  front.clearLog();
  batch({{"disp_sdc", "off"}});
  EXPECT_EQ(front.log(), (Log{"show(E2,0x8)", "show(E3,0x8)", "show(E4,0x8)"}));

  front.clearLog();
  batch({{"disp_pwr", "off"}});
  batch({{"disp_pwr", "on"}}); // all inputs fine: nothing
  front.supplies = 0x3;
  batch({{"disp_pwr", "off"}});
  batch({{"disp_pwr", "on"}});
  EXPECT_EQ(front.log(), (Log{"show(E1,0x8)", "show(E1,0x8)", "show(E1,0x27)"}));

  // disp_lnk: no interface object, the same word, a different word.
  front.clearLog();
  batch({{"disp_lnk", "off"}});
  batch({{"disp_lnk", "on"}});
  effects.hasInterface = true;
  batch({{"disp_lnk", "off"}});
  batch({{"disp_lnk", "on"}});
  effects.linkWord = 0x01;
  batch({{"disp_lnk", "off"}});
  batch({{"disp_lnk", "on"}});
  EXPECT_EQ(front.log(), (Log{"show(E5,0x8)", "show(E5,0x8)", "show(E5,0x8)", "show(E5,0x24)"}));

  // Without a display nothing is shown.
  front.hasDisplay = false;
  front.clearLog();
  batch({{"disp_def", "B8"}});
  EXPECT_EQ(front.log(), Log{});
}

TEST_F(ChangeActionsTest, CommitSavesOnlyWhatNeedsSaving) {
  TempRoot root;
  root.makeDir("/etc");
  table->setCommitHandler(commitChanges);
  paramAs<IntParam>(&param("sw_features"))->setValue(0x1000);
  EXPECT_EQ(table->commit(), 0x80);
  EXPECT_EQ(root.read(ParamTable::kFile), "<missing>");
  param("sys_name").set("committed");
  EXPECT_EQ(table->commit(), 0x83);
  EXPECT_NE(root.read(ParamTable::kFile).find(" sys_name = committed\n"), std::string::npos);
}

// A batch held by one task keeps another task's commit from taking its marks.
TEST_F(ChangeActionsTest, ABatchKeepsItsMarksFromOtherTasks) {
  std::promise<void> setDone, otherStarted;
  std::promise<int> otherResult;
  int mine = -1;
  std::thread writer([&] {
    ParamBatch hold;
    param("ntp_server").set("first.example");
    setDone.set_value();
    otherStarted.get_future().wait();
    // The other task's commit waits for this batch, whatever the timing.
    param("security").set("3");
    mine = resetModified(*table);
  });
  setDone.get_future().wait();
  std::thread other([&] {
    otherStarted.set_value();
    otherResult.set_value(resetModified(*table));
  });
  writer.join();
  other.join();
  EXPECT_EQ(mine, 0x83);
  EXPECT_EQ(otherResult.get_future().get(), 0);
}

} // namespace
