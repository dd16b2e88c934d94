// The parameter store as the settings source of the core code
// (core/config/settings_source.h).
#pragma once

#include "vevevadezi/vym/core/config/settings_source.h"

namespace vym::params {

class ParamTable;

// Reads and writes the parameters of the running table (paramTable()); a
// parameter that is missing or hidden counts as missing.
class ParamSettingsSource : public config::SettingsSource {
public:
  bool exists(const char *name) override;
  std::string text(const char *name) override;
  bool hasValue(const char *name) override;
  bool isOn(const char *name) override;
  long intValue(const char *name) override;
  bool store(const char *name, const char *text) override;
  bool record(const char *name, const char *text) override;
};

// Installs the store's source for the core code (once, at start-up).
void installParamSettingsSource();

} // namespace vym::params
