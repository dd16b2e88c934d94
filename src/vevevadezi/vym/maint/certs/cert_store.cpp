#include "vevevadezi/vym/maint/cert_store.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "vevevadezi/vym/core/files/atomic_file.h"
#include "vevevadezi/vym/core/files/cert_files.h"
#include "vevevadezi/vym/core/files/slot_state.h"
#include "vevevadezi/vym/core/text/byte_buffer.h"
#include "vevevadezi/vym/maint/certs/cert_parse.h"
#include "vevevadezi/vym/maint/certs/mime_recipient.h"
#include "vevevadezi/vym/params/slot_backup.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::maint {

namespace {

// Reads all of fd from offset 0, at most limit bytes; false on a read error.
bool readWhole(int fd, std::string &out, size_t limit) {
  out.clear();
  char block[4096];
  for (off_t at = 0; out.size() <= limit;) {
    ssize_t n = pread(fd, block, sizeof block, at);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return false;
    if (n == 0)
      return true;
    out.append(block, static_cast<size_t>(n));
    at += n;
  }
  return false;
}

// Parses PEM text held in memory into the store.
int parseUpload(int index, std::string &data) {
  if (data.empty())
    return 0;
  FILE *file = fmemopen(&data[0], data.size(), "r");
  if (file == nullptr)
    return 0;
  int ok = loadCertFieldsFromFile(index, file);
  fclose(file);
  return ok;
}

} // namespace

mode_t certFileMode(int index) {
  return index >= files::CertSrv && index <= files::CertReq ? 0744 : 0700;
}

int readCertFile(int index, text::ByteBuffer &buffer) {
  const char *path = files::certFilePath(index);
  if (path == nullptr)
    return 0;
  files::CertStoreLock lock;
  int fd = open(platform::appPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return 0;
  int room = buffer.capacity - buffer.length;
  if (buffer.data != nullptr && room > 0) {
    ssize_t n = read(fd, buffer.data + buffer.length, static_cast<size_t>(room));
    if (n > 0)
      buffer.length += static_cast<int32_t>(n);
  }
  close(fd);
  return 1;
}

int certFileStatus(int index) {
  const char *path = files::certFilePath(index);
  if (path == nullptr)
    return 0;
  char work[CertFields::kBufferSize];
  ssize_t n = -1;
  {
    files::CertStoreLock lock;
    int fd = open(platform::appPath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      n = read(fd, work, sizeof work);
      close(fd);
    }
  }
  releaseCertFields();
  if (n <= 0)
    return 0;
  // The three keys (0 to 2) are present as they are: a key never parses as
  // the certificate the fields are loaded from.
  return index > files::CertRpriv ? loadCertFields(index, nullptr, -1) : 1;
}

int CertRdWrite(CertFields *, int index, int fd, const char **refusal) {
  if (refusal != nullptr)
    *refusal = nullptr;
  const char *tablePath = files::certFilePath(index);
  struct stat st;
  if (tablePath == nullptr || fd < 0 || fstat(fd, &st) != 0 || st.st_size > kMaxCertUpload)
    return 0;
  std::string data;
  if (!readWhole(fd, data, kMaxCertUpload))
    return 0;
  files::CertStoreLock lock;
  // Parsed before anything is written: what is not a certificate (or a
  // request, for 6) never replaces the good file.
  releaseCertFields();
  if (!parseUpload(index, data))
    return 0;
  if (index == files::CertMime) {
    const char *fault = recipientCertificateFault(data);
    if (fault != nullptr) {
      fprintf(stderr, "CertRdWrite: S/MIME recipient certificate refused: %s\n", fault);
      if (refusal != nullptr)
        *refusal = fault;
      releaseCertFields();
      return 0;
    }
  }
  std::string target = index == files::CertTmp ? files::caStorePath(certSubjectHash()) : tablePath;
  if (!files::replaceFileAtomically(target.c_str(), data, certFileMode(index))) {
    perror("CertRdWrite");
    return 0;
  }
  params::backupFileToSlot(target.c_str());
  if (index == files::CertTmp)
    return 1;
  releaseCertFields();
  return loadCertFields(index, nullptr, -1);
}

void deleteCertFile(int index, const char *path) {
  const char *tablePath = files::certFilePath(index);
  if (tablePath == nullptr)
    return;
  std::string target = tablePath;
  if (index == files::CertTmp && path != nullptr && path[0] != '\0') {
    // The name comes from a form: only a CA store file may go.
    if (!files::isCaStorePath(path) && strcmp(path, tablePath) != 0)
      return;
    target = path;
  }
  files::CertStoreLock lock;
  unlink(platform::appPath(target).c_str());
  if (params::slotCopiesWanted()) {
    std::string copy = std::string(files::kSlotDir) + target.substr(strlen(files::kCertDir));
    unlink(platform::appPath(copy).c_str());
  }
}

} // namespace vym::maint
