// The parameter file upload: what the changes of the file need decides the
// answer, and the file on the device is saved.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>

#include "page_fakes.h"
#include "support/temp_root.h"
#include "vevevadezi/vym/params/param_hooks.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/platform/paths.h"
#include "vevevadezi/vym/web/pages/server_pages.h"

using namespace vym::web;
using namespace vym::web::testing;

namespace {

// Holds the text the fake message page was last given; SetUp clears it so a case that shows no
// message compares against "".
std::string shownMessage;
// Set only by the fake restart page, so it tells whether that page answered.
bool restartShown = false;

class SetParamsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Hooks are reset before the table is built, so no hook installed by an earlier test acts on
    // this table.
    vym::params::setParamHooks(vym::params::ParamHooks{});
    table = vym::params::ParamTable::build();
    ASSERT_NE(nullptr, table);
    shownMessage.clear();
    restartShown = false;
    // The message page returns 3 and the restart page 4, so the value setParamsPage returns shows
    // which page answered.
    setMessagePages(MessagePages{[](PageRequest &, const char *message) {
                                   shownMessage = message;
                                   return 3;
                                 },
                                 [](PageRequest &) {
                                   restartShown = true;
                                   return 4;
                                 }});
  }
  // Leaves no fake pages installed once the test ends.
  void TearDown() override { setMessagePages(MessagePages{nullptr, nullptr}); }

  // An upload descriptor holding text, read to its end as the server leaves it.
  int upload(const std::string &text) {
    root.write("/tmp/upload", text);
    // The descriptor is left at the end of the file, so the page cannot rely on the current offset
    // to read the text back.
    int fd = open(root.host("/tmp/upload").c_str(), O_RDONLY);
    lseek(fd, 0, SEEK_END);
    return fd;
  }

  TempRoot root;
  std::unique_ptr<vym::params::ParamTable> table;
};

TEST_F(SetParamsTest, AnswerFollowsWhatTheFileChanges) {
  struct Case {
    const char *name;
    const char *file; // null: no upload
    int result;
    const char *message; // null: the restart page
    const char *saved;   // a line the saved file then holds, null: not saved
  } cases[] = {
      {"no upload", nullptr, 3, kInvalidParamFile, nullptr},
      {"unchanged", " admin_name = Admin\n", 3, kInvalidParamFile, nullptr},
      {"applied at once", " cpuLoadPoll = 7\n", 3, kParamsChanged, "cpuLoadPoll = 7"},
      {"services restart", " sys_name = renamed\n", 3, kParamsChanged, "sys_name = renamed"},
      {"device restarts", " ip_filter_1 = 198.51.100.7\n", 4, nullptr, "ip_filter_1 = 198.51.100.7"},
  };
  for (const Case &c : cases) {
    // SetUp runs again for each case, rebuilding the table and the captured answers, so a change
    // made by one case does not make the next case's file count as changed or unchanged.
    SetUp();
    // The saved file is removed first, so reading "<missing>" afterwards shows that this case
    // saved nothing; /etc must exist for a save to succeed.
    unlink(root.host("/etc/params.dat").c_str());
    root.makeDir("/etc");
    FakeRequest request;
    // -1 stands for "no upload".
    request.uploadFd = c.file != nullptr ? upload(c.file) : -1;
    EXPECT_EQ(c.result, setParamsPage(request, *table)) << c.name;
    // In every case the page gives the upload up and sets the request's descriptor to -1, even
    // when none was given.
    EXPECT_EQ(-1, request.uploadFd) << c.name;
    // Exactly one of the two pages answers: the restart page when no message is expected, the
    // message page otherwise.
    EXPECT_EQ(c.message == nullptr, restartShown) << c.name;
    EXPECT_EQ(c.message != nullptr ? c.message : "", shownMessage) << c.name;
    std::string saved = root.read("/etc/params.dat");
    if (c.saved == nullptr) {
      EXPECT_EQ("<missing>", saved) << c.name;
    } else {
      EXPECT_NE(std::string::npos, saved.find(c.saved)) << c.name << "\n" << saved;
    }
  }
}

// With both pages null the page returns a negative value instead of answering.
TEST_F(SetParamsTest, FailsWithoutItsAnswerPages) {
  setMessagePages(MessagePages{nullptr, nullptr});
  FakeRequest request;
  EXPECT_GT(0, setParamsPage(request, *table));
}

} // namespace
