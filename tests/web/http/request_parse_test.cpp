// The request line, header lines and the values taken from them.
#include "vevevadezi/vym/web/http/request_parse.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/case_name.h"

using namespace vym::web;

namespace {

struct LineCase {
  std::string line;
  int status; // 0 accepted
  int method;
  bool simple;
  std::string url;
};

class RequestLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(RequestLineTest, ParsesOrRefuses) {
  const LineCase &c = GetParam();
  RequestLine r;
  EXPECT_EQ(parseRequestLine(c.line.c_str(), r), c.status);
  if (c.status != 0)
    return;
  EXPECT_EQ(r.method, c.method);
  EXPECT_EQ(r.simple, c.simple);
  EXPECT_EQ(std::string(r.url), c.url);
}

const std::string kUrl2048 = "/" + std::string(2047, 'a');
const std::string kUrl2049 = "/" + std::string(2048, 'a');

INSTANTIATE_TEST_SUITE_P(
    Lines, RequestLineTest,
    ::testing::Values(LineCase{"GET /index.html HTTP/1.1", 0, kMethodGet, false, "/index.html"},
                      LineCase{"HEAD /a HTTP/1.0", 0, kMethodHead, false, "/a"},
                      LineCase{"POST  /form.cgi  HTTP/1.1", 0, kMethodPost, false, "/form.cgi"},
                      LineCase{"GET /old", 0, kMethodGet, true, "/old"},
                      LineCase{"GET /old HTTP/0.9", 0, kMethodGet, true, "/old"},
                      LineCase{"GET /old HTTP/0.7", 0, kMethodGet, true, "/old"},
                      LineCase{"GET /x HTTP/1.2", 400, 0, false, ""},
                      LineCase{"GET /x HTTP/2.0", 400, 0, false, ""},
                      LineCase{"GET /x HTTP/1.", 400, 0, false, ""},
                      LineCase{"GET /x FTP/1.0", 400, 0, false, ""}, LineCase{"HEAD /x", 400, 0, false, ""},
                      LineCase{"PUT /x HTTP/1.1", 501, 0, false, ""},
                      LineCase{"get /x HTTP/1.1", 501, 0, false, ""}, LineCase{"", 501, 0, false, ""},
                      LineCase{"GET " + kUrl2048 + " HTTP/1.1", 0, kMethodGet, false, kUrl2048},
                      LineCase{"GET " + kUrl2049 + " HTTP/1.1", 400, 0, false, ""}),
    [](const ::testing::TestParamInfo<LineCase> &i) {
      return readableCaseName(i.index, i.param.line.substr(0, 24));
    });

TEST(HeaderLineTest, KeepsKnownHeadersFirstValueExceptRefererAndAgent) {
  std::string text[] = {
      "Content-Type: text/plain", "content-type: other", "Referer: a",  "REFERER: b",
      "User-Agent:\t x",          "user-agent: y",       "Cookie: c=1", "Content-Length: 12",
      "X-Other: ignored"};
  RequestHeaders h;
  for (std::string &t : text)
    ASSERT_TRUE(parseHeaderLine(&t[0], t.size(), h, true)) << t;
  EXPECT_STREQ(h.contentType, "text/plain");
  EXPECT_STREQ(h.referer, "b");
  EXPECT_STREQ(h.userAgent, "y");
  EXPECT_STREQ(h.cookie, "c=1");
  EXPECT_STREQ(h.contentLength, "12");
  std::string noColon = "this line has no colon";
  EXPECT_FALSE(parseHeaderLine(&noColon[0], noColon.size(), h, true));
}

// Which header sets make a request whose end is not known for certain.
TEST(HeaderLineTest, TransferEncodingAndDifferingLengthsLeaveTheRequestUnframed) {
  struct {
    std::vector<std::string> lines;
    bool unframed;
  } cases[] = {
      {{"Content-Length: 7", "Content-Length:  7 "}, false},
      {{"Content-Length: 7", "Content-Length: 8"}, true},
      {{"Content-Length: 0", "Content-Length: 7"}, true},
      {{"Content-Length: x", "Content-Length: x"}, true},
      {{"Transfer-Encoding: chunked"}, true},
      {{"transfer_encoding: identity", "Content-Length: 3"}, true},
      {{"Content-Length: 3", "X-Transfer-Encoding: chunked"}, false},
  };
  for (auto &c : cases) {
    RequestHeaders h;
    for (std::string &line : c.lines)
      ASSERT_TRUE(parseHeaderLine(&line[0], line.size(), h, true)) << line;
    EXPECT_EQ(h.unframed, c.unframed) << ::testing::PrintToString(c.lines);
  }
}

TEST(HeaderLineTest, BlanksInTheNameOrAnEmptyNameAreRefused) {
  for (const char *text : {"Transfer-Encoding : chunked", " Content-Length: 5", "Content Length: 5", ": x"}) {
    std::string line = text;
    RequestHeaders h;
    EXPECT_FALSE(parseHeaderLine(&line[0], line.size(), h, true)) << text;
    EXPECT_EQ(h.contentLength, nullptr) << text;
  }
}

// A Host is a host and a port of digits; anything else, and a line with a
// NUL (which would cut the value short), makes the request one to refuse.
TEST(HeaderLineTest, HostLosesItsPortAndAnythingElseBehindItIsRefused) {
  const std::string nul(1, '\0');
  struct {
    std::vector<std::string> lines;
    const char *host; // as kept, cut at its port
    bool malformed;
  } cases[] = {
      {{"Host: box.example:8080"}, "box.example", false},
      {{"Host: [2001:db8::1]:8443"}, "[2001:db8::1]", false},
      {{"Host: [fe80::1]"}, "[fe80::1]", false},
      {{"Host: 192.0.2.1"}, "192.0.2.1", false},
      {{"Host: box.example:"}, "box.example", false},
      {{"Host:"}, "", false},
      {{"Host: [::1]evil.example"}, "[::1]", true},
      {{"Host: [::1].evil.example:80"}, "[::1]", true},
      {{"Host: [::1]:80x"}, "[::1]", true},
      {{"Host: [::1"}, "[::1", true},
      {{"Host: 192.0.2.10:80:81"}, "192.0.2.10", true},
      {{"Host: 192.0.2.10:80 evil"}, "192.0.2.10", true},
      {{"Host: 2001:db8::1"}, "2001", true},
      {{"Host: 192.0.2.10" + nul + ".evil.example"}, nullptr, true},
      {{"Host: [::1]" + nul + "evil.example"}, nullptr, true},
      {{"X-Other: a" + nul + "b", "Host: 192.0.2.10"}, "192.0.2.10", true},
      {{"Host: 192.0.2.10", "Host: rebound.example"}, "192.0.2.10", true},
  };
  for (auto &c : cases) {
    RequestHeaders h;
    for (std::string &line : c.lines)
      ASSERT_TRUE(parseHeaderLine(&line[0], line.size(), h, true)) << ::testing::PrintToString(c.lines);
    EXPECT_STREQ(h.host, c.host) << ::testing::PrintToString(c.lines);
    EXPECT_EQ(h.malformed, c.malformed) << ::testing::PrintToString(c.lines);
  }
}

// A header is known by its whole name, not by how it begins.
TEST(HeaderLineTest, OnlyTheWholeNameCountsWithoutCase) {
  struct {
    const char *line;
    const char *host, *cookie, *origin;
  } cases[] = {
      {"Host: box", "box", nullptr, nullptr},
      {"hOST: box", "box", nullptr, nullptr},
      {"Hostname: rebound.example", nullptr, nullptr, nullptr},
      {"Host-Override: rebound.example", nullptr, nullptr, nullptr},
      {"Hosts: rebound.example", nullptr, nullptr, nullptr},
      {"X-Host: rebound.example", nullptr, nullptr, nullptr},
      {"Cookie: SessKey=k", nullptr, "SessKey=k", nullptr},
      {"COOKIE: SessKey=k", nullptr, "SessKey=k", nullptr},
      {"Cookie2: SessKey=k", nullptr, nullptr, nullptr},
      {"Cookie-Extra: SessKey=k", nullptr, nullptr, nullptr},
      {"Cookies: SessKey=k", nullptr, nullptr, nullptr},
      {"Origin: http://box", nullptr, nullptr, "http://box"},
      {"Origins: http://box", nullptr, nullptr, nullptr},
  };
  for (auto &c : cases) {
    std::string line = c.line;
    RequestHeaders h;
    ASSERT_TRUE(parseHeaderLine(&line[0], line.size(), h, true)) << c.line;
    EXPECT_STREQ(h.host, c.host) << c.line;
    EXPECT_STREQ(h.cookie, c.cookie) << c.line;
    EXPECT_STREQ(h.origin, c.origin) << c.line;
    EXPECT_FALSE(h.malformed) << c.line;
  }
}

TEST(HeaderLineTest, ConnectionFollowsTheLastHeaderUntilClose) {
  struct {
    std::vector<std::string> lines;
    bool keepAlive;
    int mode;
  } cases[] = {{{"Connection: keep-alive"}, true, kConnModeKeepAlive},
               {{"Connection: Keep-Alive, Upgrade"}, true, kConnModeKeepAlive},
               {{"Connection: close"}, true, kConnModeClose},
               {{"Connection: keep-alive"}, false, kConnModeUnset},
               {{"Connection: close", "Connection: keep-alive"}, true, kConnModeClose},
               {{"Connection: upgrade", "Connection: keep-alive"}, true, kConnModeClose}};
  for (auto &c : cases) {
    RequestHeaders h;
    for (std::string line : c.lines)
      parseHeaderLine(&line[0], line.size(), h, c.keepAlive);
    EXPECT_EQ(h.connMode, c.mode) << c.lines[0];
  }
}

TEST(ContentLengthTest, OnlyPlainDecimalsInRange) {
  struct {
    const char *text;
    int64_t value;
  } cases[] = {{"0", 0},       {"12", 12},   {" 12 ", 12}, {"12abc", -1},
               {"-5", -1},     {"", -1},     {"0x10", -1}, {"99999999999999999999999", -1},
               {"1024", 1024}, {"1025", -1}, {nullptr, -1}};
  for (auto &c : cases)
    EXPECT_EQ(parseContentLength(c.text, 1024), c.value) << (c.text ? c.text : "null");
  EXPECT_EQ(parseContentLength("9223372036854775807", INT64_MAX), INT64_MAX);
  EXPECT_EQ(parseContentLength("9223372036854775808", INT64_MAX), -1);
}

TEST(BoundaryTest, TakenOnlyFromMultipartFormData) {
  struct {
    const char *type, *boundary;
  } cases[] = {{"multipart/form-data; boundary=abc", "--abc"},
               {"multipart/form-data; boundary=\"q r\"", "--q r"},
               {"Multipart/Form-Data; BOUNDARY=x", "--x"},
               {"text/plain; boundary=abc", nullptr},
               {"application/x-www-form-urlencoded", nullptr},
               {"multipart/form-data; boundary=", nullptr},
               {nullptr, nullptr}};
  for (auto &c : cases) {
    char out[80];
    bool ok = multipartBoundary(c.type, out, sizeof out);
    EXPECT_EQ(ok, c.boundary != nullptr) << (c.type ? c.type : "null");
    if (ok && c.boundary) {
      EXPECT_STREQ(out, c.boundary);
    }
  }
}

TEST(HostTextTest, OnlyHostCharactersMayStandInALink) {
  EXPECT_TRUE(isSafeHostText("box-1.example"));
  EXPECT_TRUE(isSafeHostText("[2001:db8::1]"));
  EXPECT_FALSE(isSafeHostText("x\"><script>"));
  EXPECT_FALSE(isSafeHostText("a b"));
  EXPECT_FALSE(isSafeHostText(""));
  EXPECT_FALSE(isSafeHostText(nullptr));
}

TEST(LineMachineTest, EndsHeadersOnEmptyLineWithCrLfOrBareLf) {
  struct {
    const char *bytes;
    HttpState end;
  } cases[] = {{"a\r\n\r\n", BODY_READ}, {"a\n\n", BODY_READ}, {"a\r\n\n", BODY_READ}, {"a\n\r\n", BODY_READ},
               {"a\r\nb", READ_HEADER},  {"a\r\r\n", ONE_LF},  {"a\r\n\r", TWO_CR}};
  for (auto &c : cases) {
    HttpState s = READ_HEADER;
    for (const char *p = c.bytes; *p != '\0' && s != BODY_READ; p++)
      s = scanLineByte(s, static_cast<uint8_t>(*p));
    EXPECT_EQ(s, c.end) << httpStateName(s) << " for case " << ::testing::PrintToString(c.bytes);
  }
}

} // namespace
