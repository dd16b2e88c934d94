// Pages expanded against the device: page files below the root, parameters
// through the registry, and text from outside shown as text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/fake_mounter.h"
#include "support/temp_root.h"
#include "vevevadezi/vym/core/files/web_image.h"
#include "vevevadezi/vym/params/param_hooks.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/platform/mounter.h"
#include "vevevadezi/vym/web/pages/device_template_host.h"
#include "vevevadezi/vym/web/pages/page_registry.h"
#include "vevevadezi/vym/web/template/template_reader.h"

using namespace vym::web;

namespace {

class Request : public TemplateContext {
public:
  VariableStore &variables() override { return store; }
  std::string language() const override { return "en"; }
  std::string metaRefresh() const override { return ""; }
  VariableStore store;
};

class DeviceHostTest : public ::testing::Test {
protected:
  void SetUp() override {
    vym::params::setParamHooks(vym::params::ParamHooks{});
    table = vym::params::ParamTable::build();
    ASSERT_NE(nullptr, table);
    vym::params::setParamTable(table.get());
    registry = std::make_unique<DevicePageRegistry>(*table, 0);
    host = std::make_unique<DeviceTemplateHost>(*registry);
  }
  void TearDown() override { vym::params::setParamTable(nullptr); }

  std::string expand(const std::string &text) {
    std::vector<char> block(16384 + TemplateReader::kOverrunReserve);
    TemplateReader reader(request, *host, text);
    int n =
        reader.expand(block.data(), block.data() + 16384, VariableStore::kNoIndex, TemplateReader::kNoStop);
    return std::string(block.data(), static_cast<size_t>(n));
  }

  TempRoot root;
  std::unique_ptr<vym::params::ParamTable> table;
  std::unique_ptr<DevicePageRegistry> registry;
  std::unique_ptr<DeviceTemplateHost> host;
  Request request;
};

TEST_F(DeviceHostTest, IncludesPageFilesBelowTheRoot) {
  root.write("/romfs/templates/inc/head.html", "<title>{sys_name}</title>");
  ASSERT_NE(0, table->find("sys_name")->set("box"));
  EXPECT_EQ("<title>box</title>|", expand("{./inc/head.html}|{./inc/none.html}"));
}

// Page files are held in memory between requests, but a file changed on
// disk is read again, also when its size stays the same and the change
// falls within the same tick of the file clock.
TEST_F(DeviceHostTest, AChangedPageFileIsReadAgain) {
  const char *words[] = {"one", "two", "six"};
  for (const char *word : words) {
    root.write("/romfs/templates/inc/word.html", word);
    EXPECT_EQ(std::string("<") + word + ">", expand("<{./inc/word.html}>"));
    int fd = open(root.host("/romfs/templates/inc/word.html").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string text;
    EXPECT_TRUE(host->readOpenFile(fd, text));
    close(fd);
    EXPECT_EQ(word, text);
  }
}

// Includes of the mounted image are read once and held by path, without a
// look at the file per page; a new image mounted brings its own.
TEST_F(DeviceHostTest, IncludesOfTheMountedImageAreHeldUntilTheNextMount) {
  root.makeDir("/flash");
  root.write("/romfs/templates/inc/word.html", "old");
  FakeMounter mounter;
  vym::platform::setMounter(&mounter);
  ASSERT_EQ(vym::files::mountImage(), 1);
  EXPECT_EQ("<old>", expand("<{./inc/word.html}>"));
  root.write("/romfs/templates/inc/word.html", "new");
  EXPECT_EQ("<old>", expand("<{./inc/word.html}>"));
  vym::files::unmountImage();
  ASSERT_EQ(vym::files::mountImage(), 1);
  EXPECT_EQ("<new>", expand("<{./inc/word.html}>"));
  std::string text;
  EXPECT_TRUE(host->readFile("/romfs/templates/inc/word.html", text));
  EXPECT_EQ("new", text);
  EXPECT_FALSE(host->readFile("/romfs/templates/inc/none.html", text));
  vym::files::unmountImage();
  vym::platform::setMounter(nullptr);
  vym::files::resetWebImageForTesting();
}

TEST_F(DeviceHostTest, TextFromOutsideRendersAsText) {
  const char *hostile = "<script>alert('x')</script>\"{x}";
  const char *shown = "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&quot;{x}";
  ASSERT_NE(0, table->find("sys_name")->set(hostile));
  ASSERT_NE(0, table->find("ip_filter_2")->set(hostile));
  request.store.setTextVar("UsbName", hostile);
  request.store.setVarf("params#", "%d", table->countVisible(3));
  std::string expected = std::string("<input value=\"") + shown + "\">" + shown + "|" + shown + "|" + shown;
  EXPECT_EQ(expected, expand("<input value=\"{sys_name}\">{[ip_filter_]{$_=2?{ip_filter_}|}}|{UsbName}|"
                             "{[params]{paramsname_=sys_name?{paramsvalue_}|}}"));
}

} // namespace
