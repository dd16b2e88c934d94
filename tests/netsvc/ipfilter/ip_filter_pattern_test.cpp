// IP filter patterns: the address and mask of each form, the text the IP
// filter page shows, and the parts that make a pattern unusable.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string>

#include "vevevadezi/vym/netsvc/ip_filter.h"

using namespace vym::netsvc;

namespace {

struct PatternCase {
  const char *pattern;
  int usable;
  uint32_t addr;
  uint32_t mask;
  const char *text;
};

const PatternCase kCases[] = {
    {"192.168.1.10", 1, 0xC0A8010A, 0xFFFFFFFF, " IpAddr:192.168.1.10  IpMask:255.255.255.255 "},
    {"192.168.*", 1, 0xC0A80000, 0xFFFF0000, " IpAddr:192.168.0.0  IpMask:255.255.0.0 "},
    {"10.*", 1, 0x0A000000, 0xFF000000, " IpAddr:10.0.0.0  IpMask:255.0.0.0 "},
    {"192.168.1.*", 1, 0xC0A80100, 0xFFFFFF00, " IpAddr:192.168.1.0  IpMask:255.255.255.0 "},
    {"192.168", 0, 0, 0, ""},
    {"*", 1, 0, 0, " IpAddr:0.0.0.0 IpMask:0.0.0.0"},
    {"", 0, 0, 0xFFFFFFFF, " IpAddr:0.0.0.0 IpMask:255.255.255.255"},
    {"0.0.0.0", 1, 0, 0xFFFFFFFF, " IpAddr:0.0.0.0  IpMask:255.255.255.255 "},
    {"255.255.255.255", 1, 0xFFFFFFFF, 0xFFFFFFFF, " IpAddr:255.255.255.255  IpMask:255.255.255.255 "},
    // A part outside 0..255 would spill into the next octet (300 sets a bit
    // of the third): the pattern allows nothing.
    {"192.168.1.300", 0, 0, 0, ""},
    {"192.168.256.*", 0, 0, 0, ""},
    {"192.-1.1.1", 0, 0, 0, ""},
    {"-1.*", 0, 0, 0, ""},
    {"99999999999999999999.1.1.1", 0, 0, 0, ""},
    {"1.2.3.4.5", 1, 0x01020304, 0xFFFFFFFF, " IpAddr:1.2.3.4  IpMask:255.255.255.255 "},
};

TEST(IpFilterPattern, EachFormGivesItsAddressMaskAndText) {
  for (const PatternCase &c : kCases) {
    uint32_t addr = 0x12345678;
    uint32_t mask = 0x12345678;
    std::string text = "old";
    EXPECT_EQ(parseIpFilter(c.pattern, &addr, &mask, &text), c.usable) << c.pattern;
    EXPECT_EQ(addr, c.addr) << c.pattern;
    EXPECT_EQ(mask, c.mask) << c.pattern;
    EXPECT_EQ(text, c.text) << c.pattern;
    // Without a text the result is the same.
    EXPECT_EQ(parseIpFilter(c.pattern, &addr, &mask, nullptr), c.usable) << c.pattern;
  }
}

} // namespace
