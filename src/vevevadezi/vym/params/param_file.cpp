// The parameter file "/etc/params.dat": its format, save, load, the upload
// and the reset to defaults.
#include <algorithm>
#include <errno.h>
#include <fcntl.h>
#include <mutex>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "vevevadezi/vym/core/config/product_table.h"
#include "vevevadezi/vym/core/files/atomic_file.h"
#include "vevevadezi/vym/core/files/slot_state.h"
#include "vevevadezi/vym/params/change_actions.h"
#include "vevevadezi/vym/params/device_log.h"
#include "vevevadezi/vym/params/int_param.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/params/product_features.h"
#include "vevevadezi/vym/params/string_param.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::params {

namespace {

// One save at a time in the whole process: each save writes a complete file,
// and the last one to finish is the one that stands.
std::mutex saveLock;

// The file holds secrets in clear: only the owner may read it.
constexpr mode_t kFileMode = 0600;
// Lines up to 319 characters; a longer line is read in pieces.
constexpr int kLineSize = 320;

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// Hidden parameters belong to features the product lacks, except the few
// settings hidden on every product, which the file keeps.
bool isSaved(const Param *p) {
  if (p->hasAnyFlag(ParamFlags::Volatile))
    return false;
  return !p->isHidden() || isKeptHiddenSetting(p->name());
}

bool cardCopyWanted(const ParamTable &table) {
  const Param *autoSync = table.find("autoSync");
  return config::productHas(config::kFeatureSdCard) && autoSync != nullptr && autoSync->isOn() &&
         files::storageSlotState() == files::SlotReady;
}

} // namespace

std::string ParamTable::fileText() const {
  size_t width = 0;
  for (const Param *p : items_)
    if (isSaved(p))
      width = std::max(width, strlen(p->name()));
  std::string text;
  text.reserve(items_.size() * 40);
  for (const Param *p : items_) {
    if (!isSaved(p))
      continue;
    size_t n = strlen(p->name());
    text.append(1 + width - n, ' ');
    text.append(p->name());
    text.append(" = ");
    text.append(p->fileText());
    text.push_back('\n');
  }
  return text;
}

int ParamTable::save(const char *path) {
  std::lock_guard<std::mutex> guard(saveLock);
  if (savesBlocked_.load())
    return 0;
  std::string text = fileText();
  if (!files::replaceFileAtomically(path, text, kFileMode))
    return -1;
  if (cardCopyWanted(*this)) {
    if (!files::replaceFileAtomically(kSlotFile, text, kFileMode))
      return -1;
    writeDeviceLog(files::kSlotDir);
  }
  return 0;
}

int ParamTable::loadStream(FILE *file, int fromUpload) {
  if (file == nullptr)
    return 0;
  ParamBatch batch;
  int result = 0;
  char line[kLineSize];
  while (fgets(line, sizeof line, file) != nullptr) {
    size_t len = strlen(line);
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r'))
      line[--len] = '\0';
    if (len < 4)
      continue;
    char *name = line;
    while (isBlank(*name))
      ++name;
    char *nameEnd = name;
    while (*nameEnd != '\0' && *nameEnd != '=' && !isBlank(*nameEnd))
      ++nameEnd;
    size_t nameLen = static_cast<size_t>(nameEnd - name);
    if (nameLen > static_cast<size_t>(kMaxNameLength))
      continue;
    Param *p = find(name, static_cast<int>(nameLen), kExactName);
    // Run-time values are never in a saved file; one in an upload must not
    // overwrite the device's state (the feature mask, port owners).
    if (p == nullptr || p->hasAnyFlag(ParamFlags::Volatile))
      continue;
    char *eq = strchr(nameEnd, '=');
    if (eq == nullptr)
      continue;
    char *value = eq + 1;
    while (isBlank(*value))
      ++value;
    char *end = value + strlen(value);
    while (end > value && isBlank(end[-1]))
      --end;
    *end = '\0';
    int bits;
    StringParam *s = paramAs<StringParam>(p);
    if (s != nullptr && !fromUpload && p->hasAnyFlag(ParamFlags::Hashed))
      bits = s->storeHash(value) ? p->changeAction() : 0;
    else
      bits = p->set(value, static_cast<int>(end - value));
    if (bits != 0)
      result = 1;
  }
  return result;
}

int ParamTable::load(const char *path) {
  ParamBatch batch;
  int result = 0;
  FILE *file = fopen(platform::appPath(path).c_str(), "re");
  if (file != nullptr) {
    result = loadStream(file, 0);
    fclose(file);
  }
  // Files of an older firmware named the user "plumtrek" and had no session
  // keys: switch the keys on and give the user its default name.
  IntParam *sessKeys = paramAs<IntParam>(find("sessKeys"));
  StringParam *anyName = paramAs<StringParam>(find("any_name"));
  if (sessKeys != nullptr && anyName != nullptr && sessKeys->isOff() && anyName->rawValue() == "plumtrek") {
    sessKeys->setChecked(1);
    anyName->set("User");
  }
  return result;
}

int ParamTable::loadFromFd(int *fd) {
  if (fd == nullptr || *fd < 0)
    return -1;
  FILE *file = fdopen(*fd, "r");
  if (file == nullptr) {
    close(*fd);
    *fd = -1;
    return -1;
  }
  *fd = -1;
  int result = loadStream(file, 1);
  fclose(file);
  return result;
}

int ParamTable::resetToDefaults() {
  std::lock_guard<std::mutex> guard(saveLock);
  savesBlocked_.store(true);
  int deleted = unlink(platform::appPath(kFile).c_str()) == 0 ? 1 : 0;
  const Param *autoSync = find("autoSync");
  if (autoSync != nullptr && autoSync->isOn()) {
    if (rename(platform::appPath(kSlotFile).c_str(), platform::appPath(kSlotBackupFile).c_str()) == 0) {
      // The rename must survive a power loss, or the card gives the old
      // settings back at the next start.
      int dir = open(platform::appPath(files::kSlotDir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir >= 0) {
        fsync(dir);
        close(dir);
      }
    }
  }
  return deleted;
}

} // namespace vym::params
