#include "vevevadezi/vym/params/deferred_save.h"

#include <stdio.h>
#include <string>

#include "vevevadezi/vym/core/files/file_utils.h"
#include "vevevadezi/vym/params/param_table.h"

namespace vym::params {

namespace {

// Far above any parameter file: a larger file is taken as different.
constexpr size_t kFileLimit = 1 << 20;

bool fileHolds(const std::string &text) {
  std::string stored;
  return files::readFileText(ParamTable::kFile, &stored, kFileLimit) && stored == text;
}

} // namespace

void DeferredSave::request(int64_t now) {
  std::lock_guard<std::mutex> guard(lock_);
  if (pending_)
    return;
  pending_ = true;
  dueTick_ = now + kDeferredSaveTicks;
}

bool DeferredSave::saveWhenDue(ParamTable &table, int64_t now) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!pending_ || now < dueTick_)
      return false;
    pending_ = false;
  }
  return write(table, now);
}

bool DeferredSave::saveNow(ParamTable &table) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!pending_)
      return false;
    pending_ = false;
  }
  return write(table, dueTick_);
}

bool DeferredSave::pending() {
  std::lock_guard<std::mutex> guard(lock_);
  return pending_;
}

// The mark is taken before the table is read: a change made while the file
// is compared or written waits for the next save.
bool DeferredSave::write(ParamTable &table, int64_t now) {
  if (fileHolds(table.fileText()))
    return false;
  if (table.save(ParamTable::kFile) == 0)
    return true;
  perror(ParamTable::kFile);
  request(now);
  return false;
}

DeferredSave &deferredSave() {
  static DeferredSave save;
  return save;
}

} // namespace vym::params
