/*
 * Adapts the running ParamTable to the core's settings source. Every call looks the name up
 * through find, so a missing table, a null name, or a missing or Hidden parameter reads as absent.
 * Writes go through store or storeUnmarked.
 */
#include "vevevadezi/vym/params/param_settings_source.h"

#include <stdlib.h>

#include "vevevadezi/vym/params/int_param.h"
#include "vevevadezi/vym/params/param_table.h"

namespace vym::params {

namespace {
Param *lookup(const char *name) {
  ParamTable *table = paramTable();
  return table != nullptr && name != nullptr ? table->find(name) : nullptr;
}

// Writes the value with one of the parameter's writers; true when it now
// holds the value.
bool write(const char *name, const char *value, int (Param::*writer)(const char *, int)) {
  Param *p = lookup(name);
  if (p == nullptr || value == nullptr)
    return false;
  (p->*writer)(value, -1);
  // Success is judged by comparing the file form afterwards, not by the writer's result. An
  // unchanged value counts as written, and a value the class keeps in another form than the given
  // text counts as not written.
  return p->fileText() == value;
}
} // namespace

bool ParamSettingsSource::exists(const char *name) {
  return lookup(name) != nullptr;
}

std::string ParamSettingsSource::text(const char *name) {
  Param *p = lookup(name);
  return p != nullptr ? p->fileText() : std::string();
}

bool ParamSettingsSource::hasValue(const char *name) {
  Param *p = lookup(name);
  return p != nullptr && p->hasValue();
}

bool ParamSettingsSource::isOn(const char *name) {
  Param *p = lookup(name);
  return p != nullptr && p->isOn();
}

long ParamSettingsSource::intValue(const char *name) {
  Param *p = lookup(name);
  if (p == nullptr)
    return 0;
  if (const IntParam *number = paramAs<IntParam>(p))
    return number->value();
  // Classes other than IntParam are parsed from their file form; a text without leading digits
  // gives 0.
  return strtol(p->fileText().c_str(), nullptr, 10);
}

bool ParamSettingsSource::store(const char *name, const char *value) {
  return write(name, value, &Param::store);
}

bool ParamSettingsSource::record(const char *name, const char *value) {
  return write(name, value, &Param::storeUnmarked);
}

void installParamSettingsSource() {
  static ParamSettingsSource source;
  setSettingsSource(&source);
}

} // namespace vym::params
