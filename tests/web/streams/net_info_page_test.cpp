// The statistics page from a fake block laid out as the driver fills it:
// every counter in rows of alternating colours, names of a full 32 bytes,
// blocks whose counts do not fit their length, and failed register reads.
#include <algorithm>
#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <stddef.h>
#include <string.h>
#include <string>
#include <vector>

#include "stream_text.h"
#include "vevevadezi/vym/web/streams/net_info_page.h"

using namespace vym;

namespace {

// names request (count n), n names of 32 bytes, counters request (count
// counted), counted 64-bit values.
std::vector<uint8_t> statsBlock(const std::vector<std::string> &names, const std::vector<uint64_t> &values,
                                uint32_t namesCount, uint32_t valuesCount) {
  // 12 bytes of names header and 8 of counters header make 20; each name adds 32 bytes plus an
  // 8-byte counter, 40 in all.
  std::vector<uint8_t> block(20 + 40 * names.size());
  struct ethtool_gstrings strings = {};
  strings.cmd = ETHTOOL_GSTRINGS;
  strings.string_set = ETH_SS_STATS;
  // The counts are set apart from the vectors, so a test can write counts that do not match what
  // the block holds.
  strings.len = namesCount;
  // Only the header fields are copied; the names follow at offset 12.
  memcpy(block.data(), &strings, offsetof(struct ethtool_gstrings, data));
  for (size_t i = 0; i < names.size(); ++i)
    memcpy(block.data() + 12 + 32 * i, names[i].data(), std::min<size_t>(32, names[i].size()));
  size_t at = 12 + 32 * names.size();
  struct ethtool_stats stats = {};
  stats.cmd = ETHTOOL_GSTATS;
  stats.n_stats = valuesCount;
  memcpy(block.data() + at, &stats, offsetof(struct ethtool_stats, data));
  for (size_t i = 0; i < values.size(); ++i)
    memcpy(block.data() + at + 8 + 8 * i, &values[i], 8);
  return block;
}

std::string page(const std::vector<uint8_t> &block, int length, web::EeeRegister a, web::EeeRegister r) {
  return streamText(
      [&](runtime::HtmlStream &s) { web::writeNetStatistics(s, "eth0", block.data(), length, a, r); });
}

TEST(NetInfoPage, EveryCounterInRowsOfAlternatingColours) {
  std::string longName(32, 'x'); // fills its field: no terminator
  // The counter 18446744073709551615 is the largest 64-bit value and must print in full.
  auto block = statsBlock({"peer_ifindex", "rx<bytes>", longName}, {7, 1234, 18446744073709551615ull}, 3, 3);
  std::string text = page(block, static_cast<int>(block.size()), {true, 0x06}, {true, 0x0});
  // rowspan 5 covers the two EEE rows and three counters; the colours alternate from the first EEE
  // row, "<" and ">" are escaped, and the 32-byte name is printed whole, with no terminator
  // needed.
  EXPECT_EQ(text, "<table border=1 cellpadding=3><tbody valign=top align=left>\n"
                  "<tr bgcolor=\"#f1f1f1\"><td rowspan=5>eth0<td>MMD7 eee advertise<td>0x06</tr>\n"
                  "<tr bgcolor=\"#d1f1f1\"><td>MMD7 eee result<td>0x00</tr>\n"
                  "<tr bgcolor=\"#f1f1f1\"><td>peer_ifindex<td>7</tr>\n"
                  "<tr bgcolor=\"#d1f1f1\"><td>rx&lt;bytes&gt;<td>1234</tr>\n"
                  "<tr bgcolor=\"#f1f1f1\"><td>" +
                      longName +
                      "<td>18446744073709551615</tr>\n"
                      "</tbody></table>\n");
}

TEST(NetInfoPage, CountsThatDoNotFitTheBlockShowNoCounters) {
  // Every block built below has the same two names, so this block's size gives the full length for
  // each case.
  auto block = statsBlock({"a", "b"}, {1, 2}, 2, 2);
  struct Case {
    const char *what;
    uint32_t names, values;
    int length;
    int rows; // counter rows shown
  };
  // Too few counters show only the names that have one, a name count beyond the block shows no
  // rows, and a counter count that does not fit still shows both names; a length cut short by one
  // byte or shorter than the headers shows none.
  const Case cases[] = {
      {"whole", 2, 2, static_cast<int>(block.size()), 2},
      {"fewer counters than names", 2, 1, static_cast<int>(block.size()), 1},
      {"names beyond the block", 1000000, 2, static_cast<int>(block.size()), 0},
      {"counters beyond the block", 2, 0xffffffffu, static_cast<int>(block.size()), 2},
      {"cut short", 2, 2, static_cast<int>(block.size()) - 1, 0},
      {"only the headers", 0, 0, 20, 0},
      {"shorter than the headers", 2, 2, 10, 0},
  };
  for (const Case &c : cases) {
    auto b = statsBlock({"a", "b"}, {1, 2}, c.names, c.values);
    std::string text = page(b, c.length, {false, 0}, {false, 0});
    // rowspan counts the two EEE rows as well as the counter rows.
    EXPECT_NE(text.find("rowspan=" + std::to_string(c.rows + 2) + ">"), std::string::npos) << c.what << text;
    EXPECT_EQ(text.find("<td>b<td>2</tr>") != std::string::npos, c.rows == 2) << c.what << text;
    // A failed register read shows "n/a" in place of a value.
    EXPECT_NE(text.find("<td>MMD7 eee advertise<td>n/a</tr>"), std::string::npos) << c.what;
  }
}

} // namespace
