// The CA store's link "/flash/cert_root.pem", its migration at start, and the
// restore of the certificate files from the memory card.
#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "vevevadezi/vym/core/files/atomic_file.h"
#include "vevevadezi/vym/core/files/cert_files.h"
#include "vevevadezi/vym/core/files/file_utils.h"
#include "vevevadezi/vym/maint/cert_store.h"
#include "vevevadezi/vym/maint/certs/cert_parse.h"
#include "vevevadezi/vym/maint/slot/card_cert_check.h"
#include "vevevadezi/vym/params/slot_backup.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::maint {

namespace {

const char kFlashPrefix[] = "/flash/";

bool exists(const std::string &appliancePath) {
  struct stat st;
  return stat(platform::appPath(appliancePath).c_str(), &st) == 0;
}

// Copies src (a file on the card) to dst (appliance paths) in one atomic
// replacement with mode, once it passed cardCertificateAcceptable for index.
// A file too large to be one is not read past the limit.
bool restoreFile(const std::string &src, const std::string &dst, mode_t mode, int index, const char *caName) {
  int fd = open(platform::appPath(src).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return false;
  std::string data;
  char block[4096];
  ssize_t n;
  while ((n = read(fd, block, sizeof block)) != 0 && data.size() <= static_cast<size_t>(kMaxCertUpload)) {
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      break;
    data.append(block, static_cast<size_t>(n));
  }
  close(fd);
  if (n < 0 || !cardCertificateAcceptable(index, data, caName)) {
    fprintf(stderr, "SND: %s is no valid certificate file, %s kept\n", src.c_str(), dst.c_str());
    return false;
  }
  return files::replaceFileAtomically(dst.c_str(), data, mode);
}

} // namespace

int linkRootCert(const char *target) {
  if (!files::isCaStorePath(target))
    return 0;
  const char *root = files::certFilePath(files::CertRoot);
  std::string link = platform::appPath(root);
  std::string temp = link + ".link";
  files::CertStoreLock lock;
  // The link names the file beside it, so it resolves below any root; made
  // under a temporary name and renamed, it never goes missing for a reader.
  unlink(temp.c_str());
  if (symlink(target + sizeof kFlashPrefix - 1, temp.c_str()) != 0)
    return 0;
  if (rename(temp.c_str(), link.c_str()) != 0) {
    unlink(temp.c_str());
    return 0;
  }
  params::backupFileToSlot(root);
  return 1;
}

int migrateRootCert() {
  const char *root = files::certFilePath(files::CertRoot);
  std::string rootPath = platform::appPath(root);
  files::CertStoreLock lock;
  struct stat st;
  if (lstat(rootPath.c_str(), &st) != 0)
    return 1;
  if (!loadCertFields(files::CertRoot, nullptr, -1)) {
    unlink(rootPath.c_str());
    return 0;
  }
  std::string name = files::caStorePath(certSubjectHash());
  if (S_ISREG(st.st_mode)) {
    if (rename(rootPath.c_str(), platform::appPath(name).c_str()) != 0)
      return 0;
    linkRootCert(name.c_str());
    return 0;
  }
  if (S_ISLNK(st.st_mode) && exists(name))
    return 1;
  unlink(rootPath.c_str());
  return 0;
}

void restoreCertFiles(const char *dir) {
  if (dir == nullptr)
    return;
  static const int kRestored[] = {files::CertFpkey, files::CertRpriv, files::CertFsrv, files::CertRcert,
                                  files::CertReq,   files::CertMime,  files::CertRoot};
  files::CertStoreLock lock;
  for (int index : kRestored) {
    const char *path = files::certFilePath(index);
    std::string copy = std::string(dir) + "/" + (path + sizeof kFlashPrefix - 1);
    if (exists(copy))
      restoreFile(copy, path, certFileMode(index), index, nullptr);
  }
  std::string pattern = platform::appPath(std::string(dir) + "/????????.0");
  glob_t found;
  if (glob(pattern.c_str(), GLOB_ERR, files::globErr, &found) == 0) {
    size_t rootLength = platform::fileSystemRoot().size();
    for (size_t i = 0; i < found.gl_pathc; ++i) {
      const char *name = strrchr(found.gl_pathv[i], '/') + 1;
      restoreFile(found.gl_pathv[i] + rootLength, std::string(kFlashPrefix) + name,
                  certFileMode(files::CertTmp), files::CertTmp, name);
    }
  }
  globfree(&found);
}

} // namespace vym::maint
