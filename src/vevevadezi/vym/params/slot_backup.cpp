#include "vevevadezi/vym/params/slot_backup.h"

#include <glob.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "vevevadezi/vym/core/config/product_table.h"
#include "vevevadezi/vym/core/files/file_utils.h"
#include "vevevadezi/vym/core/files/slot_state.h"
#include "vevevadezi/vym/params/device_log.h"
#include "vevevadezi/vym/params/int_param.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::params {

namespace {

const char kFlashPrefix[] = "/flash/";

// The certificate files that go to the card: the imported pair, the request
// and its key, the issued certificate, the S/MIME recipient and the CA link.
// The self-signed pair is made anew on every device and stays on it.
const char *const kCertificateFiles[] = {
    "/flash/cert_fpkey.pem", "/flash/cert_rpriv.pem", "/flash/cert_fsrv.pem", "/flash/cert_rcert.pem",
    "/flash/cert_req.pem",   "/flash/cert_mime.pem",  "/flash/cert_root.pem",
};

bool featureAndAutoSync() {
  ParamTable *table = paramTable();
  if (table == nullptr)
    return false;
  const Param *autoSync = table->find("autoSync");
  return config::productHas(config::kFeatureSdCard) && autoSync != nullptr && autoSync->isOn();
}

bool exists(const char *path) {
  struct stat st;
  return stat(platform::appPath(path).c_str(), &st) == 0;
}

} // namespace

int backupFileToSlot(const char *flashPath) {
  if (flashPath == nullptr || strncmp(flashPath, kFlashPrefix, sizeof kFlashPrefix - 1) != 0 ||
      flashPath[sizeof kFlashPrefix - 1] == '\0')
    return 0;
  if (!slotCopiesWanted())
    return 0;
  std::string target = std::string(files::kSlotDir) + (flashPath + sizeof kFlashPrefix - 2);
  if (!files::copyFile(flashPath, target.c_str(), nullptr))
    return 0;
  writeDeviceLog(files::kSlotDir);
  return 1;
}

bool slotCopiesWanted() {
  return featureAndAutoSync() && files::storageSlotState() == files::SlotReady;
}

int backupCertificatesToSlot() {
  if (!featureAndAutoSync())
    return 1;
  for (const char *file : kCertificateFiles)
    if (exists(file) && !backupFileToSlot(file))
      return 0;
  std::string pattern = platform::appPath("/flash/????????.0");
  glob_t found;
  int rc = glob(pattern.c_str(), GLOB_ERR, files::globErr, &found);
  int result = 1;
  if (rc == 0) {
    size_t rootLength = platform::fileSystemRoot().size();
    for (size_t i = 0; i < found.gl_pathc && result; ++i)
      result = backupFileToSlot(found.gl_pathv[i] + rootLength);
  }
  globfree(&found);
  // The copies are synced one by one as they are written.
  return result;
}

} // namespace vym::params
