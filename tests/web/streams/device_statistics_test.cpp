// The device statistics block of "/info/dev": the largest page, the least
// room a page left and the largest variable store, each with its page.
#include <gtest/gtest.h>
#include <string.h>
#include <string>

#include "support/pipe_text.h"
#include "vevevadezi/vym/web/dispatch/page_source.h"
#include "vevevadezi/vym/web/dispatch/page_statistics.h"
#include "vevevadezi/vym/web/streams/device_statistics.h"
#include "vevevadezi/vym/web/template/variable_store.h"

using namespace vym::web;

namespace {

// A page table in which only indexes 2 and 3 have paths; every other method returns a fixed value,
// so the statistics block depends only on pagePath.
struct NamedPages : PageTable {
  int findPage(const char *) override { return 0; }
  const char *pagePath(int index) override {
    return index == 2 ? "/big.html" : index == 3 ? "/tight.html" : "";
  }
  bool isRaw(int) override { return false; }
  int checkAccess(int, HttpConnection &) override { return 1; }
  int callHandler(int, HttpConnection &) override { return 1; }
  int showRedirector(HttpConnection &) override { return 0; }
  const char *modelName() override { return ""; }
};

class DeviceStatisticsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The fake table is installed, and the page and variable store figures are cleared so each
    // test starts from zero.
    setPageTable(&pages);
    resetPageStatistics();
    VariableStore::resetStatistics();
  }
  void TearDown() override {
    setPageTable(nullptr);
    resetPageStatistics();
  }
  static std::string block() {
    int r = vym::runtime::HtmlStream::launch(new vym::runtime::HtmlStream("DevStats"), writeDeviceStatistics);
    // A result above 1 carries the stream's pipe descriptor above the low 8 bits; anything else
    // means no stream was started.
    return r > 1 ? readAll(r >> 8) : "<no stream>";
  }
  NamedPages pages;
};

TEST_F(DeviceStatisticsTest, BeforeAnyPageTheFiguresNameNoPage) {
  std::string text = block();
  EXPECT_EQ(text.find("<H3> Device statistics </H3>\n"), 0u) << text;
  // With no page noted, each figure is 0, the page index is not valid, and the variable store
  // shows its limit of 4080.
  EXPECT_NE(text.find("<tr><td> Max PageSize <td> 0 <td> of 0 <td> illegal index?! </tr>\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<tr><td> Min PageLeft <td> 0 <td> of 0 <td> illegal index?! </tr>\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<tr><td> Max VBuffer <td> 0 <td> of 4080 <td> illegal index?! </tr>\n"),
            std::string::npos)
      << text;
}

// The largest page and the least room are kept apart: a smaller page that
// had less room is the tight one, not the large one.
TEST_F(DeviceStatisticsTest, LargestPageAndLeastRoomEachKeepTheirPage) {
  // The pages leave 18000, 100, 28000 and 57450 bytes of room: page 2's 40000 is the largest size,
  // while page 3's 100 of 600 is the least room, and the later 550 of 58000 does not replace it.
  notePageExpanded(2, 40000, 58000);
  notePageExpanded(3, 500, 600);
  notePageExpanded(2, 30000, 58000);
  notePageExpanded(3, 550, 58000);
  PageStatistics figures = pageStatistics();
  EXPECT_EQ(figures.maxSize, 40000);
  EXPECT_EQ(figures.maxSizeLimit, 58000);
  EXPECT_EQ(figures.maxSizePage, 2);
  EXPECT_EQ(figures.minLeft, 100);
  EXPECT_EQ(figures.minLeftLimit, 600);
  EXPECT_EQ(figures.minLeftPage, 3);
  std::string text = block();
  EXPECT_NE(text.find("<tr><td> Max PageSize <td> 40000 <td> of 58000 <td> /big.html </tr>\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<tr><td> Min PageLeft <td> 100 <td> of 600 <td> /tight.html </tr>\n"),
            std::string::npos)
      << text;
}

} // namespace
