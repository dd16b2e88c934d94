#include "vevevadezi/vym/daemon/startup_certificates.h"

#include <stdio.h>

#include "vevevadezi/vym/core/files/cert_files.h"
#include "vevevadezi/vym/core/files/file_utils.h"
#include "vevevadezi/vym/core/net/tls_session.h"
#include "vevevadezi/vym/maint/cert_fields.h"
#include "vevevadezi/vym/maint/cert_generator.h"
#include "vevevadezi/vym/maint/cert_store.h"

namespace vym::daemon {

namespace {

// The maker's own values of the default subject.
constexpr const char *kMakerOrganisation = "Vevevadezi";
constexpr const char *kMakerTown = "Musterstadt";
constexpr const char *kMakerState = "Germany";
constexpr const char *kMakerCountry = "DE";
constexpr const char *kMakerContact = "support@vevevadezi.example";

int64_t sizeOf(int index) {
  return files::fileSize(files::certFilePath(index), nullptr, 0, nullptr);
}

void fillDefaultSubject(maint::CertFields &fields, const char *defaultName) {
  struct Field {
    int slot;
    const char *text;
  };
  const Field defaults[] = {
      {maint::SlotCn, defaultName},     {maint::SlotOn, kMakerOrganisation},
      {maint::SlotLn, kMakerTown},      {maint::SlotSn, kMakerState},
      {maint::SlotCtry, kMakerCountry}, {maint::SlotMail, kMakerContact},
      {maint::SlotSYear, "2019"},       {maint::SlotSMon, "5"},
      {maint::SlotSDay, "1"},           {maint::SlotEYear, "2029"},
      {maint::SlotEMon, "5"},           {maint::SlotEDay, "1"},
  };
  for (const Field &f : defaults)
    fields.setField(f.slot, f.text, -1, 0, nullptr, false);
}

} // namespace

void setUpCertificates(const char *defaultName) {
  // First, so that a certificate still on its way is not taken as missing.
  maint::mendCertificatePairs();
  // An imported key whose certificate never arrived is useless.
  if (sizeOf(files::CertFpkey) > 1 && sizeOf(files::CertFsrv) <= 0)
    maint::deleteCertFile(files::CertFpkey, nullptr);
  maint::migrateRootCert();
  net::initTlsLibrary();
  maint::CertFields *fields = maint::getCertFields();
  // The self-signed pair is what the sessions fall back to: when it is
  // missing, does not decode, does not belong together or is below the key
  // floor, nothing would serve HTTPS or KIV over TLS, so it is made anew.
  if (net::checkCertificatePair(0) == 1)
    return;
  if (sizeOf(files::CertPkey) >= 0)
    fprintf(stderr, "Certificates: the self-signed pair is not usable, a new one is generated\n");
  fillDefaultSubject(*fields, defaultName != nullptr ? defaultName : "");
  if (fields->validateFor(files::CertSrv))
    maint::startCertGenerator(maint::CertFields::kInitialKeyBits);
}

void releaseCertificates() {
  maint::releaseCertFields();
}

} // namespace vym::daemon
