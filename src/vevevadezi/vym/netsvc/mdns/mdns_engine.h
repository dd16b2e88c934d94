// The mDNS/DNS-SD responder's protocol state, free of sockets and clocks:
// the two service rows (_https and _http under one instance name) and the
// host record, the messages built from them, the handling of a received
// datagram (questions, known answers, conflicts) and the probing and
// announcing steps. Time is given in ticks (1/100 s) by the caller; what is
// to be sent comes back as MdnsSend entries.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

#include "vevevadezi/vym/netsvc/mdns/dns_message.h"
#include "vevevadezi/vym/netsvc/mdns/mdns_datagrams.h"
#include "vevevadezi/vym/netsvc/mdns/mdns_naming.h"

namespace vym::netsvc {

constexpr uint16_t kMdnsPort = 5353;
constexpr uint32_t kPtrTtl = 7200;
constexpr uint32_t kRecordTtl = 60;

// Record bits of a row's pending and additional sets.
enum MdnsBits : uint8_t {
  kBitSrv = 0x01,
  kBitPtr = 0x02,
  kBitTxt = 0x04,
  kBitHost = 0x08,
  kBitProbe = 0x10,
  kBitHostAsked = 0x20,
  kBitTypes = 0x40, // the row's service type, asked for by type enumeration
  kBitShared = 0x80,
};

enum class MdnsMessageType {
  ImmediateAnswers = 1,
  LegacyReply = 2,
  Announcement = 3,
  HostProbe = 4,
  ServiceProbe = 5,
  Goodbye = 6,
  Answers = 7,
  // The host's A record alone, after the address changed.
  AddressAnnouncement = 8,
};

// Where the responder stands with its names.
enum class MdnsState {
  Restart,    // a won conflict: probing starts over at the next step
  Probing,    // three rounds of host and service probes, kProbeStepTicks apart
  Announcing, // the announcement is due kProbeStepTicks after the last probe
  Running,    // the names are ours: queries are answered
};

struct MdnsRow {
  const char *serviceLabel;
  uint16_t port = 0;
  uint8_t pending = 0;
  uint8_t additional = 0;
};

class MdnsEngine {
public:
  static constexpr int kRows = 2;
  static constexpr int kMaxRecordsIn = 100;
  static constexpr int kProbeRounds = 3;
  static constexpr int64_t kProbeStepTicks = 25;
  static constexpr int64_t kRestartGuardTicks = 50;
  // After kConflictBurst conflicts within kConflictWindowTicks, each new
  // round of probing waits kConflictHoldTicks after the conflict that
  // started it, until conflicts stop for kConflictWindowTicks: a peer cannot
  // keep the box probing and renaming at full rate.
  static constexpr int kConflictBurst = 15;
  static constexpr int64_t kConflictWindowTicks = 1000;
  static constexpr int64_t kConflictHoldTicks = 500;
  // A renamed instance name is stored once it has held this long after its
  // announcement without a conflict: the flash is written once per name the
  // box keeps, not for each name it tries.
  static constexpr int64_t kNameSettleTicks = 1000;
  // A new address is announced this often, this many times.
  static constexpr int64_t kAddressAnnounceTicks = 100;
  static constexpr int kAddressAnnouncements = 2;

  MdnsEngine();

  MdnsNaming naming;
  MdnsRow rows[kRows];
  uint32_t address = 0; // the A record, network order
  MdnsState state = MdnsState::Probing;
  int probesSent = 0; // probe rounds of this run of probing
  int64_t stepTick = 0;
  int64_t nextAnswerTick = 0;

  // Probe state anew (resetProbe); with fromDefaultName also the name state.
  void resetProbe(bool fromDefaultName);
  // The message of this type from the rows' state (updating it as the
  // message type says); an empty list when it holds no records.
  MdnsSend build(MdnsMessageType type);
  // A received datagram from srcPort at now: what to send, in order.
  std::vector<MdnsSend> onDatagram(const uint8_t *data, size_t length, uint16_t srcPort, int64_t now);
  // The probing and announcing steps and due answers at now.
  std::vector<MdnsSend> onTimer(int64_t now);
  // How long the caller may wait before the next onTimer (-1: no limit).
  int64_t waitTicks(int64_t now) const;
  // Once a renamed instance name has settled: the name to store (once).
  bool takeNameToStore(std::string *name);
  // The host's address (network order) as it is now: once the names are
  // ours, a new one is announced at the next onTimer and again a second
  // later, so that peers replace the old one in their caches.
  void setAddress(uint32_t newAddress, int64_t now);

private:
  struct WriteFlags {
    bool questions = false;
    bool cacheFlush = false;
    bool additionalWanted = false;
    bool legacy = false;
    bool goodbye = false;
    bool immediate = false;
  };
  // A record of another host with one of our names.
  struct Conflict {
    bool conflict = false;
    bool srv = false;
    bool host = false;     // the name is our host name, not an instance
    int theirsGreater = 0; // their rdata compared with ours
  };
  enum class RxOutcome { Handled, Malformed, Conflict };

  // Messages (mdns_records.cpp).
  MdnsSend buildImmediateAnswers();
  MdnsSend buildLegacyReply();
  MdnsSend buildAnnouncement();
  MdnsSend buildAddressAnnouncement();
  MdnsSend buildHostProbe();
  MdnsSend buildServiceProbe();
  MdnsSend buildGoodbye();
  MdnsSend buildAnswers();
  void writeSection(MdnsDatagrams &out, DnsSection section, const WriteFlags &f);
  int bitsToWrite(MdnsRow &row, DnsSection section, const WriteFlags &f);
  void writeRowRecords(MdnsDatagrams &out, DnsSection section, const MdnsRow &row, uint8_t bits,
                       const WriteFlags &f);
  void writeHostRecord(MdnsDatagrams &out, DnsSection section, const WriteFlags &f);
  void noteWritten(MdnsRow &row, DnsSection section, uint8_t bits, const WriteFlags &f);
  bool rowActive(int r) const;

  // Received datagrams (mdns_query.cpp).
  RxOutcome readMessage(const DnsHeader &h, int64_t now);
  std::vector<MdnsSend> answerQuery(uint16_t srcPort, int64_t now);
  void handleQuestion(const DnsQuestion &q, int64_t now);
  // Row r is asked for these bits by the datagram being handled.
  void ask(int r, uint8_t bits);
  // 1 when the record makes the message count as a conflict.
  int handleRecord(const DnsRecord &r, bool authority, int64_t now);
  Conflict conflictOf(const DnsRecord &rec, int row, bool host, bool shared) const;
  void handleKnownAnswer(const DnsRecord &rec, int row);
  int handleConflict(const Conflict &c, bool authority, int64_t now);
  int compareSrv(const DnsRecord &r, int row) const;
  bool srvIsOurs(const DnsRecord &r, int row) const;
  int matchName(const DnsName &name, bool *host, bool *shared) const;
  // A PTR or ANY question for the service types ("_services._dns-sd._udp
  // .local"), and a known answer to it.
  bool handleTypesQuestion(const DnsQuestion &q, int64_t now);
  void handleTypesRecord(const DnsRecord &rec);
  void delayAnswer(int64_t now);

  // The probing and announcing steps (mdns_engine.cpp).
  void stepProbing(int64_t now, std::vector<MdnsSend> &out);
  // A message that counted as a conflict at now, for the rate limit.
  void noteConflict(int64_t now);
  void settleNameWhenDue(int64_t now);
  void announceAddressWhenDue(int64_t now, std::vector<MdnsSend> &out);

  int answerDelayIndex = 0;
  int64_t lastAConflict = -1000000;
  int64_t lastSrvConflict = -1000000;
  bool nameToStore = false;
  bool settling = false; // a renamed name waits to settle since stepTick
  // When the last kConflictBurst conflicts came (a ring), whether new rounds
  // of probing are held back, and the tick before which none starts.
  int64_t conflictTicks[kConflictBurst] = {};
  int conflictNext = 0;
  int conflictsSeen = 0;
  int64_t lastConflictTick = 0;
  bool holdingProbes = false;
  int64_t probeHoldTick = 0;
  int addressAnnouncementsLeft = 0;
  int64_t nextAddressAnnouncement = 0;
  // The datagram being handled (its questions for a legacy reply).
  const uint8_t *rxMessage = nullptr;
  size_t rxLength = 0;
  DnsHeader rxHeader;
  // The bits its questions ask for, per row: a legacy reply answers these
  // alone, not what other queriers asked before.
  uint8_t rxAsked[kRows] = {};
};

} // namespace vym::netsvc
