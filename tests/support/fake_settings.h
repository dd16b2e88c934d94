// A settings source over a map, for tests of core code that reads parameters.
// A name that is not in the map does not exist; "on"/"off" are the on/off
// values. Installed for the life of the object.
#pragma once

#include <initializer_list>
#include <map>
#include <mutex>
#include <stdlib.h>
#include <string>

#include "vevevadezi/vym/core/config/settings_source.h"

class FakeSettings : public vym::config::SettingsSource {
public:
  FakeSettings(std::initializer_list<std::pair<const std::string, std::string>> values = {})
      : values_(values) {
    setSettingsSource(this);
  }
  explicit FakeSettings(const std::map<std::string, std::string> &values) : values_(values) {
    setSettingsSource(this);
  }
  FakeSettings(const FakeSettings &) = delete;
  FakeSettings &operator=(const FakeSettings &) = delete;
  ~FakeSettings() override { vym::config::setSettingsSource(nullptr); }

  void set(const std::string &name, const std::string &value) {
    std::lock_guard<std::mutex> guard(lock_);
    values_[name] = value;
  }
  void erase(const std::string &name) {
    std::lock_guard<std::mutex> guard(lock_);
    values_.erase(name);
  }
  std::string get(const std::string &name) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = values_.find(name);
    return it == values_.end() ? "<missing>" : it->second;
  }

  bool exists(const char *name) override {
    std::lock_guard<std::mutex> guard(lock_);
    return values_.count(name) != 0;
  }
  std::string text(const char *name) override {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = values_.find(name);
    return it == values_.end() ? std::string() : it->second;
  }
  // Empty texts and the zero addresses have no value.
  bool hasValue(const char *name) override {
    std::string v = text(name);
    return !v.empty() && v != "0.0.0.0" && v != "::";
  }
  bool isOn(const char *name) override {
    std::string v = text(name);
    return v == "on" || (!v.empty() && v != "off" && atol(v.c_str()) != 0);
  }
  long intValue(const char *name) override {
    std::string v = text(name);
    if (v == "on")
      return 1;
    return strtol(v.c_str(), nullptr, 0);
  }
  bool store(const char *name, const char *value) override {
    std::lock_guard<std::mutex> guard(lock_);
    values_[name] = value;
    return true;
  }

private:
  std::mutex lock_;
  std::map<std::string, std::string> values_;
};
