#include "vevevadezi/vym/daemon/startup_params.h"

#include <memory>
#include <stdlib.h>
#include <string.h>

#include "vevevadezi/vym/params/change_actions.h"
#include "vevevadezi/vym/params/int_param.h"
#include "vevevadezi/vym/params/param_table.h"

namespace vym::daemon {

namespace {

std::unique_ptr<params::ParamTable> theTable;

// The parameter of that name, hidden or not.
params::Param *lookup(const char *name) {
  params::ParamTable *table = params::paramTable();
  return table != nullptr ? table->findIncludingHidden(name) : nullptr;
}

} // namespace

params::ParamTable &buildStartupParamTable() {
  theTable = params::ParamTable::build();
  theTable->setCommitHandler(params::commitChanges);
  setParamTable(theTable.get());
  return *theTable;
}

std::string startupParamText(const char *name) {
  const params::Param *p = lookup(name);
  return p != nullptr ? p->fileText() : std::string();
}

long startupParamInt(const char *name) {
  const params::Param *p = lookup(name);
  if (p == nullptr)
    return 0;
  if (const params::IntParam *i = params::paramAs<params::IntParam>(p))
    return i->value();
  return strtol(p->fileText().c_str(), nullptr, 10);
}

bool startupParamOn(const char *name) {
  const params::Param *p = lookup(name);
  return p != nullptr && p->isOn();
}

bool startupParamHasValue(const char *name) {
  const params::Param *p = lookup(name);
  return p != nullptr && p->hasValue();
}

void startupParamSet(const char *name, const std::string &value) {
  params::Param *p = lookup(name);
  if (p == nullptr)
    return;
  if (params::IntParam *i = params::paramAs<params::IntParam>(p);
      i != nullptr && !p->isA(params::ParamClass::Bool))
    i->setChecked(static_cast<int32_t>(strtol(value.c_str(), nullptr, 10)));
  else
    p->store(value.c_str(), -1);
}

void startupParamRecord(const char *name, const std::string &value) {
  params::Param *p = lookup(name);
  if (p != nullptr && p->validate(value.c_str()))
    p->storeUnmarked(value.c_str());
}

} // namespace vym::daemon
