#include "vevevadezi/vym/netsvc/linklocal/link_local_claim.h"

#include <gtest/gtest.h>
#include <vector>

#include "vevevadezi/vym/netsvc/linklocal/arp_packet.h"

using namespace vym::netsvc;
using Action = LinkLocalClaim::Action;
using Phase = LinkLocalClaim::Phase;

namespace {

constexpr ArpMac kOurs{0x0e, 0x4d, 0x7a, 1, 2, 3};
constexpr ArpMac kOther{0x02, 0, 0, 0, 0, 9};
constexpr uint32_t kAddress = 0xa9fe0709; // 169.254.7.9

// Random sources for the claim's waits: always the shortest or the longest
// wait, and one that answers out of range; the ranges asked for are kept.
std::vector<std::pair<int64_t, int64_t>> randomRanges;
int64_t shortest(int64_t low, int64_t high) {
  randomRanges.push_back({low, high});
  return low;
}
int64_t longest(int64_t low, int64_t high) {
  randomRanges.push_back({low, high});
  return high;
}
int64_t outOfRange(int64_t, int64_t high) {
  return high + 5000;
}

// Runs the timer until nothing is due; the actions with their times.
struct Timed {
  int64_t at;
  Action action;
  bool operator==(const Timed &o) const { return at == o.at && action == o.action; }
};
std::vector<Timed> runTimer(LinkLocalClaim &claim) {
  std::vector<Timed> out;
  while (claim.nextDue() >= 0) {
    int64_t at = claim.nextDue();
    out.push_back({at, claim.onTime(at)});
  }
  return out;
}

ArpPacket fromOther(uint32_t senderIp, uint32_t targetIp) {
  ArpPacket p;
  p.senderMac = kOther;
  p.senderIp = senderIp;
  p.targetIp = targetIp;
  return p;
}

TEST(ArpPacketTest, ProbeAndAnnouncementRoundTrip) {
  std::array<uint8_t, kArpSize> probe = buildArp(arpProbe(kOurs, kAddress));
  EXPECT_EQ(std::vector<uint8_t>(probe.begin(), probe.begin() + 8),
            (std::vector<uint8_t>{0, 1, 8, 0, 6, 4, 0, 1}));
  std::optional<ArpPacket> parsed = parseArp(probe.data(), probe.size());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->senderMac, kOurs);
  EXPECT_EQ(parsed->senderIp, 0u);
  EXPECT_EQ(parsed->targetIp, kAddress);
  std::array<uint8_t, kArpSize> announcement = buildArp(arpAnnouncement(kOurs, kAddress));
  parsed = parseArp(announcement.data(), announcement.size());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->senderIp, kAddress);
  EXPECT_EQ(parsed->targetIp, kAddress);
  EXPECT_FALSE(parseArp(announcement.data(), kArpSize - 1));
  announcement[3] = 0xdd; // not IPv4
  EXPECT_FALSE(parseArp(announcement.data(), kArpSize));
}

// After a random wait of up to a second, three probes one to two seconds
// apart, then two announcements (RFC 3927 2.2.1).
TEST(LinkLocalClaimTest, WithoutConflictThreeProbesThenTwoAnnouncements) {
  struct Case {
    const char *name;
    LinkLocalClaim::RandomBetween random;
    std::vector<Timed> want;
  } cases[] = {
      {"shortest waits",
       shortest,
       {{1000, Action::SendProbe},
        {1100, Action::SendProbe},
        {1200, Action::SendProbe},
        {1400, Action::SendAnnouncement},
        {1600, Action::SendAnnouncement}}},
      {"longest waits",
       longest,
       {{1100, Action::SendProbe},
        {1300, Action::SendProbe},
        {1500, Action::SendProbe},
        {1700, Action::SendAnnouncement},
        {1900, Action::SendAnnouncement}}},
      {"a source out of range",
       outOfRange,
       {{1100, Action::SendProbe},
        {1300, Action::SendProbe},
        {1500, Action::SendProbe},
        {1700, Action::SendAnnouncement},
        {1900, Action::SendAnnouncement}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    randomRanges.clear();
    LinkLocalClaim claim(kOurs, c.random);
    claim.start(kAddress, 1000);
    EXPECT_EQ(runTimer(claim), c.want);
    EXPECT_EQ(claim.phase(), Phase::Held);
    if (c.random != outOfRange) {
      EXPECT_EQ(randomRanges, (std::vector<std::pair<int64_t, int64_t>>{{0, 100}, {100, 200}, {100, 200}}));
    }
  }
}

TEST(LinkLocalClaimTest, WhileProbingAnyClaimOfTheAddressIsAConflict) {
  struct Case {
    const char *name;
    ArpPacket packet;
    Action want;
  } cases[] = {
      {"a host that uses it", fromOther(kAddress, 0xa9fe0001), Action::GiveUp},
      {"a host probing for it too", fromOther(0, kAddress), Action::GiveUp},
      {"a host asking for it", fromOther(0xa9fe0001, kAddress), Action::None},
      {"another address", fromOther(0xa9fe0001, 0xa9fe0002), Action::None},
      {"our own probe", arpProbe(kOurs, kAddress), Action::None},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LinkLocalClaim claim(kOurs, shortest);
    claim.start(kAddress, 0);
    claim.onTime(0);
    EXPECT_EQ(claim.onArp(c.packet, 10), c.want);
  }
}

TEST(LinkLocalClaimTest, AHeldAddressIsDefendedOnceAndGivenUpOnASecondConflictSoon) {
  LinkLocalClaim claim(kOurs, shortest);
  claim.start(kAddress, 0);
  runTimer(claim);
  ASSERT_EQ(claim.phase(), Phase::Held);
  ArpPacket conflict = fromOther(kAddress, kAddress);
  EXPECT_EQ(claim.onArp(fromOther(0, kAddress), 1000), Action::None); // a probe is answered by the kernel
  EXPECT_EQ(claim.onArp(conflict, 1000), Action::SendAnnouncement);
  EXPECT_EQ(claim.onArp(conflict, 1999), Action::GiveUp);
  // After the defence interval the next conflict is defended again.
  LinkLocalClaim later(kOurs, shortest);
  later.start(kAddress, 0);
  runTimer(later);
  EXPECT_EQ(later.onArp(conflict, 1000), Action::SendAnnouncement);
  EXPECT_EQ(later.onArp(conflict, 2000), Action::SendAnnouncement);
}

// A host that claims every address the device probes for: ten quick
// conflicts, then at most one new address a minute; a held address is
// settled once and starts the count again.
TEST(LinkLocalClaimTest, ConflictsWithoutEndAreRateLimited) {
  for (LinkLocalClaim::RandomBetween random : {shortest, longest}) {
    SCOPED_TRACE(random == shortest ? "shortest waits" : "longest waits");
    LinkLocalClaim claim(kOurs, random);
    uint32_t address = kAddress;
    claim.start(address, 0);
    std::vector<int64_t> probesAt;
    int giveUps = 0;
    for (int64_t now = 0; now <= 30000; ++now) {
      while (claim.nextDue() >= 0 && claim.nextDue() <= now && giveUps <= 100) {
        if (claim.onTime(now) != Action::SendProbe ||
            claim.onArp(fromOther(claim.address(), claim.address()), now) != Action::GiveUp)
          continue;
        probesAt.push_back(now);
        ++giveUps;
        claim.start(++address, now);
        // Before its first probe the new address is not in conflict yet.
        EXPECT_EQ(claim.onArp(fromOther(claim.address(), claim.address()), now), Action::None);
      }
    }
    EXPECT_FALSE(claim.takeSettled());
    ASSERT_GE(giveUps, 12);
    EXPECT_LE(giveUps, 10 + 30000 / LinkLocalClaim::kRateLimitInterval + 1);
    for (size_t i = 10; i < probesAt.size(); ++i)
      EXPECT_GE(probesAt[i] - probesAt[i - 1], LinkLocalClaim::kRateLimitInterval) << i;
    // The host goes away: the next address is held and settled once.
    claim.start(++address, 30001);
    while (claim.nextDue() >= 0)
      claim.onTime(claim.nextDue());
    EXPECT_TRUE(claim.takeSettled());
    EXPECT_FALSE(claim.takeSettled());
    // The count started again: a new conflict is probed at once.
    claim.start(++address, 40000);
    EXPECT_EQ(claim.nextDue(), random == shortest ? 40000 : 40000 + LinkLocalClaim::kProbeWait);
  }
}

} // namespace
