/*
 * Runs the info pages through the form fixture: request() builds a request for a path and its form
 * text, a page handler either fills the request's variable store or starts a stream task, and
 * streamBody reads that task's pipe to its end. The device page is checked for how it stores a new
 * CPU poll interval, clears the load history and draws the graph file; the filter page for how it
 * shows each address filter entry and the HTTP port state; and the index, file and directory pages
 * for their variables and output. The fixture's parameter table is installed as the global one for
 * the pages to read.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "../forms/form_fixture.h"
#include "support/pipe_text.h"
#include "vevevadezi/vym/core/runtime/load_history.h"
#include "vevevadezi/vym/core/runtime/process_state.h"
#include "vevevadezi/vym/params/change_actions.h"
#include "vevevadezi/vym/web/streams/dev_info_page.h"
#include "vevevadezi/vym/web/streams/filter_info_page.h"
#include "vevevadezi/vym/web/streams/info_pages.h"

namespace vym::web::testing {
namespace {

// The body a stream task writes into its pipe, to its end.
std::string streamBody(int result) {
  // A result above 1 carries the pipe descriptor above the low 8 bits; other results have no body.
  return result > 1 ? readAll(result >> 8) : std::string();
}

class InfoPagesTest : public FormTest {
protected:
  void SetUp() override {
    FormTest::SetUp();
    // The global table is cleared again before FormTest's teardown, so it never points at a freed
    // table.
    params::setParamTable(table.get());
    // The graph is drawn to /tmp/tmp.bmp, and the file pages read files under /tmp.
    root.makeDir("/tmp");
  }
  void TearDown() override {
    params::setParamTable(nullptr);
    FormTest::TearDown();
  }
};

TEST_F(InfoPagesTest, DevicePageDrawsTheGraphAndTakesAnIntervalWithinItsLimits) {
  struct Case {
    const char *form;
    const char *stored;
    bool cleared;
  };
  // The cases share one table in order: an empty form keeps the default 1, the first "5" is stored
  // and clears the history, the same value again leaves the history alone, and too large, negative
  // or non-numeric values leave 5 in place.
  const Case cases[] = {
      {"", "1", false},
      {"pollI=5", "5", true},
      {"pollI=5", "5", false}, // unchanged: the history stays
      {"pollI=99999", "5", false},
      {"pollI=-3", "5", false},
      {"pollI=abc", "5", false},
  };
  for (const Case &c : cases) {
    runtime::LoadHistory &history = runtime::loadHistory();
    // Two samples are added in every round, so a cleared history shows as an index back at 0.
    history.addSample({0, 10}, {100, 50, 50});
    history.addSample({5, 20}, {100, 50, 50});
    int before = history.snapshot().index;
    ASSERT_GT(before, 0);
    auto r = request("/info/dev", c.form);
    std::string body = streamBody(devInfoPage(*r));
    EXPECT_EQ(value("cpuLoadPoll"), c.stored) << c.form;
    EXPECT_EQ(history.snapshot().index == 0, c.cleared) << c.form;
    EXPECT_EQ(r->contentType, "text/html");
    EXPECT_NE(body.find("name=\"pollI\" size=\"5\" value=\"" + std::string(c.stored) + "\""),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("<img src=\"/bin/cpu.bmp\""), std::string::npos);
    EXPECT_NE(body.find("<td>RamFS<td>0<td>/romfs"), std::string::npos) << body;
    // "BM" is the signature at the start of a BMP file.
    EXPECT_EQ(root.read("/tmp/tmp.bmp").substr(0, 2), "BM") << "the graph is drawn before the page shows it";
  }
}

TEST_F(InfoPagesTest, FilterPageShowsEntriesAndWhetherHttpIsBlocked) {
  params::ParamBatch batch;
  // A valid wildcard entry, an address with an octet above 255, and markup that must come out
  // escaped.
  table->find("ip_filter_1")->set("192.0.2.*");
  table->find("ip_filter_on_1")->set("on");
  table->find("ip_filter_2")->set("300.1.1.1");
  table->find("ip_filter_3")->set("<b>");
  for (const char *allowed : {"on", "off"}) {
    table->find("http_allowed")->set(allowed);
    auto r = request("/info/filter", "");
    std::string body = streamBody(filterInfoPage(*r));
    EXPECT_NE(
        body.find(
            "<tr><td> 1 <td> &radic; <td> 192.0.2.* <td>  IpAddr:192.0.2.0  IpMask:255.255.255.0  </tr>"),
        std::string::npos)
        << body;
    EXPECT_NE(body.find("<tr><td> 2 <td> &nbsp <td> 300.1.1.1 <td> mismatch </tr>"), std::string::npos)
        << body;
    EXPECT_NE(body.find("<td> &lt;b&gt; <td> mismatch"), std::string::npos) << body;
    // The text flips with http_allowed.
    EXPECT_NE(body.find(std::string(allowed) == "on" ? "HTTP Port:80 is not blocked.<p>"
                                                     : "HTTP Port:80 is  blocked.<p>"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("Protection level is \""), std::string::npos);
  }
}

TEST_F(InfoPagesTest, IndexDirectoryAndFilePages) {
  runtime::KickOff.store(7);
  auto r = request("/info/index.html", "");
  // The index page returns 1 and fills variables rather than starting a stream.
  EXPECT_EQ(infoIndexPage(*r), 1);
  EXPECT_STREQ(r->store.find("Kickoffs"), "7");
  EXPECT_NE(r->store.find("Alivetime"), nullptr);
  EXPECT_NE(r->store.find("UsbDeviceInfoPath"), nullptr);

  root.write("/tmp/visible.txt", "hello info\n", 0644);
  // The form text carries the path of the file or directory to show.
  r = request("/info/file", "/tmp/visible.txt");
  EXPECT_EQ(streamBody(fileInfoPage(*r)), "hello info\n");
  EXPECT_EQ(r->contentType, "text/plain");
  r = request("/info/dir", "/tmp");
  EXPECT_NE(streamBody(dirInfoPage(*r)).find("visible.txt"), std::string::npos);
  EXPECT_EQ(r->contentType, "text/html");
}

} // namespace
} // namespace vym::web::testing
