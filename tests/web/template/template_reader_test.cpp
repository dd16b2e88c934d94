// The template constructs, each with its edge cases, against byte-exact output.
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/case_name.h"
#include "template_fakes.h"

using namespace vym::web;
using namespace vym::web::testing;

namespace {

struct ExpandCase {
  const char *text;
  const char *expected;
};

// The variables, parameters and files every case below sees.
void fillDevice(FakeContext &ctx, FakeHost &host) {
  ctx.store.setVar("x", "on");
  ctx.store.setVar("n", "3");
  ctx.store.setVar("sel", "2");
  ctx.store.setVar("Empty", "");
  ctx.store.setVar("UTAB#", "3");
  ctx.store.setIndexedVar("UTAB_slot_", 0, "a");
  ctx.store.setIndexedVar("UTAB_slot_", 1, "b");
  ctx.store.setIndexedVar("UTAB_slot_", 2, "c");
  ctx.store.setVar("Markup", "<b>bold</b>&ndash;");
  ctx.refresh = "<meta http-equiv=\"refresh\" content=\"5; URL=/start.html\">";
  host.features = {"wlan"};
  host.params = {{"sys_name", "box"},
                 {"Sys", "upper"},
                 {"fam_1", "one"},
                 {"fam_2", "two"},
                 {"owner", "<a href='x'>&\"{"}};
  host.rowCounts = {{"fam_", 2}};
  host.lists = {{"lst", FakeList{3, 1}}};
  host.listed = {{"alpha", "1"}, {"beta", "<2>"}};
  host.files = {{"/romfs/templates/inc/head.html", "[{x}]"},
                {"/romfs/templates/self.html", "a{./self.html}"},
                {"/romfs/templates/twice.html", "{./twice.html}{./twice.html}"},
                {"/romfs/custom/inc/custom.html", "custom"},
                {"/romfs/templates/inc/custom.html", "plain"}};
  host.translations = {{"Yes", "Ja"}, {"Quote", "Sag \"hallo\""}};
}

class ExpandTable : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandTable, WritesExactly) {
  FakeContext ctx;
  FakeHost host;
  fillDevice(ctx, host);
  EXPECT_EQ(GetParam().expected, expandTemplate(ctx, host, GetParam().text)) << GetParam().text;
}

const ExpandCase kValueCases[] = {
    {"plain text\n", "plain text\n"},
    {"{x}", "on"},
    {"{?x}", "on"},
    {"{unknown}|{Unknown}", "|"},
    {"{Sys}", ""},                                         // upper case, not stored: never a parameter
    {"{sys_name}", "box"},                                 // not stored: the parameter
    {"{owner}", "&lt;a href=&#39;x&#39;&gt;&amp;&quot;{"}, // parameter texts are escaped
    {"{Markup}", "<b>bold</b>&ndash;"},                    // handler markup stays as it is
    {"{lang}", "en"},
    {"{MetaAutoRefresh}", "<meta http-equiv=\"refresh\" content=\"5; URL=/start.html\">"},
    {"{ChopProd}/{ChoPro}", "myBox/Box"},
    {"{VUD_CFG_wlan}|{VUD_CFG_relay}", "1|"},
    {"{prodpa_serial}{softpa_version}{firmpa_level}", "p:serials:versionf:level"},
    {"{certself_CN}{certca_O}{certrequ_C}", "3/CN9/O6/C"},
    {"{#}", "-2147483647"},
    {"{#UTAB}{#fam_}{#lst}{#none}", "3230"},
    {"{UTAB_slot_-2}", "b"},
    {"{UTAB_slot_-0}|{UTAB_slot_-2147483648}|{UTAB_slot_-99999999999999999999}", "||"},
    {"{ a}{\tb}", "{ a}{\tb}"},
    {"\\{x}\\\\", "{x}\\"},
    {"{}", ""},
    {"{x", ""},
};
INSTANTIATE_TEST_SUITE_P(Values, ExpandTable, ::testing::ValuesIn(kValueCases),
                         [](const auto &info) { return readableCaseName(info.index, info.param.text); });

const ExpandCase kConditionCases[] = {
    {"{x?yes|no}", "yes"},
    {"{unset?yes|no}", "no"},
    {"{Empty?yes|no}", "no"},
    {"{x=ON?yes|no}", "yes"},
    {"{x=of?yes|no}", "no"},
    {"{x!on?ne|eq}", "eq"},
    {"{n<5?lt|ge}{n<3?lt|ge}{n>2?gt|le}{n>3?gt|le}", "ltgegtle"},
    {"{x={x}?same|diff}", "same"},
    {"{n={#UTAB}?three|other}", "three"},
    {"{x=o{}n?cut|whole}", "whole"},
    {"{x=o\\n?esc|no}", "esc"},
    {"{x?{n?1|2}|3}", "1"},
    {"{unset?{n?1|2}|{n?4|5}}", "4"},
    {"{x?a\\|b|c}", "a|b"},
    {"{unset?a|b\\}c}", "b}c"},
    {"{~?odd|even}", "even"},
    {"{x]then|else}", "then"},
    // Parts skipped past several machine words, their braces anywhere in them.
    {"{unset?0123456789abcdef{x}0123456789{n?a|b}0123|no, skipped past}", "no, skipped past"},
    {"{x?yes|0123456789abcdefghij{n}0123456789{n?{x}|b}}after a long else", "yesafter a long else"},
};
INSTANTIATE_TEST_SUITE_P(Conditions, ExpandTable, ::testing::ValuesIn(kConditionCases),
                         [](const auto &info) { return readableCaseName(info.index, info.param.text); });

const ExpandCase kRepeatCases[] = {
    {"{[3]{#}:{$_} }", "1:0 2:1 3:2 "},
    {"{[2+5]{$_3},}", "005,006,"},
    {"{[2-3]{$_},{$_+10};}", "-3,7;-2,8;"},
    {"{[1]{$_2474833648}|{$_+99999999999}|{n<99999999999?lt|ge}}", "00000000000000000000|2147483647|lt"},
    {"{[4]{~?odd|even},}", "even,odd,even,odd,"},
    {"{[3]{_sel=#?*|-}}", "-*-"}, // a plain variable inside a repeat: "_" form,
    {"{[UTAB]{UTAB_slot_};}", "a;b;c;"},
    {"{[fam_+1]{$_}={fam_},}", "1=one,2=two,"},
    {"{[lst]<o v=\"{lst}\"{lst={_lst}? sel|}>{-lst}</o>}",
     "<o v=\"k0\">Row 0</o><o v=\"k1\" sel>Row 1</o><o v=\"k2\">Row 2</o>"},
    {"{[0]body{x}}after", "after"},
    {"{[none]body}after", "after"},
    {"{[2]{[2]{$_}}|}", "01|01|"},
    {"{[2]<script a>{}</script>}", "<script a>{<script a>{</script>}"},
    {"{[2]{paramsname_}={paramsvalue_};}", "alpha=1;beta=&lt;2&gt;;"},
};
INSTANTIATE_TEST_SUITE_P(Repeats, ExpandTable, ::testing::ValuesIn(kRepeatCases),
                         [](const auto &info) { return readableCaseName(info.index, info.param.text); });

const ExpandCase kBlockCases[] = {
    {"<script type=\"x\">if (a) { b(); } M(\"Yes\")</script>{x}",
     "<script type=\"x\">if (a) { b(); } Ja</script>on"},
    {"<script>{x}</script>", "<script>on</script>"},
    {"<script a>\\{x}</script>", "<script a>\\{x}</script>"},
    {"M(\"Yes\") Ml(\"Yes\") ML(\"Yes\") M('Yes')", "Ja Ja \"Ja\" Ja"},
    {"ML(\"Quote\")", "\"Sag \\\"hallo\\\"\""},
    {"M(\"Say (twice) no\")", "Say (twice) no"},
    {"M(\"\")x", "x"},
    {"Model M(2) MX", "Model M(2) MX"},
    {"M(\"unclosed", "unclosed"},
    {"<{./inc/head.html}>", "<[on]>"},
    {"{./missing.html}|{./../etc/passwd}|{.relative}", "||"},
    {"{./self.html}", "aaaaaaaaaaaaaaaa"},
    {"{./inc/custom.html}", "plain"},
};
INSTANTIATE_TEST_SUITE_P(Blocks, ExpandTable, ::testing::ValuesIn(kBlockCases),
                         [](const auto &info) { return readableCaseName(info.index, info.param.text); });

TEST(TemplateReader, CustomPagesComeFirstWhileSwitchedOn) {
  FakeContext ctx;
  FakeHost host;
  fillDevice(ctx, host);
  ctx.custom = true;
  EXPECT_EQ("custom|[on]", expandTemplate(ctx, host, "{./inc/custom.html}|{./inc/head.html}"));
}

TEST(TemplateReader, OverrunStopsWithNoteAndNeverPassesTheBlock) {
  FakeContext ctx;
  FakeHost host;
  constexpr size_t kBlock = 64;
  // A long value, then more text: the value is cut at the block end.
  std::string big(5000, 'v');
  ctx.store.setVar("big", big.c_str());
  struct Case {
    const char *text;
    std::string expected;
  } cases[] = {
      {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
       std::string(65, 'x') + "\n<br>ERROR BUFFER OVERRUN?! (65) <br>\n"},
      {"{big}tail", std::string(kBlock + TemplateReader::kOverrunReserve, 'v')},
  };
  for (const Case &c : cases) {
    std::vector<char> block(kBlock + TemplateReader::kOverrunReserve + 16, '#');
    TemplateReader reader(ctx, host, c.text);
    int n =
        reader.expand(block.data(), block.data() + kBlock, VariableStore::kNoIndex, TemplateReader::kNoStop);
    EXPECT_EQ(c.expected, std::string(block.data(), static_cast<size_t>(n))) << c.text;
    EXPECT_TRUE(reader.overrun());
    EXPECT_EQ(std::string(16, '#'), std::string(block.end() - 16, block.end())) << c.text;
  }
}

TEST(TemplateReader, SelfIncludesAndNestedRepeatsEnd) {
  FakeContext ctx;
  FakeHost host;
  fillDevice(ctx, host);
  EXPECT_EQ("", expandTemplate(ctx, host, "{./twice.html}"));
  EXPECT_EQ("end", expandTemplate(ctx, host, "{[99999]{[99999]{[99999]}}}end"));
}

// A name past the longest kept is cut to it; the whole of it is read.
TEST(TemplateReader, LongNamesAreCutToTheLongestKept) {
  FakeContext ctx;
  FakeHost host;
  std::string kept(TemplateReader::kMaxName, 'a');
  ctx.store.setVar(kept.c_str(), "cut");
  EXPECT_EQ("cut|", expandTemplate(ctx, host, "{" + kept + "zz}|"));
  EXPECT_EQ("yes|", expandTemplate(ctx, host, "{" + kept + "zz?yes|no}|"));
  EXPECT_EQ("|", expandTemplate(ctx, host, "{" + kept.substr(1) + "}|"));
}

TEST(TemplateReader, IndexInsideRepeatSelectsStoredAndIndexedEntries) {
  FakeContext ctx;
  FakeHost host;
  ctx.store.setIndexedVar("port_", 7, "seven");
  EXPECT_EQ("seven|", expandTemplate(ctx, host, "{port_}|", 7));
  EXPECT_EQ("", expandTemplate(ctx, host, "{port_}", VariableStore::kNoIndex));
}

TEST(TemplateReader, StopCharEndsExpansionAndSkipCountsBraces) {
  FakeContext ctx;
  FakeHost host;
  char block[1200];
  TemplateReader reader(ctx, host, std::string("ab|c{d|e}f|g"));
  int n = reader.expand(block, block + 64, VariableStore::kNoIndex, '|');
  EXPECT_EQ("ab", std::string(block, static_cast<size_t>(n)));
  EXPECT_EQ(0, reader.expand(nullptr, nullptr, VariableStore::kNoIndex, '|'));
  n = reader.expand(block, block + 64, VariableStore::kNoIndex, TemplateReader::kNoStop);
  EXPECT_EQ("g", std::string(block, static_cast<size_t>(n)));
}

// The text of a page task comes through a pipe, which cannot seek: repeats and
// look-ahead must still work.
TEST(TemplateReader, RepeatsAndLooksAheadOnAPipe) {
  FakeContext ctx;
  FakeHost host;
  ctx.store.setVar("x", "on");
  const char text[] = "{x}{[2]{$_}<script a>{}</script>}";
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  ASSERT_EQ(static_cast<ssize_t>(sizeof text - 1), write(fds[1], text, sizeof text - 1));
  close(fds[1]);
  FILE *stream = fdopen(fds[0], "r");
  ASSERT_NE(nullptr, stream);
  TemplateReader reader(ctx, host, stream);
  fclose(stream);
  char block[1100];
  int n = reader.expand(block, block + 64, VariableStore::kNoIndex, TemplateReader::kNoStop);
  EXPECT_EQ("on0<script a>{1<script a>{</script>}", std::string(block, static_cast<size_t>(n)));
}

} // namespace
