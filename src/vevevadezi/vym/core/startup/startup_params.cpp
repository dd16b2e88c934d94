/*
 * Builds the process-wide ParamTable and reads and writes its parameters by name.
 * buildStartupParamTable owns the table, installs commitChanges as its commit handler and
 * publishes it through setParamTable. The accessors find a parameter through lookup, and give an
 * empty, zero or false answer for unknown names or before any table exists.
 */
#include "vevevadezi/vym/core/startup/startup_params.h"

#include <algorithm>
#include <memory>
#include <stdlib.h>
#include <string.h>

#include "vevevadezi/vym/params/change_actions.h"
#include "vevevadezi/vym/params/int_param.h"
#include "vevevadezi/vym/params/param_table.h"

namespace {

// Holds the table; each buildStartupParamTable call replaces it and destroys the previous one.
std::unique_ptr<ParamTable> theTable;

// The parameter of that name, hidden or not.
Param *lookup(const char *name) {
  ParamTable *table = paramTable();
  if (table == nullptr || name == nullptr)
    return nullptr;
  int count = 0;
  Param *const *items = table->getItems(&count);
  Param *const *end = items + count;
  // lower_bound needs the items sorted by name in strcmp order. The equality check then rejects
  // the next larger name when the name is absent.
  Param *const *it = std::lower_bound(items, end, name,
                                      [](const Param *p, const char *n) { return strcmp(p->name(), n) < 0; });
  return it != end && strcmp((*it)->name(), name) == 0 ? *it : nullptr;
}

} // namespace

ParamTable &buildStartupParamTable() {
  theTable = ParamTable::build();
  theTable->setCommitHandler(commitChanges);
  setParamTable(theTable.get());
  return *theTable;
}

std::string startupParamText(const char *name) {
  const Param *p = lookup(name);
  return p != nullptr ? p->fileText() : std::string();
}

long startupParamInt(const char *name) {
  const Param *p = lookup(name);
  if (p == nullptr)
    return 0;
  if (const IntParam *i = paramAs<IntParam>(p))
    return i->value();
  // Non-integer parameters parse their file text as decimal, so text that does not start with a
  // number gives 0.
  return strtol(p->fileText().c_str(), nullptr, 10);
}

bool startupParamOn(const char *name) {
  const Param *p = lookup(name);
  return p != nullptr && p->isOn();
}

bool startupParamHasValue(const char *name) {
  const Param *p = lookup(name);
  return p != nullptr && p->hasValue();
}

void startupParamSet(const char *name, const std::string &value) {
  Param *p = lookup(name);
  if (p == nullptr)
    return;
  // Booleans take their text through store, because strtol would read "on" as 0. Other integer
  // parameters take the decimal value through setChecked, and every other class goes through
  // store.
  if (IntParam *i = paramAs<IntParam>(p); i != nullptr && !p->isA(ParamClass::Bool))
    i->setChecked(static_cast<int32_t>(strtol(value.c_str(), nullptr, 10)));
  else
    p->store(value.c_str(), -1);
}
