#include "vevevadezi/vym/web/forms/ca_root_list.h"

#include <algorithm>
#include <dirent.h>
#include <limits.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "vevevadezi/vym/core/files/cert_files.h"
#include "vevevadezi/vym/maint/cert_fields.h"
#include "vevevadezi/vym/maint/cert_store.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::web {

namespace {

constexpr const char *kFlash = "/flash";
constexpr const char *kRootLink = "/flash/cert_root.pem";
// A root file below this size holds no certificate.
constexpr off_t kMinRootSize = 512;
// The certificate index under which a CA store file loads and is deleted.
constexpr int kCaStoreFile = files::CertTmp;

// Removes the root link (it named a file that is gone).
void dropRootLink() {
  files::CertStoreLock lock;
  unlink(platform::appPath(kRootLink).c_str());
}

bool isStoreName(const std::string &name) {
  return name.size() == 10 && name.compare(8, 2, ".0") == 0;
}

// The names below "/flash": directories first, each group alphabetical.
std::vector<std::string> flashEntries() {
  std::vector<std::string> dirs, files;
  DIR *dir = opendir(platform::appPath(kFlash).c_str());
  if (dir == nullptr) {
    return files;
  }
  while (struct dirent *entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    struct stat st;
    bool isDir =
        stat(platform::appPath(std::string(kFlash) + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    (isDir ? dirs : files).push_back(name);
  }
  closedir(dir);
  std::sort(dirs.begin(), dirs.end());
  std::sort(files.begin(), files.end());
  dirs.insert(dirs.end(), files.begin(), files.end());
  return dirs;
}

// The store file the root link names, "" when it is no link.
std::string rootLinkTarget() {
  char target[PATH_MAX];
  ssize_t n = readlink(platform::appPath(kRootLink).c_str(), target, sizeof target - 1);
  if (n <= 0) {
    return "";
  }
  std::string text(target, static_cast<size_t>(n));
  size_t slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

bool rootUsable() {
  struct stat st;
  return stat(platform::appPath(kRootLink).c_str(), &st) == 0 && st.st_size >= kMinRootSize;
}

} // namespace

void caRootList(PageRequest &request) {
  VariableStore &vars = request.variables();
  int rows = 0;
  if (!rootUsable()) {
    ++rows;
    vars.setIndexedVar("Root_", rows, "---");
    vars.setIndexedVar("EAProot_", rows, "1");
  }
  std::string linked = rootLinkTarget();
  for (const std::string &name : flashEntries()) {
    if (!isStoreName(name)) {
      continue;
    }
    std::string path = std::string(kFlash) + "/" + name;
    if (!maint::loadCertFields(kCaStoreFile, path.c_str(), -1)) {
      maint::deleteCertFile(kCaStoreFile, path.c_str());
      if (name == linked) {
        dropRootLink();
      }
      continue;
    }
    unsigned long subject = maint::certSubjectHash();
    if (subject != maint::certIssuerHash()) {
      continue;
    }
    ++rows;
    if (name == linked) {
      vars.setIndexedVar("EAProot_", rows, "1");
    }
    vars.setTextVar(("Root_" + std::to_string(rows)).c_str(), maint::certField(maint::SlotCn).c_str());
    vars.setIndexedVarf("OHash_", rows, "%08lx", subject);
  }
  vars.setVarf("Root#", "%d", rows);
}

} // namespace vym::web
