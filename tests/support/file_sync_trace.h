// A file-system seam that records every flush and rename, then passes it on to
// the Linux implementation. Installed for its lifetime. A test may also stop a
// call on its way (onCall runs before the call is passed on, outside any lock).
#pragma once

#include <fcntl.h>
#include <functional>
#include <limits.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "vevevadezi/vym/platform/file_sync.h"

struct FileSyncCall {
  enum Kind { SyncFile, SyncDirectory, Rename } kind;
  std::string path; // the synced file or directory, or the renamed file
  std::string to;   // the new name of a rename
};

class FileSyncTrace : public vym::platform::FileSync {
public:
  // Paths are recorded without the prefix (the test's file-system root).
  explicit FileSyncTrace(std::string prefix = "") : prefix_(std::move(prefix)) {
    vym::platform::setFileSync(this);
  }
  ~FileSyncTrace() override { vym::platform::setFileSync(nullptr); }
  FileSyncTrace(const FileSyncTrace &) = delete;
  FileSyncTrace &operator=(const FileSyncTrace &) = delete;

  std::function<void(const FileSyncCall &)> onCall;

  int sync(int fd) override {
    struct stat st;
    bool dir = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    char link[PATH_MAX];
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = readlink(self.c_str(), link, sizeof link - 1);
    pass({dir ? FileSyncCall::SyncDirectory : FileSyncCall::SyncFile, strip(std::string(link, n > 0 ? n : 0)),
          ""});
    return kernel().sync(fd);
  }
  int rename(const char *from, const char *to) override {
    pass({FileSyncCall::Rename, strip(from), strip(to)});
    return kernel().rename(from, to);
  }

  std::vector<FileSyncCall> calls() const {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
  }

private:
  static vym::platform::FileSync &kernel() {
    static vym::platform::LinuxFileSync real;
    return real;
  }
  std::string strip(const std::string &path) const {
    return path.compare(0, prefix_.size(), prefix_) == 0 ? path.substr(prefix_.size()) : path;
  }
  void pass(const FileSyncCall &call) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      calls_.push_back(call);
    }
    if (onCall)
      onCall(call);
  }

  std::string prefix_;
  mutable std::mutex lock_;
  std::vector<FileSyncCall> calls_;
};
