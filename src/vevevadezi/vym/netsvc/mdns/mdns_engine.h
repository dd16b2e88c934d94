// The mDNS/DNS-SD responder's protocol state, free of sockets and clocks:
// the two service rows (_https and _http under one instance name) and the
// host record, the messages built from them, the handling of a received
// datagram (questions, known answers, conflicts) and the probing and
// announcing steps. Time is given in ticks (1/100 s) by the caller; what is
// to be sent comes back as MdnsSend entries.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <vector>

#include "vevevadezi/vym/netsvc/mdns/dns_message.h"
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
};

// One message: its datagrams (each header and records), to the group or, for
// a legacy reply, to the querier.
struct MdnsSend {
  bool legacy = false;
  std::vector<std::vector<uint8_t>> datagrams;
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
  static constexpr int kMaxDatagrams = 8;
  static constexpr size_t kSplitAt = 1200;
  static constexpr size_t kDatagramRoom = 1472;
  static constexpr int kMaxRecordsIn = 100;
  static constexpr int64_t kProbeStepTicks = 25;
  static constexpr int64_t kRestartGuardTicks = 50;
  static constexpr int kProbeCap = 9;
  // Probe steps once the cap is passed (many conflicts in a row).
  static constexpr int64_t kSlowProbeStepTicks = 500;

  MdnsEngine();

  MdnsNaming naming;
  MdnsRow rows[kRows];
  uint32_t address = 0; // the A record, network order
  int probeStep = 0;
  int probeCount = 0;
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
  // After an announcement with a renamed instance: the name to store (once).
  bool takeNameToStore(std::string *name);

private:
  struct WriteFlags {
    bool questions = false;
    bool cacheFlush = false;
    bool additionalWanted = false;
    bool legacy = false;
    bool goodbye = false;
    bool immediate = false;
  };
  enum Section { kQuestion, kAnswer, kAuthority, kAdditional };

  class Builder;
  void writeSection(Builder &b, Section section, const WriteFlags &f);
  bool rowActive(int r) const;
  void handleQuestion(const DnsQuestion &q, int64_t now);
  int handleRecord(const DnsRecord &r, bool authority, int64_t now);
  int compareSrv(const DnsRecord &r, int row) const;
  bool srvIsOurs(const DnsRecord &r, int row) const;
  int matchName(const DnsName &name, bool *host, bool *shared) const;
  // A PTR or ANY question for the service types ("_services._dns-sd._udp
  // .local"), and a known answer to it.
  bool handleTypesQuestion(const DnsQuestion &q, int64_t now);
  void handleTypesRecord(const DnsRecord &rec);
  void delayAnswer(int64_t now);

  int answerDelayIndex = 0;
  int64_t lastAConflict = -1000000;
  int64_t lastSrvConflict = -1000000;
  bool nameToStore = false;
  // The datagram being handled (its questions for a legacy reply).
  const uint8_t *rxMessage = nullptr;
  size_t rxLength = 0;
  DnsHeader rxHeader;
};

} // namespace vym::netsvc
