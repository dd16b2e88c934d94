#include "vevevadezi/vym/notify/commands/mail_param_set.h"

#include "vevevadezi/vym/params/param.h"
#include "vevevadezi/vym/params/param_flags.h"
#include "vevevadezi/vym/params/param_table.h"

namespace vym::notify {

int setParamByMail(params::ParamTable *table, const std::string &name, const std::string &value) {
  params::Param *p = table != nullptr ? table->find(name.c_str()) : nullptr;
  if (p == nullptr || p->hasAnyFlag(params::ParamFlags::ReadOnly))
    return -1;
  // The whole value counts: a NUL inside it is refused, never a cut value
  // stored.
  return p->set(value.data(), static_cast<int>(value.size()));
}

} // namespace vym::notify
