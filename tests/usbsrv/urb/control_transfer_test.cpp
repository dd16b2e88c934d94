// Control transfers: descriptors served by the server, the non-owner's
// vendor request, wLength held to the buffers, and SET_CONFIGURATION.
#include "urb_test_support.h"

using namespace vym::sim;
using namespace vym::usbsrv;

namespace {

// `value` is wValue, with the descriptor type in the high byte and its index in the low byte. `in`
// is both the IN buffer length and wLength. The reply must be `length` bytes long and start with
// `payloadStart`, and `asksDevice` says whether the device sees a control request.
struct GetDescriptorCase {
  const char *name;
  bool owner;
  uint16_t value, index;
  uint32_t in;
  uint32_t status, error;
  std::vector<uint8_t> payloadStart;
  size_t length;
  bool asksDevice;
};

class DescriptorTest : public UrbTest, public ::testing::WithParamInterface<GetDescriptorCase> {};

TEST_P(DescriptorTest, GetDescriptorIsAnsweredLocally) {
  const GetDescriptorCase &c = GetParam();
  KivTestClient *owner = connectDevice(makeSimLoopbackDevice("D"));
  ASSERT_NE(owner, nullptr);
  KivTestClient *k = c.owner ? owner : connectClient();
  ASSERT_NE(k, nullptr);
  // The device's request count from before is compared afterwards to tell a local answer from a
  // forwarded one.
  int before = sim->controlRequests(1, "1.2");
  ASSERT_TRUE(
      submit(k, 70, 0x80, kControl, c.in, setup(0x80, 6, c.value, c.index, static_cast<uint16_t>(c.in))));
  KivTestClient::Reply r = k->reply();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.code, 0x1008u);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.error, c.error);
  EXPECT_EQ(r.length, c.length);
  // This guard keeps the prefix comparison from reading past a short payload.
  ASSERT_GE(r.payload.size(), c.payloadStart.size());
  EXPECT_EQ(std::vector<uint8_t>(r.payload.begin(), r.payload.begin() + c.payloadStart.size()),
            c.payloadStart);
  EXPECT_EQ(sim->controlRequests(1, "1.2") > before, c.asksDevice);
}

// Device64 asks for 64 bytes and gets the 18-byte device descriptor, while DeviceByNonOwner gets
// its first 8 bytes. NoSuchConfiguration gets 5/12 and string index 0xEF gets 5/3, neither
// reaching the device. A failing string is asked of the device but answered with a 2-byte empty
// descriptor, while string 2 comes back as 42 cached bytes to a non-owner.
INSTANTIATE_TEST_SUITE_P(
    Descriptors, DescriptorTest,
    ::testing::Values(
        GetDescriptorCase{"Device64", true, 0x0100, 0, 64, 0, 0, {18, 1, 0, 2}, 18, false},
        GetDescriptorCase{"DeviceByNonOwner", false, 0x0100, 0, 8, 0, 0, {18, 1}, 8, false},
        GetDescriptorCase{"DeviceWithNoRoom", true, 0x0100, 0, 0, 0, 0, {}, 0, false},
        GetDescriptorCase{"SecondConfiguration", true, 0x0201, 0, 9, 0, 0, {9, 2}, 9, false},
        GetDescriptorCase{"NoSuchConfiguration", true, 0x0205, 0, 9, 5, 12, {}, 0, false},
        GetDescriptorCase{"StringAbove0xED", true, 0x03EF, 0x0409, 255, 5, 3, {}, 0, false},
        GetDescriptorCase{"FailingString", true, 0x0309, 0x0409, 255, 0, 0, {2, 3}, 2, true},
        GetDescriptorCase{"FailingStringByNonOwner", false, 0x0309, 0x0409, 255, 0, 0, {2, 3}, 2, true},
        GetDescriptorCase{"CachedString", false, 0x0302, 0x0409, 255, 0, 0, {42, 3, 'B', 0}, 42, false}),
    caseName<GetDescriptorCase>());

TEST_F(UrbTest, ANonOwnerMaySendVendorRequestOne) {
  KivTestClient *owner = connectDevice(makeSimLoopbackDevice("N"));
  ASSERT_NE(owner, nullptr);
  // The owner writes four bytes with vendor OUT request 1 (bmRequestType 0x40).
  ASSERT_TRUE(submit(owner, 71, 0x00, kControl, 0, setup(0x40, 1, 0, 0, 4, {9, 8, 7, 6})));
  ASSERT_EQ(owner->reply().status, 0u);
  KivTestClient *other = connectClient();
  // The non-owner's vendor IN request 1 asks for up to 16 bytes and gets back the 4 the owner
  // wrote.
  ASSERT_TRUE(submit(other, 72, 0x80, kControl, 16, setup(0xC0, 1, 0, 0, 16)));
  KivTestClient::Reply r = other->reply();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.payload, (std::vector<uint8_t>{9, 8, 7, 6}));
  // Anything else stays the owner's.
  ASSERT_TRUE(submit(other, 73, 0x00, kControl, 0, setup(0x40, 1, 0, 0, 1, {1})));
  r = other->reply();
  EXPECT_EQ(r.status, 5u);
  EXPECT_EQ(r.error, 12u);
}

// `wLength` is set against `in`, the IN buffer, or against `out`, the data after the setup packet.
// `shortSetup` cuts the body short.
struct LengthCase {
  const char *name;
  uint8_t type;
  uint16_t wLength;
  uint32_t in;
  std::vector<uint8_t> out; // after the setup packet
  bool shortSetup;
};

class ControlLengthTest : public UrbTest, public ::testing::WithParamInterface<LengthCase> {};

// wLength above the buffers the client gave, or no whole setup packet: 3/71,
// nothing goes to the device, and the session goes on.
TEST_P(ControlLengthTest, RequestsBeyondTheirBuffersAreRefused) {
  const LengthCase &c = GetParam();
  KivTestClient *k = connectDevice(makeSimLoopbackDevice("W"));
  ASSERT_NE(k, nullptr);
  int before = sim->controlRequests(1, "1.2");
  std::vector<uint8_t> body = setup(c.type, 1, 0, 0, c.wLength, c.out);
  // Five bytes leave less than the 8-byte setup packet.
  if (c.shortSetup)
    body.resize(5);
  // Bit 7 of bmRequestType picks endpoint 0x80 or 0x00.
  ASSERT_TRUE(submit(k, 74, c.type & 0x80, kControl, c.in, body));
  KivTestClient::Reply r = k->reply();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, 3u);
  EXPECT_EQ(r.error, 71u);
  EXPECT_EQ(sim->controlRequests(1, "1.2"), before);
  // The session still answers after the refusal.
  EXPECT_TRUE(hello(k, 6));
}

// wLength 4096 is checked against an 8-byte IN buffer, and wLength 64 against only 3 OUT bytes.
INSTANTIATE_TEST_SUITE_P(Lengths, ControlLengthTest,
                         ::testing::Values(LengthCase{"InLongerThanInLength", 0xC0, 4096, 8, {}, false},
                                           LengthCase{"OutLongerThanItsData", 0x40, 64, 0, {1, 2, 3}, false},
                                           LengthCase{"SetupCutShort", 0x40, 0, 0, {}, true}),
                         caseName<LengthCase>());

// Body of command 21: row, port, the configuration value, then a zero byte.
std::vector<uint8_t> setConfigurationBody(int row, int port, int configuration) {
  return {static_cast<uint8_t>(row), static_cast<uint8_t>(port), static_cast<uint8_t>(configuration), 0};
}

TEST_F(UrbTest, SetConfigurationToTheCurrentOneSendsNothing) {
  KivTestClient *k = connectDevice(makeSimLoopbackDevice("S"));
  ASSERT_NE(k, nullptr);
  // Connecting counts at least one configuration request, so `requests` is the baseline for the
  // repeat.
  KivTestClient::Reply r = k->call(21, 80, setConfigurationBody(row, port, 2));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.code, 0x1015u);
  EXPECT_EQ(r.status, 0u);
  int requests = sim->configurationRequests(1, "1.2");
  EXPECT_GE(requests, 1);
  // Asking again for configuration 2 must leave the device's configuration request count
  // unchanged.
  r = k->call(21, 81, setConfigurationBody(row, port, 2));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(sim->configurationRequests(1, "1.2"), requests);
}

TEST_F(UrbTest, AnUnknownConfigurationFailsAndMarksTheDeviceForReset) {
  KivTestClient *k = connectDevice(makeSimLoopbackDevice("S"));
  ASSERT_NE(k, nullptr);
  // Configuration 9 does not exist, so the call gets 3/22 and the row is left marked for reset.
  KivTestClient::Reply r = k->call(21, 82, setConfigurationBody(row, port, 9));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, 3u);
  EXPECT_EQ(r.error, 22u);
  int resets = sim->resets(1, "1.2");
  // The next reset sweep of a client task resets it.
  advance(200);
  ASSERT_TRUE(waitUntil([&] { return sim->resets(1, "1.2") > resets; }));
  // After the sweep the row's transfers are refused with 3/19, the same answer the refused
  // transfer with 30 gets.
  ASSERT_TRUE(submit(k, 83, 0x81, 3, 10));
  r = k->reply();
  EXPECT_EQ(r.status, 3u);
  EXPECT_EQ(r.error, 19u);
}

} // namespace

namespace {

struct AnswerCase {
  const char *name;
  bool owner;
  bool nodeClosed; // after the reset sweep, before the owner connects again
  uint8_t type, request;
  uint16_t value, index;
  uint32_t in;
  uint32_t status, error;
};

class ControlAnswerTest : public UrbTest, public ::testing::WithParamInterface<AnswerCase> {};

// Who may send which request, and what the owner hears while its node is
// closed.
TEST_P(ControlAnswerTest, RequestsAreAnsweredByWhoAsks) {
  const AnswerCase &c = GetParam();
  KivTestClient *owner = connectDevice(makeSimLoopbackDevice("Q"));
  ASSERT_NE(owner, nullptr);
  // Setting resetPending and running one sweep closes the row's node; the test waits until `fd` is
  // negative before going on.
  if (c.nodeClosed) {
    usbDeviceTable().rows[row].resetPending = 1;
    advance(usbServerTiming().resetSweepTicks.load() + 1);
    ASSERT_TRUE(waitUntil([&] { return usbDeviceTable().rows[row].fd.load() < 0; }));
  }
  KivTestClient *k = c.owner ? owner : connectClient();
  int before = sim->controlRequests(1, "1.2");
  ASSERT_TRUE(submit(k, 90, c.type & 0x80, kControl, c.in,
                     setup(c.type, c.request, c.value, c.index, static_cast<uint16_t>(c.in))));
  KivTestClient::Reply r = k->reply();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.code, 0x1008u);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.error, c.error);
  // A refused request must not reach the device.
  if (c.status != 0) {
    EXPECT_EQ(sim->controlRequests(1, "1.2"), before);
  }
}

// With the node closed, a descriptor request of type 0x0F and a vendor request both get 5/71. A
// non-owner's SET_INTERFACE (request 11) or CLEAR_FEATURE on endpoint 0x81 (request 1) gets 5/12.
// Interface 7 is missing and gets 5/53, while the owner's own requests succeed.
INSTANTIATE_TEST_SUITE_P(
    Answers, ControlAnswerTest,
    ::testing::Values(AnswerCase{"OtherDescriptorNodeClosed", true, true, 0x80, 6, 0x0F00, 0, 5, 5, 71},
                      AnswerCase{"VendorRequestNodeClosed", true, true, 0x40, 1, 0, 0, 0, 5, 71},
                      AnswerCase{"SetInterfaceByNonOwner", false, false, 0x01, 11, 0, 0, 0, 5, 12},
                      AnswerCase{"ClearHaltByNonOwner", false, false, 0x02, 1, 0, 0x81, 0, 5, 12},
                      AnswerCase{"SetInterfaceOfAMissingInterface", true, false, 0x01, 11, 0, 7, 0, 5, 53},
                      AnswerCase{"SetInterface", true, false, 0x01, 11, 0, 0, 0, 0, 0},
                      AnswerCase{"ClearHalt", true, false, 0x02, 1, 0, 0x81, 0, 0, 0}),
    caseName<AnswerCase>());

} // namespace
