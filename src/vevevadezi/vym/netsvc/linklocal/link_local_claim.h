// The claim of a link-local address on the link: probes that ask whether
// another host has it, announcements that it is taken, and its defence.
//
// A pure machine on the tick clock: the caller hands it the ARP packets of
// the link and the time, and does what it answers (send a probe or an
// announcement, or give the address up for the next candidate).
//
// - Probing: after a random wait of up to kProbeWait ticks, three probes,
//   a random kProbeMin to kProbeMax ticks apart (RFC 3927 2.2.1), so that
//   devices switched on together do not probe in step; any host that uses
//   the address or probes for it too in this time is a conflict.
// - Announcing: two announcements, 200 ticks apart, once 200 ticks passed
//   without a conflict.
// - Held: a host that uses the address is answered with an announcement (the
//   address is defended); a second such host within 1000 ticks of a defence
//   makes the device give the address up.
// - Rate limit: after kMaxConflicts conflicts in a row, a new claim starts
//   at most once every kRateLimitInterval ticks, so that a host answering
//   every probe cannot make the device change its address without pause.
//   The count starts again once an address is held.
#pragma once

#include <stdint.h>

#include "vevevadezi/vym/core/text/random_number.h"
#include "vevevadezi/vym/netsvc/linklocal/arp_packet.h"

namespace vym::netsvc {

class LinkLocalClaim {
public:
  static constexpr int kProbes = 3;
  static constexpr int64_t kProbeWait = 100;
  static constexpr int64_t kProbeMin = 100;
  static constexpr int64_t kProbeMax = 200;
  static constexpr int64_t kAnnounceWait = 200;
  static constexpr int kAnnouncements = 2;
  static constexpr int64_t kAnnounceInterval = 200;
  static constexpr int64_t kDefendInterval = 1000;
  static constexpr int kMaxConflicts = 10;
  static constexpr int64_t kRateLimitInterval = 6000;

  enum class Phase { Idle, Probing, Announcing, Held };
  enum class Action { None, SendProbe, SendAnnouncement, GiveUp };

  // Where the random waits come from: a number from low to high, both
  // included (tests give a fixed one).
  using RandomBetween = int64_t (*)(int64_t low, int64_t high);

  explicit LinkLocalClaim(const ArpMac &mac, RandomBetween random = text::randomBetween)
      : mac_(mac), random_(random) {}

  // Starts the claim of address; the first probe is due after the random
  // probe wait, counted from now or from the end of the rate limit's pause.
  void start(uint32_t address, int64_t now);
  // What is due at this time (call at nextDue()).
  Action onTime(int64_t now);
  // What a packet of the link asks for.
  Action onArp(const ArpPacket &packet, int64_t now);
  // When onTime is next due; -1 when nothing is (the address is held).
  int64_t nextDue() const { return phase_ == Phase::Probing || phase_ == Phase::Announcing ? due_ : -1; }

  Phase phase() const { return phase_; }
  // True once for each claim that came to hold its address: the moment to
  // keep the address.
  bool takeSettled();
  uint32_t address() const { return address_; }

private:
  bool fromOtherHost(const ArpPacket &packet) const { return packet.senderMac != mac_; }
  // random_ between low and high, kept within them whatever it answers.
  int64_t randomTicks(int64_t low, int64_t high) const;

  ArpMac mac_;
  RandomBetween random_;
  uint32_t address_ = 0;
  Phase phase_ = Phase::Idle;
  int sent_ = 0;
  int64_t due_ = 0;
  int64_t lastDefence_ = 0;
  bool defended_ = false;
  int conflicts_ = 0;
  int64_t lastStart_ = 0;
  bool settled_ = false;
};

} // namespace vym::netsvc
