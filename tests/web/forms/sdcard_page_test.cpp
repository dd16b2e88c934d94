// The memory card page: each slot state's texts, the free and total space of
// a mounted card in the page's rounding, and "no" while nothing is mounted.
#include <gtest/gtest.h>
#include <string>

#include "form_fixture.h"
#include "vevevadezi/vym/core/files/file_utils.h"
#include "vevevadezi/vym/maint/storage_slot.h"
#include "vevevadezi/vym/platform/mounter.h"
#include "vevevadezi/vym/web/forms/sdcard_page.h"

namespace vym::web::testing {
namespace {

// Every mount succeeds; nothing is mounted for real.
class AcceptingMounter : public platform::Mounter {
public:
  int attachLoop(const char *, const char *) override { return 0; }
  int detachLoop(const char *) override { return 0; }
  int mountReadOnly(const char *, const char *, const char *) override { return 0; }
  int unmount(const char *) override { return 0; }
  int mountFileSystem(const char *, const char *, const char *, bool, const char *) override { return 0; }
  int unmountWith(const char *, int) override { return 0; }
};

class SdcardPageTest : public FormTest {
protected:
  void SetUp() override {
    FormTest::SetUp();
    params::setParamTable(table.get());
    platform::setMounter(&mounter);
    root.makeDir("/var/slot1");
  }
  void TearDown() override {
    maint::storageSlot().unmount();
    platform::setMounter(nullptr);
    params::setParamTable(nullptr);
    FormTest::TearDown();
  }
  std::string var(FakeRequest &r, const char *name) {
    const char *v = r.store.find(name);
    return v != nullptr ? v : "(unset)";
  }
  AcceptingMounter mounter;
};

TEST_F(SdcardPageTest, EachSlotStateHasItsTexts) {
  struct Case {
    int state;
    const char *status, *required;
  };
  const Case cases[] = {
      {0, "SD card not found, please insert SD card.", "(unset)"},
      {1, "SD card found, but formatting required.", "Required (FAT32)"},
      {2, "SD card found, but write protected.", "not required"},
      {3, "SD card found.", "not required"},
  };
  for (const Case &c : cases) {
    maint::storageSlot().setState(c.state);
    auto r = request("/maintenance/sdcard.html", "");
    EXPECT_EQ(sdcardPage(*r, context()), 1);
    EXPECT_EQ(var(*r, "SDstat"), c.status) << c.state;
    EXPECT_EQ(var(*r, "SDreq"), c.required) << c.state;
    EXPECT_EQ(var(*r, "SDMou"), "no") << "nothing is mounted";
    EXPECT_EQ(var(*r, "SDNam"), "(unset)");
  }
}

TEST_F(SdcardPageTest, AMountedCardShowsItsFreeAndTotalSpace) {
  ASSERT_EQ(maint::storageSlot().mount("p1"), 1);
  uint32_t totalKb = 0, freeKb = 0;
  ASSERT_TRUE(files::diskSpaceKb("/var/slot1", &totalKb, &freeKb));
  auto r = request("/maintenance/sdcard.html", "");
  EXPECT_EQ(sdcardPage(*r, context()), 1);
  EXPECT_EQ(var(*r, "SDstat"), "SD card found.");
  EXPECT_EQ(var(*r, "SDMou"), "yes (" + std::to_string(shownMegabytes(freeKb)) + "/" +
                                  std::to_string(shownMegabytes(totalKb)) + " MB free)");
}

TEST(SdcardSpace, MegabytesAreRoundedFrom521KbAndNeverOverflow) {
  struct Case {
    uint32_t kb, mb;
  };
  const Case cases[] = {{0, 0}, {502, 0}, {503, 1}, {1526, 1}, {1527, 2}, {4294967295u, 4194304}};
  for (const Case &c : cases)
    EXPECT_EQ(shownMegabytes(c.kb), c.mb) << c.kb;
}

} // namespace
} // namespace vym::web::testing
