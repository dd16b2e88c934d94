// Fuzzes the certificate upload: PEM in (as a browser uploads it, or DER that
// the target wraps into PEM so that the fuzzer mutates the certificate's own
// structure), fields out. A stored upload must be found under the name it was
// stored by, byte for byte, and every field must read back as a text of the
// store's area.
#include <ftw.h>
#include <openssl/evp.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vevevadezi/vym/core/files/cert_files.h"
#include "vevevadezi/vym/maint/cert_fields.h"
#include "vevevadezi/vym/maint/cert_store.h"
#include "vevevadezi/vym/platform/paths.h"

using namespace vym;

namespace {

// The indexes uploads go to: CA, S/MIME recipient, issued certificate, request.
const int kIndexes[] = {files::CertTmp, files::CertMime, files::CertRcert, files::CertReq};

std::string pemOf(const uint8_t *der, size_t size, const char *label) {
  std::string b64(4 * ((size + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&b64[0]), der, static_cast<int>(size));
  b64.resize(static_cast<size_t>(n));
  std::string pem = std::string("-----BEGIN ") + label + "-----\n";
  for (size_t i = 0; i < b64.size(); i += 64)
    pem += b64.substr(i, 64) + "\n";
  return pem + "-----END " + label + "-----\n";
}

char rootDir[] = "/tmp/vym-fuzz-cert-XXXXXX";

int removeEntry(const char *path, const struct stat *, int, struct FTW *) {
  return remove(path);
}

// A root of its own for the stored uploads, removed when the process ends.
bool setUpRoot() {
  if (mkdtemp(rootDir) == nullptr)
    return false;
  atexit([] { nftw(rootDir, removeEntry, 8, FTW_DEPTH | FTW_PHYS); });
  platform::setFileSystemRoot(rootDir);
  return mkdir((std::string(rootDir) + "/flash").c_str(), 0700) == 0;
}

std::string readFile(const std::string &appliancePath) {
  std::string text;
  FILE *f = fopen(platform::appPath(appliancePath).c_str(), "r");
  if (f == nullptr)
    return "<missing>";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    text.append(buf, n);
  fclose(f);
  return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = setUpRoot();
  if (!ready || size == 0)
    return 0;
  int index = kIndexes[data[0] % 4];
  std::string upload;
  if (size > 11 && memcmp(data + 1, "-----BEGIN ", 11) == 0)
    upload.assign(reinterpret_cast<const char *>(data + 1), size - 1);
  else
    upload = pemOf(data + 1, size - 1, index == files::CertReq ? "CERTIFICATE REQUEST" : "CERTIFICATE");
  int fd = memfd_create("upload", MFD_CLOEXEC);
  if (fd < 0 || write(fd, upload.data(), upload.size()) != static_cast<ssize_t>(upload.size()))
    abort();
  maint::releaseCertFields();
  int stored = maint::CertRdWrite(maint::getCertFields(), index, fd);
  close(fd);
  if (stored) {
    std::string name =
        index == files::CertTmp ? files::caStorePath(maint::certSubjectHash()) : files::certFilePath(index);
    if (readFile(name) != upload)
      __builtin_trap();
    unlink(platform::appPath(name).c_str());
  }
  // Each text that is not empty has bytes of the area of its own.
  size_t total = 0;
  for (int slot = 0; slot < maint::kCertSlotCount; ++slot) {
    size_t len = maint::certField(slot).size();
    total += len > 0 ? len + 1 : 0;
  }
  if (total > static_cast<size_t>(maint::CertFields::kAreaSize))
    __builtin_trap();
  return 0;
}
