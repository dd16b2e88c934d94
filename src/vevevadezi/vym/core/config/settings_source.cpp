#include "vevevadezi/vym/core/config/settings_source.h"

#include <atomic>

namespace vym::config {

namespace {
// The source before start-up installs the store's: nothing exists.
class EmptySettings : public SettingsSource {
public:
  bool exists(const char *) override { return false; }
  std::string text(const char *) override { return std::string(); }
  bool hasValue(const char *) override { return false; }
  bool isOn(const char *) override { return false; }
  long intValue(const char *) override { return 0; }
  bool store(const char *, const char *) override { return false; }
};

EmptySettings emptySettings;
std::atomic<SettingsSource *> current{&emptySettings};
} // namespace

SettingsSource &settings() {
  return *current.load();
}

void setSettingsSource(SettingsSource *source) {
  current.store(source != nullptr ? source : &emptySettings);
}

bool settingsSourceInstalled() {
  return current.load() != &emptySettings;
}

std::string indexedName(const char *family, int index) {
  return std::string(family) + std::to_string(index);
}

} // namespace vym::config
