#include "vevevadezi/vym/core/startup/stand_in_params.h"

#include <mutex>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vevevadezi/vym/core/paths.h"

namespace {
struct Default {
  const char *name;
  const char *value;
  bool isVolatile = false; // a run-time value: never in the parameter file
};

// Catalogue defaults of the parameters start-up and the supervisor read.
const Default kDefaults[] = {
    {"auth_typ", "---"},
    {"autoSync", "on"},
    {"beepLnk", "off"},
    {"bonjour", "on"},
    {"cpuLoadPoll", "1"},
    {"disp_lnk", "on"},
    {"ip_addr", "0.0.0.0"},
    {"ip_auto", "on"},
    {"ip_bootp", "on"},
    {"ip_dhcp", "on"},
    {"ip_gate", "0.0.0.0"},
    {"ip_mask", "255.255.255.0"},
    {"ip_setby", "zconf"},
    {"ipv6", "on"},
    {"life", "0"},
    {"relay_ctrl", "fix"},
    {"snmpv1", "on"},
    {"snmpv3", "on"},
    {"sw_features", "0", true},
    {"usb_manu_1", "-", true},
    {"usb_owner_1", "-", true},
    {"usb_prod_1", "-", true},
    {"usb_sern_1", "-", true},
    {"wifi", "on"},
    {"wifi_onair", "off"},
};
constexpr size_t kCount = sizeof(kDefaults) / sizeof(kDefaults[0]);

std::mutex lock;
std::string values[kCount];
bool loaded = false;
bool modified = false;

int indexOf(const char *name) {
  for (size_t i = 0; i < kCount; ++i) {
    if (name != nullptr && strcmp(kDefaults[i].name, name) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

void fillDefaults() {
  for (size_t i = 0; i < kCount; ++i)
    values[i] = kDefaults[i].value;
  loaded = true;
}

// Callers hold the lock.
std::string &slot(int index) {
  if (!loaded)
    fillDefaults();
  return values[index];
}

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}
} // namespace

std::string standInParamText(const char *name) {
  std::lock_guard<std::mutex> guard(lock);
  int i = indexOf(name);
  return i < 0 ? std::string() : slot(i);
}

long standInParamInt(const char *name) {
  std::string text = standInParamText(name);
  if (text == "on")
    return 1;
  return strtol(text.c_str(), nullptr, 10);
}

bool standInParamOn(const char *name) {
  return standInParamText(name) == "on";
}

bool standInParamHasValue(const char *name) {
  std::string text = standInParamText(name);
  return !text.empty() && text != "0.0.0.0";
}

void standInParamSet(const char *name, const std::string &value) {
  std::lock_guard<std::mutex> guard(lock);
  int i = indexOf(name);
  if (i < 0)
    return;
  if (slot(i) != value)
    modified = true;
  slot(i) = value;
}

int standInParamTableLoad(const char *path) {
  FILE *file = fopen(appPath(path).c_str(), "r");
  if (file == nullptr)
    return 0;
  int changed = 0;
  char line[320];
  while (fgets(line, sizeof(line), file) != nullptr) {
    size_t len = strlen(line);
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r'))
      line[--len] = '\0';
    if (len < 4)
      continue;
    char *p = line;
    while (isBlank(*p))
      ++p;
    char *nameEnd = p;
    while (*nameEnd != '\0' && *nameEnd != '=' && !isBlank(*nameEnd))
      ++nameEnd;
    char *eq = strchr(nameEnd, '=');
    if (eq == nullptr)
      continue;
    *nameEnd = '\0';
    char *value = eq + 1;
    while (isBlank(*value))
      ++value;
    char *end = value + strlen(value);
    while (end > value && isBlank(end[-1]))
      *--end = '\0';
    std::lock_guard<std::mutex> guard(lock);
    int i = indexOf(p);
    if (i < 0 || kDefaults[i].isVolatile)
      continue;
    if (slot(i) != value) {
      slot(i) = value;
      modified = true;
      changed = 1;
    }
  }
  fclose(file);
  return changed;
}

void standInSetRuntimeEnv() {}

int standInResetModified() {
  std::lock_guard<std::mutex> guard(lock);
  int actions = modified ? 0x01 | 0x80 : 0;
  modified = false;
  return actions;
}

int standInParamTableSave(const char *) {
  return 0;
}
