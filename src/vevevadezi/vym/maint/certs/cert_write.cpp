#include "vevevadezi/vym/maint/certs/cert_write.h"

#include <openssl/crypto.h>

#include "vevevadezi/vym/core/files/atomic_file.h"
#include "vevevadezi/vym/core/files/cert_files.h"
#include "vevevadezi/vym/core/files/file_utils.h"
#include "vevevadezi/vym/maint/certs/cert_parse.h"

namespace vym::maint {

namespace {
// A key file larger than this is no key of ours and is not kept for a restore.
constexpr size_t kMaxKeyFile = 65536;
} // namespace

void wipeText(std::string &text) {
  if (!text.empty())
    OPENSSL_cleanse(&text[0], text.size());
  text.clear();
}

bool replaceKeyAndCertificate(int keyIndex, int certIndex, const std::string &keyPem,
                              const std::string &certPem) {
  const char *keyPath = files::certFilePath(keyIndex);
  const char *certPath = files::certFilePath(certIndex);
  std::string oldKey;
  bool hadKey = files::readFileText(keyPath, &oldKey, kMaxKeyFile);
  bool ok = files::replaceFileAtomically(keyPath, keyPem, certFileMode(keyIndex)) == 1;
  if (ok && !files::replaceFileAtomically(certPath, certPem, certFileMode(certIndex))) {
    if (hadKey)
      files::replaceFileAtomically(keyPath, oldKey, certFileMode(keyIndex));
    else
      files::removeFile(keyPath);
    ok = false;
  }
  wipeText(oldKey);
  return ok;
}

} // namespace vym::maint
