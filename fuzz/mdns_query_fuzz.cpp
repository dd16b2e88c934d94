// mDNS datagrams from the network: names, pointers and records must be read
// only inside the datagram and never loop; whatever the responder answers
// must itself be a well-formed message.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <vector>

#include "vevevadezi/vym/netsvc/mdns/dns_message.h"
#include "vevevadezi/vym/netsvc/mdns/mdns_engine.h"

using namespace vym::netsvc;

namespace {
// Every section of a message we built must read back.
void checkWellFormed(const std::vector<uint8_t> &d) {
  DnsHeader h;
  if (!decodeDnsHeader(d.data(), d.size(), &h))
    abort();
  size_t pos = kDnsHeaderSize;
  for (int i = 0; i < h.qdCount; i++) {
    DnsQuestion q;
    if (!readDnsQuestion(d.data(), d.size(), &pos, &q))
      abort();
  }
  for (int i = 0; i < h.anCount + h.nsCount + h.arCount; i++) {
    DnsRecord r;
    if (!readDnsRecord(d.data(), d.size(), &pos, &r))
      abort();
  }
  if (pos != d.size())
    abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  std::vector<uint8_t> datagram(data + 1, data + size);
  MdnsEngine engine;
  engine.naming.defaultName = "BOX-1";
  engine.naming.productName = "Box";
  engine.naming.bonjourName = (data[0] & 1) ? "Printer room" : "";
  engine.naming.build();
  engine.rows[0].port = 443;
  engine.rows[1].port = 80;
  engine.address = 0x0A0200C0;
  engine.state = (data[0] & 2) ? MdnsState::Running : MdnsState::Probing;
  uint16_t port = (data[0] & 4) ? 5353 : 40000;
  for (const MdnsSend &send : engine.onDatagram(datagram.data(), datagram.size(), port, 100))
    for (const std::vector<uint8_t> &d : send.datagrams)
      checkWellFormed(d);
  if (data[0] & 8)
    engine.setAddress(0x0B0200C0, 150);
  for (const MdnsSend &send : engine.onTimer(200))
    for (const std::vector<uint8_t> &d : send.datagrams)
      checkWellFormed(d);
  return 0;
}
