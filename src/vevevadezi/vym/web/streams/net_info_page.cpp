/*
 * Renders the active interface's ethtool counters and two EEE PHY registers as one HTML table.
 * writeNetInfo fetches the raw ethtool block and reads both registers. writeNetStatistics then
 * parses the block through counterCount, which checks the names part and the counters part against
 * the block length before any counter is read. With no active interface, or when the read fails,
 * the page shows only its heading.
 */
#include "vevevadezi/vym/web/streams/net_info_page.h"

#include <linux/ethtool.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <string>

#include "vevevadezi/vym/core/net/net_interface.h"
#include "vevevadezi/vym/core/text/byte_buffer.h"
#include "vevevadezi/vym/web/template/html_escape.h"

namespace vym::web {

namespace {

// The PHY's MMD device and registers of energy-efficient Ethernet.
constexpr int kEeeDevice = 7;
constexpr int kEeeAdvertiseRegister = 61;
constexpr int kEeeResultRegister = 0x8000;
constexpr const char *kRowColours[2] = {"#f1f1f1", "#d1f1f1"};

// These are the byte sizes of the two ethtool request headers that precede the names and the
// counters in the block.
constexpr size_t kNamesHeader = offsetof(struct ethtool_gstrings, data);
constexpr size_t kCountersHeader = offsetof(struct ethtool_stats, data);

// The number of counters the block holds: the smaller of the two requests'
// counts, 0 when the block is shorter than they say.
uint32_t counterCount(const uint8_t *block, int length, size_t *countersAt) {
  // Blocks too short to hold both headers are rejected, and the later checks divide by the entry
  // sizes instead of multiplying, so a large claimed count cannot overflow them.
  if (block == nullptr || length < static_cast<int>(kNamesHeader + kCountersHeader))
    return 0;
  struct ethtool_gstrings names;
  memcpy(&names, block, kNamesHeader);
  size_t size = static_cast<size_t>(length);
  if (names.len > (size - kNamesHeader - kCountersHeader) / ETH_GSTRING_LEN)
    return 0;
  size_t statsAt = kNamesHeader + ETH_GSTRING_LEN * static_cast<size_t>(names.len);
  struct ethtool_stats stats;
  memcpy(&stats, block + statsAt, kCountersHeader);
  // Example: 40 names but 38 claimed counters gives n = 38, which still needs 38 × 8 bytes after
  // the counters header.
  uint32_t n = stats.n_stats < names.len ? stats.n_stats : names.len;
  if (n > (size - statsAt - kCountersHeader) / sizeof(uint64_t))
    return 0;
  *countersAt = statsAt + kCountersHeader;
  return n;
}

void writeRegisterRow(runtime::HtmlStream &stream, const char *label, EeeRegister reg) {
  char value[16] = "n/a";
  if (reg.valid)
    snprintf(value, sizeof value, "0x%02x", reg.value);
  stream.printf("<td>%s<td>%s</tr>\n", label, value);
}

EeeRegister readEeeRegister(net::NetInterface &iface, int reg) {
  EeeRegister out;
  // A non-zero return from mmdRegister counts as a successful read.
  out.valid = iface.mmdRegister(kEeeDevice, reg, false, &out.value) != 0;
  return out;
}

} // namespace

void writeNetStatistics(runtime::HtmlStream &stream, const char *ifName, const uint8_t *block, int length,
                        EeeRegister advertise, EeeRegister result) {
  size_t countersAt = 0;
  uint32_t n = counterCount(block, length, &countersAt);
  stream.printf("<table border=1 cellpadding=3><tbody valign=top align=left>\n");
  // The interface name cell spans the two register rows plus one row per counter, hence n + 2.
  stream.printf("<tr bgcolor=\"%s\"><td rowspan=%u>%s", kRowColours[0], n + 2, htmlEscaped(ifName).c_str());
  writeRegisterRow(stream, "MMD7 eee advertise", advertise);
  stream.printf("<tr bgcolor=\"%s\">", kRowColours[1]);
  writeRegisterRow(stream, "MMD7 eee result", result);
  for (uint32_t i = 0; i < n; ++i) {
    // Driver names fill their 32 bytes without a terminator when they are
    // that long.
    char name[ETH_GSTRING_LEN + 1];
    // Name i sits at kNamesHeader + 32·i and counter i at countersAt + 8·i; both are copied out
    // with memcpy because the byte block gives no alignment.
    memcpy(name, block + kNamesHeader + ETH_GSTRING_LEN * i, ETH_GSTRING_LEN);
    name[ETH_GSTRING_LEN] = '\0';
    uint64_t value = 0;
    memcpy(&value, block + countersAt + sizeof(uint64_t) * i, sizeof value);
    stream.printf("<tr bgcolor=\"%s\"><td>%s<td>%llu</tr>\n", kRowColours[i % 2], htmlEscaped(name).c_str(),
                  static_cast<unsigned long long>(value));
  }
  stream.printf("</tbody></table>\n");
}

void writeNetInfo(runtime::HtmlStream &stream) {
  stream.printf("<H3> Net interface statistics </H3>\n");
  net::NetInterface *iface = net::activeInterface.load();
  text::ByteBuffer buffer;
  if (iface == nullptr || !iface->readEthtoolStats(buffer))
    return;
  writeNetStatistics(stream, iface->name(), buffer.data, buffer.length,
                     readEeeRegister(*iface, kEeeAdvertiseRegister),
                     readEeeRegister(*iface, kEeeResultRegister));
}

int netInfoPage(PageRequest &request) {
  request.setContentType("text/html");
  return runtime::HtmlStream::launch(new runtime::HtmlStream("NetInfo"), writeNetInfo);
}

} // namespace vym::web
