// "/info/usb": the stream carries what the installed writer of the USB table
// writes, and nothing without one.
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "../pages/page_fakes.h"
#include "vevevadezi/vym/web/streams/usb_info_page.h"

#include "support/pipe_text.h"

using vym::runtime::HtmlStream;

namespace {

TEST(UsbInfoPage, StreamsTheInstalledWriter) {
  vym::web::setUsbInfoWriter([](HtmlStream &s) { s.printf("<table>%d rows</table>", 3); });
  vym::web::testing::FakeRequest request;
  int result = vym::web::usbInfoPage(request);
  ASSERT_GT(result, 0);
  EXPECT_EQ(HtmlStream::kPipeReadState, result & 0xff);
  EXPECT_EQ("text/html", request.contentType);
  EXPECT_EQ("<table>3 rows</table>", readAll(result >> 8));

  vym::web::setUsbInfoWriter(nullptr);
  result = vym::web::usbInfoPage(request);
  ASSERT_GT(result, 0);
  EXPECT_EQ("", readAll(result >> 8));
}

} // namespace
