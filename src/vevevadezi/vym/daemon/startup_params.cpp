#include "vevevadezi/vym/core/startup/startup_params.h"

#include <algorithm>
#include <memory>
#include <stdlib.h>
#include <string.h>

#include "vevevadezi/vym/core/password_hash.h"
#include "vevevadezi/vym/core/sock_address.h"
#include "vevevadezi/vym/core/translation.h"
#include "vevevadezi/vym/params/change_actions.h"
#include "vevevadezi/vym/params/int_param.h"
#include "vevevadezi/vym/params/param_hooks.h"
#include "vevevadezi/vym/params/param_table.h"

namespace {

std::unique_ptr<ParamTable> theTable;

// The parameter of that name, hidden or not.
Param *lookup(const char *name) {
  ParamTable *table = paramTable();
  if (table == nullptr || name == nullptr)
    return nullptr;
  int count = 0;
  Param *const *items = table->getItems(&count);
  Param *const *end = items + count;
  Param *const *it = std::lower_bound(items, end, name,
                                      [](const Param *p, const char *n) { return strcmp(p->name(), n) < 0; });
  return it != end && strcmp((*it)->name(), name) == 0 ? *it : nullptr;
}

// What the parameter classes take from the core: translation and the
// password hash of hashed text parameters.
std::string translateParamMsgid(const char *msgid) {
  const char *text = getmuText(msgid);
  return text != nullptr ? text : "";
}

bool hashParamText(const char *text, std::string *hash) {
  char *made = makePasswordHash(text, static_cast<int>(strlen(text)));
  if (made == nullptr)
    return false;
  *hash = made;
  free(made);
  return true;
}

bool matchesParamHash(const char *text, const char *hash) {
  return matchesPasswordHash(text, -1, hash);
}

// The name lookup asks these at every call.
bool dnsOn() {
  return startupParamOn("dns");
}
bool ipv6On() {
  return startupParamOn("ipv6");
}

} // namespace

ParamTable &buildStartupParamTable() {
  ParamHooks hooks;
  hooks.translate = translateParamMsgid;
  hooks.makePasswordHash = hashParamText;
  hooks.matchesPasswordHash = matchesParamHash;
  setParamHooks(hooks);
  setResolverSettings(dnsOn, ipv6On);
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
  if (IntParam *i = paramAs<IntParam>(p); i != nullptr && !p->isA(ParamClass::Bool))
    i->setChecked(static_cast<int32_t>(strtol(value.c_str(), nullptr, 10)));
  else
    p->store(value.c_str(), -1);
}
