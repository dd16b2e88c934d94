// The datagrams of one outgoing mDNS message: records go into the current
// datagram until it holds more than kMdnsSplitAt bytes of them, then a new one
// begins (at most kMdnsMaxDatagrams, each with fresh name compression); every
// datagram but the last carries the truncation bit.
#pragma once

#include <memory>
#include <stddef.h>
#include <stdint.h>
#include <vector>

#include "vevevadezi/vym/netsvc/mdns/dns_message.h"

namespace vym::netsvc {

constexpr int kMdnsMaxDatagrams = 8;
constexpr size_t kMdnsSplitAt = 1200;
constexpr size_t kMdnsDatagramRoom = 1472;

// One message: its datagrams (each header and records), to the group or, for
// a legacy reply, to the querier.
struct MdnsSend {
  bool legacy = false;
  std::vector<std::vector<uint8_t>> datagrams;
};

class MdnsDatagrams {
public:
  MdnsDatagrams(uint16_t id, uint16_t flags);

  // The writer for the next question or record; null once the datagram
  // limit is reached or a write failed.
  DnsWriter *next();
  // The message; empty when a write failed or when it holds no record
  // (questions alone are not sent).
  MdnsSend finish(bool legacy);

  // The host's A record is in the message (it goes in once).
  bool hostWritten = false;

private:
  void open();
  void close();

  uint16_t id_, flags_;
  std::vector<uint8_t> buffer_;
  std::unique_ptr<DnsWriter> writer_;
  bool failed_ = false;
  int records_ = 0;
  std::vector<std::vector<uint8_t>> datagrams_;
};

} // namespace vym::netsvc
