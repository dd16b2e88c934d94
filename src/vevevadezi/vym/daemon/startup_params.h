// How start-up, the supervisor and the orderly stop read and write the few
// parameters they use: by name, in the running table (paramTable()).
//
// A hidden parameter is still read: hiding only keeps it from pages, SNMP and
// the file (the Wi-Fi switch of a Wi-Fi-only product is hidden but on). An
// unknown name reads as "" or 0, and a write to it is ignored. Safe from any
// thread once the table is built.
#pragma once

#include <string>

namespace vym::params {
class ParamTable;
} // namespace vym::params

namespace vym::daemon {

// Builds the parameter table, publishes it (setParamTable) and installs its
// commit handler. Once, at the top of start-up, after the product identity
// and the hooks of the parameter classes (wiring.h).
params::ParamTable &buildStartupParamTable();

// The value's file form ("on"/"off", decimal, text, address text, list key).
std::string startupParamText(const char *name);
// Integers and booleans by their value, others by the leading number of their
// text.
long startupParamInt(const char *name);
bool startupParamOn(const char *name);
// An address that is not all zero, a text that is not empty, a selected row.
bool startupParamHasValue(const char *name);
// A change that the next commit saves (the link-local address start-up
// chose, saved once its claim holds): IntParam::setChecked for numbers,
// Param::store otherwise.
void startupParamSet(const char *name, const std::string &value);
// A value start-up or the supervisor keeps for itself (the medium chosen, the
// card reader's row, the address's origin): a value the parameter validates,
// stored without a change mark (Param::storeUnmarked), so that the next batch
// of changes (a form, an SNMP SET) neither saves nor acts on it as if the
// user had changed it.
void startupParamRecord(const char *name, const std::string &value);

} // namespace vym::daemon
