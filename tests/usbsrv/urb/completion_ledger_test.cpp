// Every transfer ends exactly once: whatever takes a device's transfers away
// (a configuration, a release, an abort, a discard, the reset sweep, another
// client, the device going), each submitted transfer gets one final
// completion, no more, and its memory goes.
#include <map>

#include "urb_test_support.h"

using namespace vym::sim;
using namespace vym::usbsrv;

namespace {

constexpr uint32_t kFinal = 0x1008;

enum class Taker { Owner, Other, Unplug, Sweep };

struct LedgerCase {
  const char *name;
  Taker who;
  uint32_t command; // 0: the simulator or the sweep acts
  std::vector<uint8_t> (*body)(int row, int port);
  bool lost; // the owner hears server message 17
};

std::vector<uint8_t> rowPort(int row, int port) {
  return {static_cast<uint8_t>(row), static_cast<uint8_t>(port)};
}
std::vector<uint8_t> configOne(int row, int port) {
  return {static_cast<uint8_t>(row), static_cast<uint8_t>(port), 1, 0};
}
std::vector<uint8_t> configMissing(int row, int port) {
  return {static_cast<uint8_t>(row), static_cast<uint8_t>(port), 9, 0};
}
std::vector<uint8_t> abortIn(int row, int port) {
  return {static_cast<uint8_t>(row), static_cast<uint8_t>(port), 0x81};
}
std::vector<uint8_t> connect(int row, int port) {
  std::vector<uint8_t> b = {static_cast<uint8_t>(row), static_cast<uint8_t>(port)};
  b.resize(34, 0);
  return b;
}

class CompletionLedgerTest : public UrbTest, public ::testing::WithParamInterface<LedgerCase> {};

// A busy bulk IN in the kernel (the device has nothing to send) and one that
// waits behind it and was never submitted.
constexpr uint32_t kTags[] = {200, 201};

TEST_P(CompletionLedgerTest, EveryTransferEndsOnce) {
  const LedgerCase &c = GetParam();
  int32_t population = purbPopulation.load();
  KivTestClient *owner = connectDevice(makeSimLoopbackDevice("L"));
  ASSERT_NE(owner, nullptr);
  ASSERT_TRUE(submit(owner, kTags[0], 0x81, kBulk, 150000));
  ASSERT_TRUE(submit(owner, kTags[1], 0x81, kBulk, 100));
  ASSERT_TRUE(owner->quietFor(30));
  ASSERT_EQ(sim->liveUrbs(), 1);

  KivTestClient *actor = c.who == Taker::Other ? connectClient() : owner;
  if (c.who == Taker::Unplug) {
    ASSERT_TRUE(sim->unplug(1, "1.2"));
  } else if (c.who == Taker::Sweep) {
    // As a failed configuration leaves it: the next sweep resets the device.
    usbDeviceTable().rows[row].resetPending = 1;
    advance(usbServerTiming().resetSweepTicks.load() + 1);
  } else if (c.command == 9) {
    for (uint32_t tag : kTags)
      ASSERT_TRUE(
          actor->send(9, 300 + tag, {0, 0, static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag)}));
  } else {
    ASSERT_TRUE(actor->send(c.command, 300, c.body(row, port)));
  }

  // Everything the owner receives until each transfer has ended, then a
  // pause in which a second completion would show.
  std::map<uint32_t, int> finals;
  int lost = 0;
  auto ended = [&] { return finals.count(kTags[0]) != 0 && finals.count(kTags[1]) != 0; };
  while (!ended() || !owner->quietFor(150)) {
    KivTestClient::Reply r = owner->next();
    ASSERT_TRUE(r.ok) << "transfers still open: " << !ended();
    if (r.message)
      lost += r.code == 17 ? 1 : 0;
    else if (r.code == kFinal && (r.tag == kTags[0] || r.tag == kTags[1]))
      finals[r.tag]++;
  }
  for (uint32_t tag : kTags)
    EXPECT_EQ(finals[tag], 1) << "tag " << tag;
  EXPECT_EQ(lost, c.lost ? 1 : 0);
  EXPECT_TRUE(waitUntil([&] { return sim->liveUrbs() == 0; }));
  EXPECT_TRUE(waitUntil([&] { return purbPopulation.load() == population; }));
}

const LedgerCase kLedgerCases[] = {
    {"SetConfiguration", Taker::Owner, 21, configOne, false},
    {"SetConfigurationByAnother", Taker::Other, 21, configOne, false},
    {"FailedSetConfigurationAndResetSweep", Taker::Owner, 21, configMissing, false},
    {"Release", Taker::Owner, 6, rowPort, false},
    {"ReleaseByAnother", Taker::Other, 6, rowPort, false},
    {"Abort", Taker::Owner, 11, abortIn, false},
    {"AbortByAnother", Taker::Other, 11, abortIn, false},
    {"Discard", Taker::Owner, 9, nullptr, false},
    {"TakeOver", Taker::Other, 25, connect, true},
    {"ResetSweep", Taker::Sweep, 0, nullptr, false},
    {"Unplug", Taker::Unplug, 0, nullptr, true},
};

INSTANTIATE_TEST_SUITE_P(Takers, CompletionLedgerTest, ::testing::ValuesIn(kLedgerCases),
                         caseName<LedgerCase>());

} // namespace
