// The setter of the "set parameters" mail command: what the forms and SNMP
// refuse, a mail refuses too.
#pragma once

#include <string>

namespace vym::params {
class ParamTable;
} // namespace vym::params

namespace vym::notify {

// Sets one visible parameter of the table from a mail line: what Param::set
// answers (0 when the value is refused, a NUL inside it among others), or -1
// when there is no such visible parameter or it is read-only (status the
// device keeps).
int setParamByMail(params::ParamTable *table, const std::string &name, const std::string &value);

} // namespace vym::notify
