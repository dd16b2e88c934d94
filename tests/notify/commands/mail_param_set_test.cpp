// The "set parameters" mail command refuses what the forms and SNMP refuse.
#include "vevevadezi/vym/notify/commands/mail_param_set.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "vevevadezi/vym/params/param.h"
#include "vevevadezi/vym/params/param_hooks.h"
#include "vevevadezi/vym/params/param_table.h"

using namespace vym::notify;
using vym::params::ParamTable;

namespace {

TEST(MailParamSetTest, ReadOnlyUnknownAndCutValuesAreRefused) {
  // Empty hooks are installed before the table is built.
  vym::params::setParamHooks(vym::params::ParamHooks{});
  std::unique_ptr<ParamTable> table = ParamTable::build();
  auto value = [&](const char *name) { return table->findIncludingHidden(name)->fileText(); };
  // The starting values are kept to show that refused calls leave them unchanged.
  std::string life = value("life");
  std::string setBy = value("ip_setby");
  std::string name = value("sys_name");
  struct Case {
    const char *what;
    const char *name;
    std::string value;
  } cases[] = {
      {"read-only status", "life", "4242"},
      {"read-only address source", "ip_setby", "dhcp"},
      {"a NUL inside the value", "sys_name", std::string("good\0evil", 9)},
      {"no such parameter", "no_such_param", "1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Refusals return zero or less. The cases are two read-only parameters, a value with a NUL
    // byte (kept because the string's length is given as 9) and an unknown name.
    EXPECT_LE(setParamByMail(table.get(), c.name, c.value), 0);
  }
  EXPECT_EQ(value("life"), life);
  EXPECT_EQ(value("ip_setby"), setBy);
  EXPECT_EQ(value("sys_name"), name);
  // An ordinary parameter is set.
  EXPECT_GT(setParamByMail(table.get(), "sys_name", "mailbox"), 0);
  EXPECT_EQ(value("sys_name"), "mailbox");
}

} // namespace
