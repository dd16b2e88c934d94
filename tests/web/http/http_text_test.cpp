// Content types by file name and the date form of the header lines.
#include "vevevadezi/vym/web/http/http_text.h"

#include <gtest/gtest.h>
#include <string>

#include "support/fake_wall_clock.h"

using namespace vym::web;

namespace {

TEST(ContentTypeTest, ByExtensionCaseIgnored) {
  struct {
    const char *path, *type;
  } cases[] = {{"/a.jpg", "image/jpeg"},
               {"/a.JPEG", "image/jpeg"},
               {"/a.jpe", "image/jpeg"},
               {"/a.gif", "image/gif"},
               {"/a.png", "image/png"},
               {"/s.css", "text/css"},
               {"/r.txt", "text/plain"},
               {"/r.text", "text/plain"},
               {"/f.bin", "application/octet-stream"},
               {"/z.zip", "application/zip"},
               {"/z.gz", "application/zip"},
               {"/p.php", "application/x-httpd-php"},
               {"/c.cgi", "application/x-httpd-cgi"},
               {"/j.js", "application/x-javascript"},
               {"/i.html", "text/html"},
               {"/noext", "text/html"},
               {"/a.verylongextension", "text/html"},
               {nullptr, "text/html"}};
  for (auto &c : cases)
    EXPECT_STREQ(contentTypeFor(c.path), c.type) << (c.path ? c.path : "null");
}

TEST(HttpDateTest, Rfc1123FormOfGivenTimes) {
  struct {
    time_t t;
    const char *text;
  } cases[] = {{784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
               {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
               {2145916799, "Thu, 31 Dec 2037 23:59:59 GMT"}};
  // Twice over, each time after another time and once more right after it:
  // a text kept from an earlier call is never the wrong one.
  for (int pass = 0; pass < 2; ++pass) {
    for (auto &c : cases) {
      for (int again = 0; again < 2; ++again) {
        char out[kHttpDateLength + 1];
        EXPECT_EQ(formatHttpDate(out, sizeof out, c.t), kHttpDateLength);
        EXPECT_STREQ(out, c.text);
      }
    }
  }
  // A short buffer takes what fits; the length is the whole text's.
  char shortOut[8];
  EXPECT_EQ(formatHttpDate(shortOut, sizeof shortOut, 784111777), kHttpDateLength);
  EXPECT_STREQ(shortOut, "Sun, 06");
}

// "Now" is the device's time of day (the wall-clock seam), which the SNTP
// client sets; the host's clock is never read.
TEST(HttpDateTest, NowIsTheDevicesTimeOfDay) {
  FakeWallClock clock(784111777);
  char out[kHttpDateLength + 1];
  EXPECT_EQ(formatHttpDate(out, sizeof out, 0), kHttpDateLength);
  EXPECT_STREQ(out, "Sun, 06 Nov 1994 08:49:37 GMT");
  // The next second is the next text, also right after the same second.
  EXPECT_EQ(formatHttpDate(out, sizeof out, 0), kHttpDateLength);
  EXPECT_STREQ(out, "Sun, 06 Nov 1994 08:49:37 GMT");
  clock.setSeconds(784111778);
  EXPECT_EQ(formatHttpDate(out, sizeof out, 0), kHttpDateLength);
  EXPECT_STREQ(out, "Sun, 06 Nov 1994 08:49:38 GMT");
}

} // namespace
