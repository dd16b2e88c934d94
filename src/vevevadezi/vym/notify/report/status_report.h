// The reports that mail commands ask for: the parameter list and the full
// status (memory, threads and parameters).
#pragma once

#include <stdint.h>
#include <string>
#include <vector>

#include "vevevadezi/vym/core/runtime/task_registry.h"
#include "vevevadezi/vym/notify/report/mail_identity.h"

namespace vym::notify {

// The "#" box with the title, then (unless parametersOnly) the memory
// information and the thread table of the task registry, then every parameter that is neither read-only,
// without SNMP access, volatile nor hidden, as "\t<name padded> = <value> \r\n". Secrets read "****"; with
// showCredentials false so do passwords, pass phrases, communities and keys of every kind (a reply to someone
// other than the configured recipients).
std::string fullStatusReport(const MailIdentity &id, const std::string &title, bool parametersOnly,
                             bool showCredentials);

// The thread table: a heading, then one line per task with its registry
// slot, id, name, stack size and age (days::hh:mm:ss since it was made,
// counted up to nowTicks).
std::string threadTable(const std::vector<runtime::TaskRow> &rows, int64_t nowTicks);

// Whether a parameter name holds a credential (masked in replies to anyone
// but the configured recipients).
bool isCredentialName(const char *name);

} // namespace vym::notify
