// Splitting one outgoing message into datagrams: where a new datagram begins,
// how many there may be, and the truncation bits.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "vevevadezi/vym/netsvc/mdns/mdns_datagrams.h"

namespace vym::netsvc {
namespace {

// A message that wants far more than eight datagrams of records: writing
// stops when the limit is reached, and what was written is sent in at most
// eight datagrams of at most one Ethernet payload each.
TEST(MdnsDatagrams, AMessageTakesAtMostEightDatagramsOfRecords) {
  MdnsDatagrams out(0, 0x8400);
  std::vector<std::string> labels; // the names point into them
  for (int i = 0; i < 400; i++)
    labels.push_back(std::string(60, static_cast<char>('a' + i % 26)) + std::to_string(i));
  int written = 0;
  for (const std::string &label : labels) {
    DnsWriter *w = out.next();
    if (w == nullptr)
      break;
    DnsRecordHead head;
    head.name = DnsNameParts().add(label).add("local");
    head.ttl = 60;
    ASSERT_TRUE(w->writeARecord(DnsSection::Answer, head, 0x0A0200C0));
    written++;
  }
  ASSERT_LT(written, static_cast<int>(labels.size())) << "the limit was never reached";
  MdnsSend send = out.finish(false);
  ASSERT_EQ(send.datagrams.size(), 8u);
  int records = 0;
  for (size_t i = 0; i < send.datagrams.size(); i++) {
    const std::vector<uint8_t> &d = send.datagrams[i];
    DnsHeader h;
    ASSERT_TRUE(decodeDnsHeader(d.data(), d.size(), &h)) << i;
    EXPECT_LE(d.size(), kMdnsDatagramRoom) << i;
    // A datagram is closed only once it holds more than 1200 bytes of records.
    if (i + 1 < send.datagrams.size()) {
      EXPECT_GT(d.size() - kDnsHeaderSize, 1200u) << i;
    }
    EXPECT_EQ(h.flags & kDnsFlagTruncated, i + 1 < send.datagrams.size() ? kDnsFlagTruncated : 0) << i;
    records += h.anCount;
  }
  EXPECT_EQ(records, written);
}

} // namespace
} // namespace vym::netsvc
