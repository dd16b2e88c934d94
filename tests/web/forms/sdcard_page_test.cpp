// The memory card page's texts from the slot's facts: the state's lines, the
// label, and the space in MB with the page's rounding ((KB + 521) / 1024).
#include <gtest/gtest.h>
#include <string>

#include "vevevadezi/vym/web/forms/sdcard_page.h"

namespace vym::web {
namespace {

std::string var(const VariableStore &vars, const char *name) {
  const char *value = vars.find(name);
  return value != nullptr ? value : "<unset>";
}

TEST(SdcardPageTest, StateLabelAndSpaceTexts) {
  struct {
    const char *name;
    CardFacts card;
    const char *stat, *req, *label, *mounted;
  } cases[] = {
      {"no card",
       {0, "", false, 0, 0},
       "SD card not found, please insert SD card.",
       "<unset>",
       "<unset>",
       "no"},
      {"unusable",
       {1, "", false, 0, 0},
       "SD card found, but formatting required.",
       "Required (FAT32)",
       "<unset>",
       "no"},
      {"read-only",
       {2, "NUS_SD", true, 2047, 503},
       "SD card found, but write protected.",
       "not required",
       "NUS_SD",
       "yes (1/2 MB free)"},
      {"ready, rounded down",
       {3, "", true, 1024 * 1024, 502},
       "SD card found.",
       "not required",
       "<unset>",
       "yes (0/1024 MB free)"},
      {"ready, full", {3, "<b>", true, 2048, 0}, "SD card found.", "not required", "&lt;b&gt;", "no"},
      {"mounted but unknown state",
       {7, "", true, 4096, 4096},
       "SD card not found, please insert SD card.",
       "<unset>",
       "<unset>",
       "yes (4/4 MB free)"},
      {"largest card",
       {3, "", true, 0xffffffffu, 0xffffffffu},
       "SD card found.",
       "not required",
       "<unset>",
       "yes (4194304/4194304 MB free)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    VariableStore vars;
    setCardVars(vars, c.card);
    EXPECT_EQ(var(vars, "SDstat"), c.stat);
    EXPECT_EQ(var(vars, "SDreq"), c.req);
    EXPECT_EQ(var(vars, "SDNam"), c.label);
    EXPECT_EQ(var(vars, "SDMou"), c.mounted);
  }
}

} // namespace
} // namespace vym::web
