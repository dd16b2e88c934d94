// The parameters that core code reads and writes.
//
// The parameter store is built above core, so core reaches it through this
// one interface: start-up installs the store's source once the parameter table
// exists; tests install their own. Until then every parameter counts as
// missing. Names are the parameters' own ("ip_mask", "ip4vlan_on_" + index).
#pragma once

#include <string>

namespace vym::config {

class SettingsSource {
public:
  virtual ~SettingsSource() = default;

  // True when the parameter exists and is not hidden (the product has it).
  virtual bool exists(const char *name) = 0;
  // The value in the form of the parameter file; "" when it does not exist.
  virtual std::string text(const char *name) = 0;
  // The parameter's own "has a value" (non-empty text, non-zero address).
  virtual bool hasValue(const char *name) = 0;
  virtual bool isOn(const char *name) = 0;
  // The number of a numeric or on/off parameter; 0 when it does not exist.
  virtual long intValue(const char *name) = 0;
  // A run-time write (no validation beyond the class's own form) that the
  // writer's next commit saves and acts on; true when the value is now as
  // given.
  virtual bool store(const char *name, const char *text) = 0;
  // A value the daemon keeps for itself (a read-back of hardware, a count, a
  // status text): written as store writes it, but never a change that a batch
  // saves or acts on. A source without change marks stores it.
  virtual bool record(const char *name, const char *text) { return store(name, text); }
};

// The source in use (never null).
SettingsSource &settings();
// Replaces the source; null returns to the empty one. Set by start-up before
// the tasks start, or by tests.
void setSettingsSource(SettingsSource *source);
bool settingsSourceInstalled();

// The text of a parameter that has a value; "" for one without (an empty
// text, a zero address) or one that does not exist.
std::string valueText(const char *name);
inline std::string valueText(const std::string &name) {
  return valueText(name.c_str());
}

// The name of a family member: "ip4vlan_on_" and 2 give "ip4vlan_on_2".
std::string indexedName(const char *family, int index);

} // namespace vym::config
