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

// A change goes through as a POST that names no other site, or as a GET or
// HEAD whose Referer names the device: another site's image carries no
// header at all over plain HTTP, and a page that holds its referrer back
// still sends "Origin: null" with a form.
TEST(RequestOriginTest, ChangesNeedAPostFromNoOtherSiteOrAGetFromTheDevicesOwnPage) {
  struct {
    int method;
    const char *host, *origin, *referer;
    bool allowed;
  } cases[] = {
      {kMethodPost, "box", nullptr, nullptr, true},
      {kMethodPost, nullptr, nullptr, nullptr, true},
      {kMethodPost, "box", "http://box", nullptr, true},
      {kMethodPost, "box", nullptr, "http://box/device/description.html", true},
      {kMethodPost, "box", "null", nullptr, false},
      {kMethodPost, "box", "http://evil.example", nullptr, false},
      {kMethodPost, "box", nullptr, "http://evil.example/", false},
      {kMethodGet, "box", nullptr, nullptr, false},
      {kMethodGet, nullptr, nullptr, nullptr, false},
      {kMethodGet, "box", "http://box", nullptr, false},
      {kMethodGet, "box", nullptr, "http://box/start.html", true},
      {kMethodGet, "box", nullptr, "https://BOX:443/start.html", true},
      {kMethodGet, "box", nullptr, "http://evil.example/", false},
      {kMethodGet, "box", nullptr, "http://box.evil.example/", false},
      {kMethodGet, nullptr, nullptr, "http://box/start.html", false},
      {kMethodGet, "box", "null", "http://box/start.html", false},
      {kMethodGet, "box", "http://evil.example", "http://box/start.html", false},
      {kMethodHead, "box", nullptr, nullptr, false},
      {kMethodHead, "box", nullptr, "http://box/", true},
  };
  for (auto &c : cases) {
    RequestHeaders h;
    h.host = c.host;
    h.origin = c.origin;
    h.referer = c.referer;
    EXPECT_EQ(changeAllowed(c.method, h), c.allowed)
        << c.method << " " << (c.host ? c.host : "-") << " " << (c.origin ? c.origin : "-") << " "
        << (c.referer ? c.referer : "-");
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
