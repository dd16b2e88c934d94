// DirListing: a sorted directory listing that one user holds from scan to
// release (the web's file pages list a directory and then page through it).
//
// The listing's lock is taken by scan and kept until release, so a second
// thread's scan waits until the first thread is done with the entries. Only
// the thread that holds the listing reads its entries or releases it; the
// destructor releases a listing its thread still holds.
#pragma once

#include <atomic>
#include <dirent.h>
#include <mutex>
#include <thread>

// scandir filter: 0 for names that are empty or begin with '.', else 1.
namespace vym::files {

int skipDotEntries(const struct dirent *entry);
// scandir order: directories before other entries, alphabetical within each.
int dirsFirstCompare(const struct dirent **a, const struct dirent **b);

class DirListing {
public:
  using Filter = int (*)(const struct dirent *);
  using Compare = int (*)(const struct dirent **, const struct dirent **);

  explicit DirListing(Filter filter = skipDotEntries) : filter_(filter) {}
  ~DirListing();
  DirListing(const DirListing &) = delete;
  DirListing &operator=(const DirListing &) = delete;

  // Takes the listing (waiting while another thread holds it; the holder's
  // own earlier result is dropped) and lists the directory at path (an
  // appliance path). The number of entries, 0 on error.
  int scan(const char *path, Compare compare);
  int scanDirsFirst(const char *path) { return scan(path, dirsFirstCompare); }
  // The name of entry i; null out of range, without entries, or for a thread
  // that does not hold the listing.
  const char *entryName(int i) const;
  // The entry count (-1 when empty), for the holding thread.
  int count() const;
  // Frees the entries and lets other threads scan. Only the holding thread
  // releases; for any other thread it does nothing.
  void release();

private:
  bool heldByMe() const { return locked_.load() && owner_.load() == std::this_thread::get_id(); }
  void freeEntries();

  struct dirent **entries_ = nullptr;
  int count_ = -1;
  Filter filter_;
  std::mutex listLock_;
  std::atomic<bool> locked_{false};
  std::atomic<std::thread::id> owner_{};
};

} // namespace vym::files
