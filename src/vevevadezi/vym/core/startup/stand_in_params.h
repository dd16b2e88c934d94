// Stand-in for the parameter store, until the parameter classes, the catalogue
// and the parameter file are built.
//
// It knows only the parameters that start-up and the supervisor read, with
// their catalogue defaults, and reads their lines from the parameter file so
// that a box fixture can set them (an address, `wifi` off). The real store
// replaces every function here: ParamTable::find and the parameter objects for
// the getters and setters, ParamTable::load/save, setRuntimeEnv and
// resetModified. Safe to call from any thread.
#pragma once

#include <string>

// The value's file form ("on"/"off", decimal, text, address text); "" for a
// name the stand-in does not know.
std::string standInParamText(const char *name);
// Integers in decimal; booleans give 1 for "on".
long standInParamInt(const char *name);
bool standInParamOn(const char *name);
// An address parameter has a value when it is not 0.0.0.0; a text when it is
// not empty.
bool standInParamHasValue(const char *name);
// Stores a run-time value (IntParam::setChecked, Param::store). Unknown names
// are ignored.
void standInParamSet(const char *name, const std::string &value);

// ParamTable::load: reads "name = value" lines of the known names from the
// file (an appliance path); 1 when a line changed a value, else 0.
int standInParamTableLoad(const char *path);
// setRuntimeEnv: derives `sw_features` and the port count from the product
// identity. The stand-in leaves `sw_features` at 0 (no optional feature).
void standInSetRuntimeEnv();
// resetModified: applies the side effects of changed parameters and returns the
// action bits (Save 0x01, Restart 0x02, Reboot 0x04, Changed 0x80). The
// stand-in reports Save when a value changed since the last call.
int standInResetModified();
// ParamTable::save. The stand-in writes nothing: it knows only a few of the
// parameters, and rewriting the file with those would lose the others.
int standInParamTableSave(const char *path);
