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
std::atomic<SettingsSource *> installedSource{&emptySettings};
} // namespace

SettingsSource &settings() {
  return *installedSource.load();
}

void setSettingsSource(SettingsSource *source) {
  installedSource.store(source != nullptr ? source : &emptySettings);
}

bool settingsSourceInstalled() {
  return installedSource.load() != &emptySettings;
}

std::string valueText(const char *name) {
  SettingsSource &s = settings();
  return s.hasValue(name) ? s.text(name) : std::string();
}

std::string indexedName(const char *family, int index) {
  return std::string(family) + std::to_string(index);
}

} // namespace vym::config
