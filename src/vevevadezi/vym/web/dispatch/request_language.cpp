#include "vevevadezi/vym/web/dispatch/request_language.h"

#include <atomic>

#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/params/change_actions.h"
#include "vevevadezi/vym/params/deferred_save.h"
#include "vevevadezi/vym/params/p3_list.h"
#include "vevevadezi/vym/params/param_table.h"

namespace vym::web {

namespace {

params::P3List *languageParam() {
  params::ParamTable *table = params::paramTable();
  if (table == nullptr)
    return nullptr;
  return params::paramAs<params::P3List>(table->find("language"));
}

class ParamLanguage : public LanguageSetting {
public:
  std::string currentKey() override {
    params::P3List *p = languageParam();
    return p != nullptr ? p->currentKey() : "";
  }
  std::string localeOf(const char *key) override {
    params::P3List *p = languageParam();
    if (p == nullptr)
      return "";
    uint32_t row = p->indexOfKey(key);
    if (row == params::P3List::kNoRow)
      return "";
    return p->text(static_cast<int>(row) | params::P3List::kExtraColumn);
  }
  void select(const char *key) override {
    params::P3List *p = languageParam();
    params::ParamTable *table = params::paramTable();
    if (p == nullptr || table == nullptr)
      return;
    // Every page a visitor opens may name a language: the file is written
    // later, at most once per wait, and not at all for a choice undone.
    params::ParamBatch batch;
    if (p->set(key) > 0 && (params::resetModified(*table) & params::ParamAction::Save))
      params::deferredSave().request(runtime::tickCount());
  }
};

ParamLanguage paramLanguage;
std::atomic<LanguageSetting *> installedLanguage{nullptr};

} // namespace

LanguageSetting &languageSetting() {
  LanguageSetting *s = installedLanguage.load();
  return s != nullptr ? *s : paramLanguage;
}

void setLanguageSetting(LanguageSetting *setting) {
  installedLanguage.store(setting);
}

} // namespace vym::web
