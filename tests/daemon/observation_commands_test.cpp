// What the simulated box's observation commands answer about the table: one
// line whatever bytes a device sends, the rows that are not free, gone rows
// with their tick, and parameters as the store shows them; what the parameter
// setter takes and refuses.
#include "support/usb_table_fixture.h"
#include "vevevadezi/vym/daemon/observation_commands.h"

using namespace vym::daemon;
using namespace vym::params;
using namespace vym::platform;
using namespace vym::runtime;
using namespace vym::sim;
using namespace vym::usbsrv;

namespace {

// Printable bytes pass through except the blank, '|' and '%'. Every other byte, NUL and 0x7f
// included, becomes % followed by two uppercase hex digits. The length is passed, so an embedded
// NUL does not end the text.
TEST(SimEscapeText, KeepsPrintableBytesAndEncodesTheRest) {
  struct Case {
    std::string in;
    const char *out;
  };
  const Case cases[] = {
      {"LB-0001", "LB-0001"},
      {"a b", "a%20b"},
      {"x|y", "x%7Cy"},
      {"50%", "50%25"},
      {std::string("\x01\x7f\xe9\n", 4), "%01%7F%E9%0A"},
      {std::string("nul\0in", 6), "nul%00in"},
      {"", ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(simEscapeText(c.in.data(), c.in.size()), c.out) << c.out;
}

TEST_F(UsbTableTest, UsbTableAnswerListsRowsThatAreNotFreeOnOneLine) {
  // An empty table lists only its size and the current tick.
  EXPECT_EQ(simUsbTableText(), "rows=40 tick=" + std::to_string(tickCount()));

  // A serial with a blank, a separator, a percent sign and a Latin-1 byte.
  ASSERT_EQ(sim->plug(makeSimLoopbackDevice("S N|1%\xe9"), 1, "1.2"), 2);
  ASSERT_EQ(sim->plug(makeSimIsoDevice("ISO7"), 1, "2.3"), 3);
  ASSERT_EQ(rescanUsbDevices(), 2);
  std::string answer = simUsbTableText();
  EXPECT_EQ(answer.find('\n'), std::string::npos);
  // Rows are joined by " | ". Numeric fields are printed raw while text fields are escaped, so the
  // serial's blank, bar, percent sign and 0xe9 appear as %20, %7C, %25 and %E9.
  EXPECT_EQ(
      answer,
      "rows=40 tick=" + std::to_string(tickCount()) +
          " | row=0 state=present bus=1 dev=2 devpath=1.2 port=2 speed=3 idVendor=fff0 idProduct=0001"
          " manufacturer=Vym%20Simulated%20Devices product=Bulk%20Loopback%20Device serial=S%20N%7C1%25%E9"
          " | row=1 state=present bus=1 dev=3 devpath=2.3 port=8 speed=2 idVendor=fff0 idProduct=0003"
          " manufacturer=Vym%20Simulated%20Devices product=Isochronous%20Device serial=ISO7");
  // The serial parameter keeps the raw bytes; row 0 answers under usb_sern_1.
  EXPECT_EQ(simParamText("usb_sern_1"), "usb_sern_1=S N|1%\xe9");

  ASSERT_TRUE(sim->unplug(1, "1.2"));
  // Time moves on before the rescan, so the goneTick checked below is the tick at which the rescan
  // found the device gone.
  advance(7);
  rescanUsbDevices();
  answer = simUsbTableText();
  EXPECT_NE(answer.find(" | row=0 state=gone bus=1 dev=2 devpath=1.2 port=2 speed=3 idVendor=fff0 "
                        "idProduct=0001 goneTick=" +
                        std::to_string(tickCount()) + " manufacturer="),
            std::string::npos)
      << answer;
  EXPECT_EQ(simParamText("usb_sern_1"), "usb_sern_1=-");
  // After the retention period the gone row is freed and drops out of the answer.
  advance(kUsbGoneRetentionTicks);
  rescanUsbDevices();
  EXPECT_EQ(simUsbTableText().find("row=0"), std::string::npos) << "a free row is not listed";
}

TEST_F(UsbTableTest, ParamAnswerShowsTheStoredTextOrAnError) {
  // An unset owner shows "-", an empty text shows nothing after '=', and an unknown name gives an
  // error line.
  EXPECT_EQ(simParamText("usb_owner_3"), "usb_owner_3=-");
  EXPECT_EQ(simParamText("usb_vendid_3"), "usb_vendid_3=") << "an empty text still answers";
  EXPECT_EQ(simParamText("kiv_hid"), "kiv_hid=on");
  EXPECT_EQ(simParamText("no_such_param"), "error: no parameter no_such_param");
}

TEST_F(UsbTableTest, ParamSetTakesOnlyValuesTheParameterAccepts) {
  const struct {
    const char *args;
    const char *answer;
  } cases[] = {
      {"", "error: usage: param-set <name> <value>"},
      {"kiv_hid", "error: usage: param-set <name> <value>"},
      {"kiv_hid ", "error: usage: param-set <name> <value>"},
      {"no_such_param on", "error: no parameter no_such_param"},
      {"kiv_hid maybe", "error: kiv_hid refuses the value"},
      {"kiv_hid off", "ok 0x0"}, // the fixture's table has no commit handler
  };
  // The name ends at the first blank. A missing name or value is a usage error, and for a known
  // name the value is checked before it is stored.
  for (const auto &c : cases)
    EXPECT_EQ(simParamSetCommand(c.args), c.answer) << "param-set " << c.args;
  EXPECT_EQ(simParamText("kiv_hid"), "kiv_hid=off");
  EXPECT_EQ(simParamSetCommand("sys_name two words"), "ok 0x0");
  EXPECT_EQ(simParamText("sys_name"), "sys_name=two words") << "the value is the rest of the line";
}

} // namespace
