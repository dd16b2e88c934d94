#include "vevevadezi/vym/core/files/dir_listing.h"

#include <stdlib.h>
#include <string.h>

#include "vevevadezi/vym/platform/paths.h"

namespace vym::files {

int skipDotEntries(const struct dirent *entry) {
  return entry != nullptr && entry->d_name[0] != '\0' && entry->d_name[0] != '.' ? 1 : 0;
}

int dirsFirstCompare(const struct dirent **a, const struct dirent **b) {
  bool aDir = (*a)->d_type == DT_DIR;
  bool bDir = (*b)->d_type == DT_DIR;
  if (aDir != bDir)
    return aDir ? -1 : 1;
  return alphasort(a, b);
}

DirListing::~DirListing() {
  if (heldByMe())
    release();
  else
    freeEntries();
}

void DirListing::freeEntries() {
  if (entries_ != nullptr) {
    for (int i = 0; i < count_; ++i)
      free(entries_[i]);
    free(entries_);
  }
  entries_ = nullptr;
  count_ = -1;
}

int DirListing::scan(const char *path, Compare compare) {
  if (!heldByMe()) {
    listLock_.lock();
    owner_.store(std::this_thread::get_id());
    locked_.store(true);
  }
  freeEntries();
  if (path == nullptr)
    return 0;
  struct dirent **list = nullptr;
  int n = scandir(platform::appPath(path).c_str(), &list, filter_, compare);
  if (n < 0)
    return 0;
  entries_ = list;
  count_ = n;
  return n;
}

const char *DirListing::entryName(int i) const {
  if (!heldByMe() || entries_ == nullptr || i < 0 || i >= count_)
    return nullptr;
  return entries_[i]->d_name;
}

int DirListing::count() const {
  return heldByMe() ? count_ : -1;
}

void DirListing::release() {
  if (!heldByMe())
    return;
  freeEntries();
  owner_.store(std::thread::id());
  locked_.store(false);
  listLock_.unlock();
}

} // namespace vym::files
