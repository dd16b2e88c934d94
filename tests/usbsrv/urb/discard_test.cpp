// Discard, abort and a device that goes away: every transfer ends with
// exactly one final completion, and its memory goes only after the kernel has
// given it back.
#include <errno.h>
#include <map>

#include "urb_test_support.h"

using namespace vym::sim;
using namespace vym::usbsrv;

namespace {

// The final completions of a tag among the next replies, until quiet.
int finalCompletions(KivTestClient *k, uint32_t tag, KivTestClient::Reply *last) {
  int n = 0;
  while (!k->quietFor(100)) {
    KivTestClient::Reply r = k->reply();
    if (!r.ok)
      break;
    if (r.tag == tag && r.code == 0x1008) {
      ++n;
      *last = r;
    }
  }
  return n;
}

TEST_F(UrbTest, ADiscardedTransferEndsWithOneCompletion) {
  int32_t population = purbPopulation.load();
  KivTestClient *k = connectDevice(makeSimLoopbackDevice("D"));
  ASSERT_NE(k, nullptr);
  // The device has nothing to send: the request stays in the kernel.
  ASSERT_TRUE(submit(k, 90, 0x81, kBulk, 150000));
  ASSERT_TRUE(k->quietFor(30));
  ASSERT_TRUE(k->send(9, 91, {0, 0, 0, 90}));
  KivTestClient::Reply last;
  KivTestClient::Reply ack = k->reply();
  ASSERT_TRUE(ack.ok);
  EXPECT_EQ(ack.code, 0x1009u);
  EXPECT_EQ(ack.status, 0u);
  ASSERT_EQ(finalCompletions(k, 90, &last), 1);
  EXPECT_EQ(last.status, 3u);
  EXPECT_EQ(static_cast<int32_t>(last.error), -ENOENT);
  EXPECT_EQ(sim->liveUrbs(), 0);
  EXPECT_EQ(purbPopulation.load(), population);
}

TEST_F(UrbTest, DiscardingAWaitingRequestEndsItAndLeavesTheBusyOne) {
  KivTestClient *k = connectDevice(makeSimLoopbackDevice("D"));
  ASSERT_NE(k, nullptr);
  ASSERT_TRUE(submit(k, 92, 0x81, kBulk, 100));
  ASSERT_TRUE(submit(k, 93, 0x81, kBulk, 100));
  ASSERT_TRUE(k->send(9, 94, {0, 0, 0, 93}));
  KivTestClient::Reply last;
  ASSERT_EQ(finalCompletions(k, 93, &last), 1);
  EXPECT_EQ(last.status, 2u);
  EXPECT_EQ(last.error, 32u);
  EXPECT_EQ(sim->liveUrbs(), 1);
  // The busy one still gets its data.
  ASSERT_TRUE(submit(k, 95, 0x01, kBulk, 0, pattern(5)));
  ASSERT_EQ(finalCompletions(k, 92, &last), 1);
  EXPECT_EQ(last.length, 5u);
}

TEST_F(UrbTest, AbortEndsEveryTransferOfTheEndpointOnce) {
  int32_t population = purbPopulation.load();
  KivTestClient *k = connectDevice(makeSimLoopbackDevice("A"));
  ASSERT_NE(k, nullptr);
  ASSERT_TRUE(submit(k, 100, 0x81, kBulk, 150000));
  ASSERT_TRUE(submit(k, 101, 0x81, kBulk, 100));
  ASSERT_TRUE(k->quietFor(30));
  ASSERT_TRUE(k->send(11, 102, {static_cast<uint8_t>(row), static_cast<uint8_t>(port), 0x81}));
  std::map<uint32_t, std::vector<KivTestClient::Reply>> byTag;
  while (!k->quietFor(100)) {
    KivTestClient::Reply r = k->reply();
    ASSERT_TRUE(r.ok);
    byTag[r.tag].push_back(r);
  }
  ASSERT_EQ(byTag[102].size(), 1u);
  EXPECT_EQ(byTag[102][0].code, 0x100Bu);
  for (uint32_t tag : {100u, 101u}) {
    ASSERT_EQ(byTag[tag].size(), 1u) << "tag " << tag;
    EXPECT_EQ(byTag[tag][0].code, 0x1008u);
    EXPECT_EQ(byTag[tag][0].status, 2u);
    EXPECT_EQ(byTag[tag][0].error, 32u);
  }
  EXPECT_EQ(sim->liveUrbs(), 0);
  EXPECT_EQ(purbPopulation.load(), population);
}

TEST_F(UrbTest, ADeviceThatGoesMidTransferIsLostWithMessage17) {
  int32_t population = purbPopulation.load();
  KivTestClient *k = connectDevice(makeSimLoopbackDevice("U"));
  ASSERT_NE(k, nullptr);
  ASSERT_TRUE(submit(k, 110, 0x81, kBulk, 150000));
  ASSERT_TRUE(k->quietFor(30));
  ASSERT_TRUE(sim->unplug(1, "1.2"));
  KivTestClient::Reply r = k->reply();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.tag, 110u);
  EXPECT_EQ(r.code, 0x1008u);
  EXPECT_EQ(r.status, 3u);
  EXPECT_EQ(static_cast<int32_t>(r.error), -ESHUTDOWN);
  KivTestClient::Reply lost = k->message();
  ASSERT_TRUE(lost.ok);
  EXPECT_EQ(lost.code, 17u);
  EXPECT_EQ(lost.row, row);
  // The row is no longer this client's.
  ASSERT_TRUE(submit(k, 111, 0x81, kBulk, 10));
  r = k->reply();
  EXPECT_EQ(r.status, 5u);
  EXPECT_EQ(r.error, 12u);
  EXPECT_EQ(purbPopulation.load(), population);
}

TEST_F(UrbTest, ATakeOverFreesTheFormerOwnersTransfers) {
  int32_t population = purbPopulation.load();
  KivTestClient *first = connectDevice(makeSimLoopbackDevice("T"));
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(submit(first, 120, 0x81, kBulk, 150000));
  ASSERT_TRUE(submit(first, 121, 0x81, kBulk, 100));
  ASSERT_TRUE(first->quietFor(30));
  KivTestClient *second = connectClient();
  ASSERT_EQ(second->call(25, 1, connectBody(row, port)).status, 0u);
  // Each transfer ends as aborted, then the device is reported lost.
  for (uint32_t tag : {120u, 121u}) {
    KivTestClient::Reply r = first->next();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.tag, tag);
    EXPECT_EQ(r.code, 0x1008u);
    EXPECT_EQ(r.status, 2u);
    EXPECT_EQ(r.error, 32u);
  }
  KivTestClient::Reply lost = first->message();
  ASSERT_TRUE(lost.ok);
  EXPECT_EQ(lost.code, 17u);
  EXPECT_EQ(sim->liveUrbs(), 0);
  ASSERT_TRUE(hello(first, 3));
  EXPECT_EQ(purbPopulation.load(), population);
  // The new owner transfers as usual.
  ASSERT_TRUE(submit(second, 122, 0x01, kBulk, 0, pattern(3)));
  EXPECT_EQ(second->reply().status, 0u);
}

} // namespace

namespace {

// Abort acts on the row it names, whoever asks; the owner's transfers still
// end once each, on the owner's connection.
TEST_F(UrbTest, AnAbortByAnotherClientEndsTheOwnersTransfers) {
  int32_t population = purbPopulation.load();
  KivTestClient *owner = connectDevice(makeSimLoopbackDevice("F"));
  ASSERT_NE(owner, nullptr);
  ASSERT_TRUE(submit(owner, 130, 0x81, kBulk, 100));
  ASSERT_TRUE(submit(owner, 131, 0x81, kBulk, 100));
  ASSERT_TRUE(owner->quietFor(30));
  KivTestClient *other = connectClient();
  KivTestClient::Reply r =
      other->call(11, 132, {static_cast<uint8_t>(row), static_cast<uint8_t>(port), 0x81});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, 0u);
  std::map<uint32_t, std::vector<KivTestClient::Reply>> byTag;
  while (!owner->quietFor(100)) {
    KivTestClient::Reply c = owner->reply();
    ASSERT_TRUE(c.ok);
    byTag[c.tag].push_back(c);
  }
  for (uint32_t tag : {130u, 131u}) {
    ASSERT_EQ(byTag[tag].size(), 1u) << "tag " << tag;
    EXPECT_EQ(byTag[tag][0].code, 0x1008u);
    EXPECT_EQ(byTag[tag][0].status, 2u);
    EXPECT_EQ(byTag[tag][0].error, 32u);
  }
  EXPECT_TRUE(other->quietFor(50));
  EXPECT_EQ(purbPopulation.load(), population);
}

} // namespace

namespace {

// A discard names a tag only among the requester's own rows, and an abort
// only its endpoint: another client's discard and an abort of the OUT
// endpoint leave the owner's bulk IN running, and it ends with its data.
TEST_F(UrbTest, DiscardByAnotherAndAbortOfAnotherEndpointLeaveTheTransfer) {
  KivTestClient *owner = connectDevice(makeSimLoopbackDevice("K"));
  ASSERT_NE(owner, nullptr);
  ASSERT_TRUE(submit(owner, 140, 0x81, kBulk, 100));
  ASSERT_TRUE(owner->quietFor(30));
  KivTestClient *other = connectClient();
  KivTestClient::Reply r = other->call(9, 141, {0, 0, 0, 140});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, 0u);
  r = owner->call(11, 142, {static_cast<uint8_t>(row), static_cast<uint8_t>(port), 0x01});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.tag, 142u) << "no completion of the IN transfer comes first";
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(sim->liveUrbs(), 1);
  // The completion carries the low byte of the request's word0.
  ASSERT_TRUE(owner->send(8, 143, transfer(0x01, kBulk, 0, pattern(7)), 0xABCDEF5A));
  std::map<uint32_t, KivTestClient::Reply> byTag;
  while (byTag.size() < 2) {
    KivTestClient::Reply c = owner->reply();
    ASSERT_TRUE(c.ok);
    byTag[c.tag] = c;
  }
  EXPECT_EQ(byTag[143].status, 0u);
  EXPECT_EQ(byTag[143].word0, 0x5Au);
  EXPECT_EQ(byTag[140].code, 0x1008u);
  EXPECT_EQ(byTag[140].status, 0u);
  EXPECT_EQ(byTag[140].word0, 0x5Au);
  EXPECT_EQ(byTag[140].payload, pattern(7));
}

} // namespace
