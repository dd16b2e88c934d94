// Form fields: decoding, lookup at field boundaries and storing into parameters.
#include <gtest/gtest.h>
#include <memory>
#include <string.h>
#include <string>

#include "support/case_name.h"
#include "vevevadezi/vym/params/param_hooks.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/web/template/form_fields.h"

using namespace vym::web;

namespace {

struct FieldDecodeCase {
  const char *raw;
  const char *decoded;
};

class DecodeTable : public ::testing::TestWithParam<FieldDecodeCase> {};

TEST_P(DecodeTable, DecodesWithoutReadingPastTheValue) {
  std::string raw = GetParam().raw;
  // The value is followed by bytes that must never be decoded into it.
  std::string buffer = raw + "41";
  size_t n = decodeFormValue(&buffer[0], raw.size());
  EXPECT_EQ(GetParam().decoded, buffer.substr(0, n));
}

const FieldDecodeCase kDecodeCases[] = {
    {"a+b", "a b"},
    {"%2F", "/"},
    {"%2f", "/"},
    {"%41%42", "AB"},
    {"100%", "100%"},
    {"%4", "%4"},
    {"%zz1", "%zz1"},
    {"%%41", "%A"},
    {"", ""},
    {"%c3%a4", "\xc3\xa4"},
    {"x%3D1%26y%3D2", "x=1&y=2"},
};
INSTANTIATE_TEST_SUITE_P(Values, DecodeTable, ::testing::ValuesIn(kDecodeCases),
                         [](const auto &info) { return readableCaseName(info.index, info.param.raw); });

TEST(FormFields, NamesMatchWholeFieldsOnly) {
  struct Case {
    const char *text;
    const char *name;
    const char *expected; // null: not found
  } cases[] = {
      {"name=1&myname=2", "name", "1"},
      {"myname=2", "name", nullptr},
      {"x=%26name%3Devil&name=5", "name", "5"},
      {"x=%26name%3Devil", "name", nullptr},
      {"a=1&name=", "name", ""},
      {"name", "name", nullptr},
      {"a=b+c%21", "a", "b c!"},
  };
  for (const Case &c : cases) {
    FormFields form(c.text);
    const char *value = form.getFormVar(c.name);
    if (c.expected == nullptr) {
      EXPECT_EQ(nullptr, value) << c.text;
    } else {
      ASSERT_NE(nullptr, value) << c.text;
      EXPECT_STREQ(c.expected, value) << c.text;
    }
  }
}

TEST(FormFields, FromContinuesAfterTheFieldReturned) {
  FormFields form("a=1&b=x&a=2");
  const char *first = form.getFormVar("a");
  ASSERT_NE(nullptr, first);
  const char *second = form.getFormVar("a", first);
  ASSERT_NE(nullptr, second);
  EXPECT_STREQ("2", second);
  EXPECT_EQ(nullptr, form.getFormVar("a", second));
  EXPECT_EQ(nullptr, FormFields().getFormVar("a"));
}

class ApplyFormTest : public ::testing::Test {
protected:
  void SetUp() override {
    vym::params::setParamHooks(vym::params::ParamHooks{});
    table = vym::params::ParamTable::build();
    ASSERT_NE(nullptr, table);
  }
  std::string text(const char *name) { return table->find(name)->toText(); }
  std::unique_ptr<vym::params::ParamTable> table;
};

TEST_F(ApplyFormTest, StoresLowerCaseParametersAndCheckBoxes) {
  table->find("sessKeys")->set("on");
  FormFields form("action=set&__sessKeys=off&Port_3=on&Port_31=on&Port_32=on&Port_-1=on"
                  "&admin_name=%3Cb%3E&Unknown=1&nothing=2&sys_name=my+box%21 \r\n");
  unsigned bits = 0xffffffff;
  EXPECT_EQ(3, form.applyForm(*table, "Port_x", &bits));
  EXPECT_EQ((1u << 3) | (1u << 31), bits);
  EXPECT_EQ("my box!", text("sys_name"));
  EXPECT_EQ("off", text("sessKeys"));
  EXPECT_EQ("<b>", text("admin_name"));
}

TEST_F(ApplyFormTest, ReadOnlyParametersAreNotChangedByForms) {
  std::string lifeBefore = text("life");
  std::string setbyBefore = text("ip_setby");
  FormFields form("life=12345&ip_setby=http&__life=1");
  EXPECT_EQ(0, form.applyForm(*table, nullptr, nullptr));
  EXPECT_EQ(lifeBefore, text("life"));
  EXPECT_EQ(setbyBefore, text("ip_setby"));
}

} // namespace
