// What one client may hold in transfers: reading its socket pauses while its
// requests hold the limit and completions resume it; a pause that runs out
// makes further transfers fail as refused submissions; usbfs's own refusal
// (ENOMEM) is answered as a failed submission and leaves nothing behind.
#include <atomic>
#include <errno.h>
#include <sys/socket.h>
#include <thread>

#include "urb_test_support.h"
#include "vevevadezi/vym/usbsrv/server/client_budget.h"

using namespace vym::sim;
using namespace vym::usbsrv;

namespace {

constexpr uint32_t kMiB = 1024 * 1024;
constexpr uint32_t kEnomem = static_cast<uint32_t>(-ENOMEM);
// What the server may have submitted for one client: the limit and one
// transfer of the size sent here, with room for the records.
constexpr uint64_t kHeldBound = kClientInFlightLimit + 2 * kMiB;

// One bulk OUT endpoint (0x02) whose transfers complete at once unless held.
std::unique_ptr<SimUsbModel> sinkDevice() {
  return makeSimRawDevice(
      simDescriptorSet({simDeviceDescriptor(0x0200, 0, 0, 64, 0xfff0, 0x0009, 0x0100, 0, 0, 0, 1),
                        simConfigDescriptor(0, 1, 1, 0), simInterfaceDescriptor(0, 0, 1, 0xff, 0),
                        simEndpointDescriptor(0x02, 2, 512, 0)}));
}

class InFlightTest : public UrbTest {
protected:
  void TearDown() override {
    if (sender.joinable()) {
      // A send blocked on a server that stopped reading ends with the socket.
      if (client != nullptr)
        shutdown(client->fd(), SHUT_RDWR);
      sender.join();
    }
    UrbTest::TearDown();
  }

  // Connects a held sink device for a client; usbfs sets no limit of its own.
  void connectHeldSink() {
    client = connectDevice(sinkDevice());
    ASSERT_NE(client, nullptr);
    sim->setMemoryLimit(0);
    sim->holdOutTransfers(1, "1.2", true);
  }

  // Sends count OUT transfers of size bytes (tags from firstTag on) from a
  // thread of its own: its sends block while the server does not read.
  void startSending(int count, uint32_t size, uint32_t firstTag = 1) {
    sender = std::thread([this, count, size, firstTag] {
      std::vector<uint8_t> data = pattern(size);
      for (int i = 0; i < count; ++i)
        if (!submit(client, firstTag + static_cast<uint32_t>(i), 0x02, kBulk, 0, data))
          return;
      sent = true;
    });
  }

  // The status and error of one reply per tag, count replies.
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> replies(int count) {
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> seen;
    for (int i = 0; i < count; ++i) {
      KivTestClient::Reply r = client->reply();
      if (!r.ok)
        break;
      EXPECT_EQ(r.code, 0x1008u);
      EXPECT_EQ(seen.count(r.tag), 0u) << "tag " << r.tag << " answered twice";
      seen[r.tag] = {r.status, r.error};
    }
    return seen;
  }

  KivTestClient *client = nullptr;
  std::thread sender;
  std::atomic<bool> sent{false};
};

TEST_F(InFlightTest, ReadingPausesAtTheLimitAndCompletionsResumeIt) {
  connectHeldSink();
  // No pause runs out within the test.
  usbServerTiming().bodyTimeoutMs = 60000;
  constexpr int kCount = 40;
  startSending(kCount, kMiB);
  ASSERT_TRUE(waitUntil([&] { return sim->memoryInUse() >= kClientInFlightLimit || sent; }));
  // The server reads no further: the sender stays blocked, nothing more is
  // submitted, nothing is answered.
  EXPECT_TRUE(client->quietFor(300));
  EXPECT_FALSE(sent) << "the server read every transfer";
  EXPECT_LE(sim->memoryInUse(), kHeldBound);
  // The device takes the data: completions free room and reading goes on.
  sim->holdOutTransfers(1, "1.2", false);
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> seen = replies(kCount);
  ASSERT_EQ(seen.size(), static_cast<size_t>(kCount));
  for (const auto &s : seen)
    EXPECT_EQ(s.second, std::make_pair(0u, 0u)) << "tag " << s.first;
  // The sender marks its end after its last send returns, which may come
  // after the server answered it.
  EXPECT_TRUE(waitUntil([&] { return sent.load(); }));
  EXPECT_TRUE(waitUntil([&] { return sim->memoryInUse() == 0; }));
}

TEST_F(InFlightTest, APauseThatRunsOutRefusesTransfersUntilRoomIsFree) {
  connectHeldSink();
  usbServerTiming().bodyTimeoutMs = 500;
  constexpr int kCount = 40;
  startSending(kCount, kMiB);
  // The pause runs out: the rest is read and refused, so the sender gets
  // everything out while the device still holds the first transfers.
  uint64_t most = 0;
  ASSERT_TRUE(waitUntil([&] {
    most = std::max(most, sim->memoryInUse());
    return sent.load();
  }));
  EXPECT_LE(most, kHeldBound);
  sim->holdOutTransfers(1, "1.2", false);
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> seen = replies(kCount);
  ASSERT_EQ(seen.size(), static_cast<size_t>(kCount));
  int refused = 0;
  for (const auto &s : seen) {
    EXPECT_TRUE(s.second == std::make_pair(0u, 0u) || s.second == std::make_pair(3u, kEnomem))
        << "tag " << s.first << ": " << s.second.first << "/" << s.second.second;
    refused += s.second.first != 0 ? 1 : 0;
  }
  EXPECT_GT(refused, 0);
  EXPECT_LT(refused, kCount - static_cast<int>(kClientInFlightLimit / kMiB) + 1);
  // With room free again, a transfer is taken.
  ASSERT_TRUE(waitUntil([&] { return sim->memoryInUse() == 0; }));
  sender.join();
  ASSERT_TRUE(submit(client, 100, 0x02, kBulk, 0, pattern(kMiB)));
  KivTestClient::Reply r = client->reply();
  EXPECT_EQ(r.tag, 100u);
  EXPECT_EQ(r.status, 0u);
}

// usbfs refuses a piece beyond its memory limit: the transfer is answered at
// once as a failed submission (status 3, the negative errno), its pieces
// already taken end without a second answer, and nothing stays held.
TEST_F(InFlightTest, AUsbfsRefusalIsAnsweredAsAFailedSubmission) {
  client = connectDevice(sinkDevice());
  ASSERT_NE(client, nullptr);
  int32_t population = purbPopulation.load();
  sim->setMemoryLimit(kMiB);
  sim->holdOutTransfers(1, "1.2", true);
  ASSERT_TRUE(submit(client, 1, 0x02, kBulk, 0, pattern(kMiB * 3 / 4)));
  ASSERT_TRUE(submit(client, 2, 0x02, kBulk, 0, pattern(kMiB / 2)));
  KivTestClient::Reply r = client->reply();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.code, 0x1008u);
  EXPECT_EQ(r.tag, 2u);
  EXPECT_EQ(r.status, 3u);
  EXPECT_EQ(r.error, kEnomem);
  EXPECT_EQ(r.length, 0u);
  sim->holdOutTransfers(1, "1.2", false);
  r = client->reply();
  EXPECT_EQ(r.tag, 1u);
  EXPECT_EQ(r.status, 0u);
  EXPECT_TRUE(client->quietFor(100)) << "the refused transfer is answered once";
  EXPECT_TRUE(waitUntil([&] { return sim->memoryInUse() == 0 && purbPopulation.load() == population; }));
  ASSERT_TRUE(submit(client, 3, 0x02, kBulk, 0, pattern(kMiB / 2)));
  r = client->reply();
  EXPECT_EQ(r.tag, 3u);
  EXPECT_EQ(r.status, 0u);
}

} // namespace
