// Which requests name another site than the one they were sent to.
#include <gtest/gtest.h>
#include <string>

#include "vevevadezi/vym/web/http/request_origin.h"

using namespace vym::web;

namespace {

TEST(RequestOriginTest, HostOfOriginOrRefererAgainstTheHostHeader) {
  struct {
    const char *host, *origin, *referer;
    bool other;
  } cases[] = {
      {"box", nullptr, nullptr, false},
      {nullptr, nullptr, nullptr, false},
      {"box", "http://box", nullptr, false},
      {"box", "https://BOX:8443", nullptr, false},
      {"192.0.2.5", nullptr, "http://192.0.2.5/net.html?a=1", false},
      {"[2001:db8::5]", "http://[2001:db8::5]:80", nullptr, false},
      {"box", "http://evil.example", nullptr, true},
      {"box", "null", nullptr, true},
      {"box", nullptr, "http://evil.example/box/", true},
      {"box", nullptr, "http://box@evil.example/", true},
      {"box", nullptr, "http://evil.example@box/", false},
      {"box", "http://evil.example", "http://box/", true}, // Origin counts first
      {"box", "http://box", "http://evil.example/", false},
      {"box", "http://boxx", nullptr, true},
      {nullptr, "http://box", nullptr, true},
      {"box", nullptr, "box/page.html", true},
  };
  for (auto &c : cases) {
    RequestHeaders h;
    h.host = c.host;
    h.origin = c.origin;
    h.referer = c.referer;
    EXPECT_EQ(namesOtherSite(h), c.other) << (c.host ? c.host : "-") << " " << (c.origin ? c.origin : "-")
                                          << " " << (c.referer ? c.referer : "-");
  }
}

TEST(RequestOriginTest, UrlHostRefusesWhatDoesNotFit) {
  char out[8];
  EXPECT_FALSE(urlHost("http://a-very-long-host/", out, sizeof out));
  EXPECT_FALSE(urlHost("http:///path", out, sizeof out));
  ASSERT_TRUE(urlHost("http://Ab:1/", out, sizeof out));
  EXPECT_STREQ(out, "ab");
}

} // namespace
