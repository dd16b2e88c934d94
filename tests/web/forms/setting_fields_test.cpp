// Every setting a person may change has a field on a page the product serves:
// the catalogue against the expanded pages, for each product fixture of the
// simulated box. The fields follow the product (no field for a port or a
// feature it lacks) and carry the catalogue's limits and choices.
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/temp_root.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/params/int_param.h"
#include "vevevadezi/vym/params/p3_list.h"
#include "vevevadezi/vym/params/param_hooks.h"
#include "vevevadezi/vym/params/param_settings_source.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/params/product_features.h"
#include "vevevadezi/vym/params/string_param.h"
#include "vevevadezi/vym/web/pages/device_template_host.h"
#include "vevevadezi/vym/web/pages/page_registry.h"
#include "vevevadezi/vym/web/template/template_reader.h"

using namespace vym::web;
using vym::params::Param;
using vym::params::ParamClass;
using vym::params::ParamFlags;

namespace {

const std::string kSource = std::string(VYM_WEB_TEST_DIR) + "/../..";

// Settings changed without a form field of their own: the language by the
// language links of every page, the load sampling interval by the field of
// the load page ("/info/dev", a page body the daemon writes).
const std::set<std::string> kSetElsewhere{"language", "cpuLoadPoll"};

class FixtureRequest : public TemplateContext {
public:
  VariableStore &variables() override { return store; }
  std::string language() const override { return "en"; }
  std::string metaRefresh() const override { return ""; }
  VariableStore store;
};

// One field of a posted form as the page offers it.
struct Field {
  std::string action; // the page the form posts to
  std::string type;   // input type, "select" or "textarea"
  std::map<std::string, std::string> attributes;
  std::vector<std::string> options; // the values a select offers
  size_t order = 0;                 // its place among the fields collected
};

std::map<std::string, std::string> attributesOf(const std::string &tag) {
  std::map<std::string, std::string> attributes;
  const std::regex attribute("([a-zA-Z_-]+)=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(tag.begin(), tag.end(), attribute); it != std::sregex_iterator(); ++it)
    attributes[(*it)[1]] = (*it)[2];
  return attributes;
}

// The fields of every POST form of a page, by name (a name may come twice:
// the hidden "off" of a check box has its own name "__<name>").
void collectFields(const std::string &page, std::multimap<std::string, Field> &fields,
                   std::set<std::string> &labels) {
  const std::regex form("<form method=\"post\" action=\"([^\"]*)\"[^>]*>([\\s\\S]*?)</form>");
  const std::regex control("<(input|select|textarea)\\b([^>]*)>");
  const std::regex option("<option value=\"([^\"]*)\"");
  const std::regex label("<label for=\"([^\"]*)\"");
  for (auto f = std::sregex_iterator(page.begin(), page.end(), form); f != std::sregex_iterator(); ++f) {
    std::string body = (*f)[2];
    for (auto l = std::sregex_iterator(body.begin(), body.end(), label); l != std::sregex_iterator(); ++l)
      labels.insert((*l)[1]);
    for (auto c = std::sregex_iterator(body.begin(), body.end(), control); c != std::sregex_iterator(); ++c) {
      Field field;
      field.action = (*f)[1];
      field.attributes = attributesOf((*c)[2]);
      field.type = (*c)[1] == "input" ? field.attributes["type"] : std::string((*c)[1]);
      if (field.type == "select") {
        size_t from = static_cast<size_t>(c->position() + c->length());
        std::string list = body.substr(from, body.find("</select>", from) - from);
        for (auto o = std::sregex_iterator(list.begin(), list.end(), option); o != std::sregex_iterator();
             ++o)
          field.options.push_back((*o)[1]);
      }
      field.order = fields.size();
      if (!field.attributes["name"].empty())
        fields.emplace(field.attributes["name"], field);
    }
  }
}

class SettingFieldsTest : public ::testing::TestWithParam<const char *> {
protected:
  void SetUp() override {
    vym::params::setParamHooks(vym::params::ParamHooks{});
    table = vym::params::ParamTable::build();
    ASSERT_NE(nullptr, table);
    std::string identity = kSource + "/tools/fixtures/" + GetParam() + "/conf.d/product_params";
    ASSERT_TRUE(vym::config::readProductInfo(&product, identity.c_str())) << identity;
    ::testing::internal::CaptureStderr();
    vym::params::setRuntimeEnv(*table, product);
    ::testing::internal::GetCapturedStderr();
    vym::params::setParamTable(table.get());
    // The pages ask the running product for its features.
    vym::params::installParamSettingsSource();
    registry = std::make_unique<DevicePageRegistry>(*table, product.product_id);
    host = std::make_unique<DeviceTemplateHost>(*registry);
    root.makeDir("/romfs");
    std::string templates = kSource + "/content/templates";
    ASSERT_EQ(0, symlink(templates.c_str(), root.host("/romfs/templates").c_str()));
  }
  void TearDown() override {
    vym::config::setSettingsSource(nullptr);
    vym::params::setParamTable(nullptr);
  }

  std::string page(const std::string &path) {
    std::string text;
    if (!host->readFile("/romfs/templates" + path, text))
      return "";
    FixtureRequest request;
    std::vector<char> block(text.size() + 0xE000 + TemplateReader::kOverrunReserve);
    TemplateReader reader(request, *host, text);
    int n = reader.expand(block.data(), block.data() + text.size() + 0xE000, VariableStore::kNoIndex,
                          TemplateReader::kNoStop);
    return n > 0 ? std::string(block.data(), static_cast<size_t>(n)) : "";
  }

  // The pages the product offers: the start page and what its menu links.
  std::set<std::string> servedPages() {
    std::set<std::string> paths{"/start.html"};
    std::string start = page("/start.html");
    std::string menu = start.substr(0, start.find("</nav>"));
    const std::regex href("href=\"(/[^\"?#]*\\.html)\"");
    for (auto it = std::sregex_iterator(menu.begin(), menu.end(), href); it != std::sregex_iterator(); ++it)
      paths.insert((*it)[1]);
    return paths;
  }

  TempRoot root;
  vym::config::ProductInfo product{};
  std::unique_ptr<vym::params::ParamTable> table;
  std::unique_ptr<DevicePageRegistry> registry;
  std::unique_ptr<DeviceTemplateHost> host;
};

bool settable(const Param &p) {
  return !p.isHidden() && !p.hasAnyFlag(ParamFlags::ReadOnly | ParamFlags::Volatile);
}

// The keys a list offers: every row but the group headings.
std::vector<std::string> listKeys(const vym::params::P3List &list) {
  std::vector<std::string> keys;
  for (int row = 0; row < list.rowCount(); ++row)
    if (std::string(list.rows()[row].key) != vym::params::P3List::kGroupKey)
      keys.push_back(list.rows()[row].key);
  return keys;
}

// The field of a parameter offers what the catalogue allows: a check box
// that also posts "off", a choice of exactly the list's keys, a number within
// the limits, a text no longer than the longest allowed.
void expectCatalogueLimits(const Param &p, const Field &field, const std::multimap<std::string, Field> &all) {
  SCOPED_TRACE(std::string(p.name()) + " on " + field.action);
  const auto &a = field.attributes;
  auto attr = [&a](const char *key) { return a.count(key) ? a.at(key) : std::string("(none)"); };
  switch (p.paramClass()) {
  case ParamClass::Bool: {
    EXPECT_EQ("checkbox", field.type);
    EXPECT_EQ("on", attr("value"));
    // An unchecked box posts nothing: its hidden companion must post "off",
    // else the box could never be switched off.
    auto off = all.find(std::string("__") + p.name());
    ASSERT_EQ(1u, all.count(std::string("__") + p.name())) << "no hidden off field";
    EXPECT_EQ("hidden", off->second.type);
    EXPECT_EQ("off", off->second.attributes.count("value") ? off->second.attributes.at("value") : "(none)");
    EXPECT_EQ(field.action, off->second.action) << "the hidden off field is in another form";
    // A checked box posts both; the later "on" wins only when it comes last.
    EXPECT_LT(off->second.order, field.order) << "the hidden off field comes after the box";
    break;
  }
  case ParamClass::List:
    ASSERT_EQ("select", field.type);
    EXPECT_EQ(listKeys(*vym::params::paramAs<vym::params::P3List>(&p)), field.options);
    break;
  case ParamClass::Int: {
    const auto *number = vym::params::paramAs<vym::params::IntParam>(&p);
    if (!number->hasLimits())
      break;
    std::string min = std::to_string(number->limits().min);
    std::string max = std::to_string(number->limits().max);
    if (field.type == "select") {
      ASSERT_FALSE(field.options.empty());
      EXPECT_EQ(min, field.options.front());
      EXPECT_EQ(max, field.options.back());
    } else {
      EXPECT_EQ("number", field.type);
      EXPECT_EQ(min, attr("min"));
      EXPECT_EQ(max, attr("max"));
    }
    break;
  }
  case ParamClass::String: {
    const auto *text = vym::params::paramAs<vym::params::StringParam>(&p);
    EXPECT_TRUE(field.type == "text" || field.type == "password") << field.type;
    // A secret has a password field, and a password field is a secret's,
    // which the page shows masked.
    EXPECT_EQ(p.hasAnyFlag(ParamFlags::Secret), field.type == "password") << field.type;
    if (text->hasLimits()) {
      EXPECT_EQ(std::to_string(text->limits().max), attr("maxlength"));
    }
    break;
  }
  default:
    break;
  }
}

TEST_P(SettingFieldsTest, EverySettingHasAFieldWithTheCataloguesLimitsAndNoFieldOutlivesItsParameter) {
  std::set<std::string> served = servedPages();
  std::multimap<std::string, Field> fields;
  std::set<std::string> labels;
  for (const std::string &path : served)
    collectFields(page(path), fields, labels);
  ASSERT_GT(fields.size(), 50u);

  for (const auto &[name, field] : fields) {
    // A form posts to a page of the device's table.
    EXPECT_LT(0, registry->findPage(field.action.c_str())) << name << " posts to " << field.action;
    const Param *p = table->findIncludingHidden(name.c_str());
    if (p == nullptr)
      continue;
    EXPECT_FALSE(p->isHidden()) << "a field for " << name << ", which the product lacks";
    EXPECT_FALSE(p->hasAnyFlag(ParamFlags::ReadOnly)) << "a field for the read-only " << name;
    EXPECT_EQ(1u, labels.count(field.attributes.count("id") ? field.attributes.at("id") : ""))
        << name << " has no label";
  }

  int settings = 0;
  for (int i = 0; i < table->count(); ++i) {
    const Param &p = *table->at(i);
    if (!settable(p) || kSetElsewhere.count(p.name()))
      continue;
    ++settings;
    auto found = fields.find(p.name());
    if (found == fields.end()) {
      ADD_FAILURE() << p.name() << " has no field on any page of the product";
      continue;
    }
    expectCatalogueLimits(p, found->second, fields);
  }
  EXPECT_GT(settings, 80);
}

INSTANTIATE_TEST_SUITE_P(Products, SettingFieldsTest,
                         ::testing::Values("plain", "twophy", "display", "wifi", "cardreader"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return info.param; });

} // namespace
