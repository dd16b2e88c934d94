// The DHCP and BOOTP client: the DHCP state machine (one step at a time),
// the main loop that alternates it with BOOTP, and what a reply changes in
// the parameters and on the interface.
//
// It runs on the "Bootp" task's thread; the network, the clock and the
// interface come through DhcpIo and DhcpHost, the parameters from the table.
#pragma once

#include <stdint.h>
#include <string>
#include <vector>

#include "vevevadezi/vym/netsvc/dhcp/dhcp_io.h"
#include "vevevadezi/vym/netsvc/dhcp/dhcp_lease.h"
#include "vevevadezi/vym/netsvc/dhcp/dhcp_message.h"

namespace vym::params {
class ParamTable;
} // namespace vym::params

namespace vym::netsvc {

enum DhcpState : int {
  kStateReboot = 0,     // ask for the last assigned address (ip_bootp_addr)
  kStateRebootWait = 1, // waiting for the answer to the reboot request
  kStateDiscover = 2,   // send DHCPDISCOVER
  kStateOfferWait = 3,  // waiting for DHCPOFFER
  kStateAckWait = 4,    // waiting for DHCPACK to the request for an offer
  kStateBound = 5,      // lease held, waiting for T1
  kStateRenewing = 6,   // unicast request sent, waiting until T2
  kStateRebinding = 7,  // broadcast request sent, waiting until the lease ends
  kStateStopped = 8,    // the round has ended; the main loop starts again at 2
};

class DhcpClient {
public:
  // Ticks of one reply wait, and between two BOOTP requests.
  // The first reply wait doubles with each unanswered request up to
  // kMaxReplyWait, and starts again once a lease is bound.
  static constexpr int64_t kReplyWait = 500;
  static constexpr int64_t kMaxReplyWait = 6400;
  // Each wait for a reply to a broadcast request is longer or shorter by a
  // random number of ticks up to this (RFC 2131 4.1).
  static constexpr int64_t kRetransmitSpread = 100;
  // Ticks the client pauses after declining an address.
  static constexpr int64_t kDeclinePause = 1000;
  static constexpr int64_t kBootpInterval = 12000;

  DhcpClient(DhcpIo &io, DhcpHost &host, params::ParamTable &table);

  // The main loop; returns when the task is to end (both protocols off, or
  // a BOOTP reply was applied).
  void run();
  // One step of the DHCP machine.
  void step();
  // A link came up (Wi-Fi connect): discovery starts again.
  void restartDiscovery() { state_ = kStateDiscover; }

  int state() const { return state_; }
  void setState(int state) { state_ = state; }
  LeaseTimes leaseTimes() const { return times_; }
  int lastType() const { return lastType_; }

private:
  // Sending.
  DhcpRequestFields requestFields(bool broadcast);
  void sendDiscover();
  void sendRequest(uint32_t requested, uint32_t ciaddr, bool broadcast);
  void sendRebootRequest();
  void sendRenewal(bool broadcast);
  void sendBroadcast(const DhcpMessage &message);
  void sendDecline();
  uint16_t secondsSinceBase();
  // The next reply wait: the backed-off wait with its random spread.
  int64_t retransmitWait();
  void backOff();
  // Waits for a reply to the current xid within ticks; its message type, or
  // -1 when none came.
  int waitReply(int64_t ticks, uint32_t xid);

  // The handlers of the wait states.
  void waitReboot();
  void waitOffer();
  void waitAck();
  void waitBound();
  void waitRenewal();
  void waitRebinding();
  void handleOffer();
  void handleAck();
  void handleNak();

  // What a reply changes.
  // False (and logged why) when the reply in reply_ offers a lease that
  // cannot be used.
  bool usableReply(const char *what);
  void takeReply(const DhcpReply &reply);
  void storeServerText(const char *name, const std::optional<std::string> &raw);
  void storeAddress(const char *name, uint32_t address);
  void applyLease(const DhcpReply &reply, const char *setBy);
  void acceptLease(const char *setBy);
  void dropLease();
  void commit();

  bool bootpRound(int64_t &lastBootpTick);
  std::string hostName() const;
  uint32_t parameterAddress(const char *name) const;
  bool parameterOn(const char *name) const;
  std::string parameterText(const char *name) const;

  DhcpIo &io_;
  DhcpHost &host_;
  params::ParamTable &table_;
  MacBytes mac_{};
  int state_ = kStateDiscover;
  int lastType_ = 0;
  int attempts_ = 0; // unanswered requests since the last lease
  uint32_t xid_ = 0;
  uint32_t bootpXid_ = 0;
  int64_t secsBaseTick_ = 0;
  LeaseTimes times_;
  std::vector<uint8_t> reply_;
};

} // namespace vym::netsvc
