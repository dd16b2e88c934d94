// "/info/cleancerts": every file of the certificate table goes, CA store
// files and anything else in /flash stay, and the index page follows.
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "form_fixture.h"
#include "vevevadezi/vym/core/files/cert_files.h"
#include "vevevadezi/vym/web/forms/cert_pages.h"

namespace vym::web::testing {
namespace {

class CleanCertsTest : public FormTest {
protected:
  void SetUp() override {
    FormTest::SetUp();
    params::setParamTable(table.get());
    root.makeDir("/flash");
  }
  void TearDown() override {
    params::setParamTable(nullptr);
    FormTest::TearDown();
  }
  bool exists(const char *path) { return access(root.host(path).c_str(), F_OK) == 0; }
};

TEST_F(CleanCertsTest, RemovesEveryTableFileAndNothingElse) {
  for (int index = 0; index <= 9; ++index)
    root.write(files::certFilePath(index), "-----BEGIN-----\n", 0600);
  root.write("/flash/0123abcd.0", "ca\n", 0644);
  root.write("/flash/params.keep", "other\n", 0644);

  auto r = request("/info/cleancerts", "");
  std::string page = pipeText(cleanCertsPage(*r));

  for (int index = 0; index <= 9; ++index)
    EXPECT_FALSE(exists(files::certFilePath(index))) << files::certFilePath(index);
  EXPECT_TRUE(exists("/flash/0123abcd.0"));
  EXPECT_TRUE(exists("/flash/params.keep"));
  EXPECT_EQ(page, "{./info/index.html}\n");
}

} // namespace
} // namespace vym::web::testing
