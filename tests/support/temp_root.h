// A fresh file-system root below /tmp for one test, removed afterwards.
#pragma once

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "vevevadezi/vym/platform/paths.h"

// The permission bits (07777) of a host path, 0 when it does not exist.
inline mode_t permissionsOf(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class TempRoot {
public:
  TempRoot() {
    char dir[] = "/tmp/vym-test-root-XXXXXX";
    if (mkdtemp(dir) != nullptr)
      path_ = dir;
    vym::platform::setFileSystemRoot(path_);
  }
  ~TempRoot() {
    vym::platform::setFileSystemRoot("");
    if (!path_.empty())
      nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  TempRoot(const TempRoot &) = delete;
  TempRoot &operator=(const TempRoot &) = delete;

  const std::string &path() const { return path_; }
  // The host path of an appliance path.
  std::string host(const char *appliancePath) const { return path_ + appliancePath; }

  // Makes the directory (and its parents) of an appliance path.
  void makeDir(const char *appliancePath) const {
    std::string p = path_;
    std::string rest = appliancePath;
    size_t pos = 0;
    while (pos != std::string::npos) {
      size_t next = rest.find('/', pos + 1);
      p = path_ + rest.substr(0, next);
      mkdir(p.c_str(), 0755);
      pos = next;
    }
  }
  // Writes a file at an appliance path (its directory is made).
  void write(const char *appliancePath, const std::string &content, mode_t mode = 0644) const {
    std::string p = host(appliancePath);
    makeDir(p.substr(path_.size(), p.rfind('/') - path_.size()).c_str());
    FILE *f = fopen(p.c_str(), "w");
    if (f != nullptr) {
      fwrite(content.data(), 1, content.size(), f);
      fclose(f);
    }
    chmod(p.c_str(), mode);
  }
  // The whole file at an appliance path; "<missing>" when it cannot be read.
  std::string read(const char *appliancePath) const {
    FILE *f = fopen(host(appliancePath).c_str(), "r");
    if (f == nullptr)
      return "<missing>";
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
      text.append(buf, n);
    fclose(f);
    return text;
  }

private:
  static int removeEntry(const char *p, const struct stat *, int type, struct FTW *) {
    // Read-only trees (an extracted image) are made writable on the way.
    if (type == FTW_DP)
      chmod(p, 0700);
    return ::remove(p) == 0 ? 0 : 0;
  }

  std::string path_;
};
