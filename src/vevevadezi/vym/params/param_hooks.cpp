/*
 * One process-wide copy of the hooks; setParamHooks overwrites it by value, and without a
 * translator the text comes back unchanged.
 */
#include "vevevadezi/vym/params/param_hooks.h"

namespace vym::params {

namespace {
ParamHooks hooks;
}

void setParamHooks(const ParamHooks &h) {
  hooks = h;
}

const ParamHooks &paramHooks() {
  return hooks;
}

std::string translateParamText(const char *msgid) {
  if (msgid == nullptr)
    return std::string();
  if (hooks.translate == nullptr || *msgid == '\0')
    return std::string(msgid);
  return hooks.translate(msgid);
}

} // namespace vym::params
