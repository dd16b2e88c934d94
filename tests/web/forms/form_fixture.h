// A parameter table, the device's page table and recorders of what a form's
// change does outside the request, for the tests of the settings pages.
#pragma once

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>

#include "../pages/page_fakes.h"
#include "support/temp_root.h"
#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/runtime/process_state.h"
#include "vevevadezi/vym/params/change_actions.h"
#include "vevevadezi/vym/params/param_hooks.h"
#include "vevevadezi/vym/params/param_settings_source.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/web/forms/page_answers.h"
#include "vevevadezi/vym/web/forms/settings_form.h"
#include "vevevadezi/vym/web/pages/page_registry.h"

namespace vym::web::testing {

struct EffectLog {
  int restarts = 0;
  int restartDelay = -1;
  int broadcasts = 0;
};
inline EffectLog effectLog;

class FormTest : public ::testing::Test {
protected:
  void SetUp() override {
    params::setParamHooks(params::ParamHooks{});
    table = params::ParamTable::build();
    ASSERT_NE(nullptr, table);
    table->setCommitHandler(params::commitChanges);
    // The pages ask the running table about the product's features.
    params::setParamTable(table.get());
    params::installParamSettingsSource();
    registry = std::make_unique<PageRegistry>(kDevicePages, kDevicePageCount, *table);
    root.makeDir("/etc");
    effectLog = EffectLog{};
    setFormEffects(FormEffects{[](int delay) {
                                 ++effectLog.restarts;
                                 effectLog.restartDelay = delay;
                               },
                               [] { ++effectLog.broadcasts; }});
    runtime::exitCode.store(0);
  }
  void TearDown() override {
    config::setSettingsSource(nullptr);
    params::setParamTable(nullptr);
    setFormEffects(FormEffects{nullptr, nullptr});
    runtime::exitCode.store(0);
  }

  // A request for a page of the table carrying a form.
  std::unique_ptr<FakeRequest> request(const char *page, const char *form) {
    auto r = std::make_unique<FakeRequest>();
    r->page = registry->findPage(page);
    r->query = form;
    r->fields = FormFields(form);
    return r;
  }
  FormContext context() { return FormContext{*table, *registry}; }
  std::string value(const char *name) { return table->findIncludingHidden(name)->fileText(); }
  std::string savedFile() { return root.read("/etc/params.dat"); }

  TempRoot root;
  std::unique_ptr<params::ParamTable> table;
  std::unique_ptr<PageRegistry> registry;
};

// The text a page result's pipe carries; closes the pipe.
inline std::string pipeText(int result) {
  std::string text;
  if (result <= 1) {
    return text;
  }
  int fd = result >> 8;
  char buf[256];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) {
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

} // namespace vym::web::testing
