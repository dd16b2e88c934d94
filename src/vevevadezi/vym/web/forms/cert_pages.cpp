#include "vevevadezi/vym/web/forms/cert_pages.h"

#include <atomic>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "vevevadezi/vym/core/files/cert_files.h"
#include "vevevadezi/vym/core/files/file_utils.h"
#include "vevevadezi/vym/core/net/tls_session.h"
#include "vevevadezi/vym/core/text/text_utils.h"
#include "vevevadezi/vym/core/text/translation.h"
#include "vevevadezi/vym/maint/cert_fields.h"
#include "vevevadezi/vym/maint/cert_generator.h"
#include "vevevadezi/vym/maint/cert_import.h"
#include "vevevadezi/vym/maint/cert_store.h"
#include "vevevadezi/vym/maint/cert_template.h"
#include "vevevadezi/vym/params/slot_backup.h"
#include "vevevadezi/vym/platform/paths.h"
#include "vevevadezi/vym/web/forms/page_answers.h"
#include "vevevadezi/vym/web/pages/device_template_host.h"
#include "vevevadezi/vym/web/pages/page_registry.h"
#include "vevevadezi/vym/web/template/template_host.h"

namespace vym::web {

namespace {

std::atomic<const PageRegistry *> certPageRegistry{nullptr};

constexpr int kPasswordSize = 65; // 64 characters and the NUL
// A PKCS#12 file holds one key and a few certificates: far below this.
constexpr off_t kMaxPkcs12Upload = 65536;

// Room for the longest certificate text a page shows: a request's PEM text
// (a 4096-bit key's request is below 2 KB).
constexpr int kCertTextRoom = 8192;

// A certificate field for the templates' "cert" variables.
std::string certText(int certFile, const char *field) {
  std::string text(kCertTextRoom, '\0');
  int n = maint::certTemplateValue(certFile, field, text.data(), kCertTextRoom);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

// Exactly eight hexadecimal digits: the name of a CA store file without ".0".
bool isStoreHash(const char *name) {
  return name != nullptr && strlen(name) == 8 && strspn(name, "0123456789abcdefABCDEF") == 8;
}

std::string storePath(const char *hash) {
  return std::string("/flash/") + hash + ".0";
}

int messageTo(PageRequest &request, const char *target, int delay, const char *message) {
  request.setRefreshTarget(target);
  request.setRefreshDelay(delay);
  return showMessage(request, text::getmuText(message));
}

int refreshToSelf(PageRequest &request, const char *message) {
  const PageRegistry *pages = certPageRegistry.load();
  if (pages != nullptr)
    pages->setRefreshToCurrent(request);
  request.setRefreshDelay(2);
  return showMessage(request, text::getmuText(message));
}

template <int Index>
int showCertFile(PageRequest &) {
  return maint::loadCertFields(Index, nullptr, -1) ? 1 : -1;
}

// The EAP root link's target name ("0123abcd.0") while the file it names holds
// a certificate (more than 512 bytes); "" otherwise.
std::string usableRootLinkTarget() {
  char target[256];
  std::string link = platform::appPath("/flash/cert_root.pem");
  struct stat st;
  if (stat(link.c_str(), &st) != 0 || st.st_size <= 512)
    return "";
  ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
  if (n <= 0)
    return "";
  target[n] = '\0';
  const char *slash = strrchr(target, '/');
  return slash != nullptr ? slash + 1 : target;
}

void caList(PageRequest &request) {
  VariableStore &vars = request.variables();
  std::string dir = platform::appPath("/flash");
  struct dirent **names = nullptr;
  int n = scandir(dir.c_str(), &names, nullptr, alphasort);
  std::string root = usableRootLinkTarget();
  bool rootShown = false;
  int count = 0;
  for (int i = 0; i < n; ++i) {
    std::string name = names[i]->d_name;
    free(names[i]);
    if (name.size() != 10 || name.compare(8, 2, ".0") != 0 || !isStoreHash(name.substr(0, 8).c_str()))
      continue;
    std::string path = "/flash/" + name;
    if (!maint::loadCertFields(9, path.c_str(), -1)) {
      if (name == root)
        maint::deleteCertFile(8, nullptr);
      maint::deleteCertFile(9, path.c_str());
      continue;
    }
    ++count;
    unsigned long subject = maint::certSubjectHash(), issuer = maint::certIssuerHash();
    if (subject == issuer) {
      if (!rootShown && name == root) {
        // The connection knows the request's language; a request without one
        // links the page of the default language.
        const auto *context = dynamic_cast<const TemplateContext *>(&request);
        std::string lang = context != nullptr ? context->language() : "";
        std::string link =
            "<a href=\"./authentication" + std::string(lang.empty() ? "" : "_") + lang + ".html\"> EAP </a>";
        vars.setIndexedVar("CAcertRoot_", count, link.c_str());
        rootShown = true;
      } else {
        vars.setIndexedVar("CAcertRoot_", count, "&radic;");
      }
    }
    std::string cn = maint::certField(maint::SlotCn), icn = maint::certField(maint::SlotIssuer);
    vars.setTextVar(("CAcertCN_" + std::to_string(count)).c_str(), cn.c_str());
    vars.setIndexedVarf("CAcertOHash_", count, "%08lx", subject);
    vars.setTextVar(("CAcertIss_" + std::to_string(count)).c_str(), icn.c_str());
    vars.setIndexedVarf("CAcertIHash_", count, "%08lx", issuer);
  }
  free(names);
  vars.setVarf("CAcerts#", "%d", count);
}

// The delete buttons; false when the request's own certificate went over TLS.
bool deleteButtons(PageRequest &request) {
  const FormFields &form = request.form();
  if (form.getFormVar("delete_cert") != nullptr) {
    maint::deleteCertFile(3, nullptr);
    maint::deleteCertFile(0, nullptr);
    return request.tlsSession() == nullptr;
  }
  if (form.getFormVar("delete_forg") != nullptr) {
    maint::deleteCertFile(4, nullptr);
    maint::deleteCertFile(1, nullptr);
  } else if (form.getFormVar("delete_mime") != nullptr) {
    maint::deleteCertFile(7, nullptr);
  } else if (const char *hash = form.getFormVar("delete_ca")) {
    if (isStoreHash(hash)) {
      std::string path = storePath(hash);
      if (usableRootLinkTarget() == std::string(hash) + ".0")
        maint::deleteCertFile(8, nullptr);
      maint::deleteCertFile(9, path.c_str());
    }
  } else if (form.getFormVar("delete_requ") != nullptr) {
    maint::deleteCertFile(6, nullptr);
    struct stat st;
    std::string foreign = platform::appPath("/flash/cert_fsrv.pem");
    if (stat(foreign.c_str(), &st) != 0 || st.st_size == 0)
      maint::deleteCertFile(1, nullptr);
  }
  return true;
}

// The CA's answer to the device's request, stored as its own file: when it
// belongs to the request's key, key and certificate become the imported pair
// (the key copied first, then the certificate renamed into place) with their
// card copies. Otherwise the answer is deleted and the pair is unchanged.
bool installSignedAnswer() {
  if (net::checkCertificatePair(2) != 1 || !maint::loadCertFields(files::CertRcert, nullptr, -1)) {
    maint::deleteCertFile(files::CertRcert, nullptr);
    return false;
  }
  const char *key = files::certFilePath(files::CertFpkey);
  const char *cert = files::certFilePath(files::CertFsrv);
  if (!files::copyFile(files::certFilePath(files::CertRpriv), key, nullptr))
    return false;
  std::string from = platform::appPath(files::certFilePath(files::CertRcert));
  if (rename(from.c_str(), platform::appPath(cert).c_str()) != 0)
    return false;
  params::backupFileToSlot(key);
  params::backupFileToSlot(cert);
  return true;
}

// Stores the upload in *fd (taken over by the importer, which sets it -1).
int storeAnswer(PageRequest &request, int *fd) {
  const PageRegistry *pages = certPageRegistry.load();
  int dirLength = 0;
  const char *page = pages != nullptr ? pages->currentPagePath(request.pageIndex(), &dirLength) : "";
  if (strcmp(page, "/security/certpstore.cgi") == 0) {
    struct stat st;
    if (fstat(*fd, &st) != 0 || st.st_size > kMaxPkcs12Upload)
      return 0;
    char password[kPasswordSize] = "";
    files::readLastLine(*fd, password, sizeof(password));
    const char *refusal = nullptr;
    int imported = maint::importPkcs12(fd, password, &refusal);
    explicit_bzero(password, sizeof(password));
    if (imported && net::checkCertificatePair(1) == 1 && maint::loadCertFields(4, nullptr, -1))
      return showPage(request, "/security/showforg.html");
    if (imported) {
      // Written, yet not served: the sessions go back to the self-signed pair.
      maint::deleteCertFile(files::CertFsrv, nullptr);
      maint::deleteCertFile(files::CertFpkey, nullptr);
    }
    if (refusal == net::kPairFaultBelowFloor)
      return messageTo(request, "/security/certificate.html", 4, kCertKeyTooShort);
    if (refusal == net::kPairFaultMismatch)
      return messageTo(request, "/security/certificate.html", 4, kCertKeyMismatch);
    return 0;
  }
  maint::CertFields *store = maint::getCertFields();
  if (strcmp(page, "/security/certcastore.cgi") == 0)
    return maint::CertRdWrite(store, 9, *fd) ? showPage(request, "/security/showca.html") : 0;
  if (strcmp(page, "/security/certmstore.cgi") == 0) {
    const char *refusal = nullptr;
    if (maint::CertRdWrite(store, files::CertMime, *fd, &refusal))
      return showPage(request, "/security/showmime.html");
    if (refusal == maint::kRecipientFaultNotRsa)
      return messageTo(request, "/security/certificate.html", 4, kCertKeyNotRsa);
    if (refusal == net::kPairFaultBelowFloor)
      return messageTo(request, "/security/certificate.html", 4, kCertKeyTooShort);
    return 0;
  }
  if (strcmp(page, "/security/certdstore.cgi") == 0)
    return maint::CertRdWrite(store, 5, *fd) && installSignedAnswer()
               ? showPage(request, "/security/showforg.html")
               : 0;
  return 0;
}

} // namespace

int showCaPage(PageRequest &request) {
  const char *name = request.form().getFormVar("name");
  const char *no = request.form().getFormVar("no");
  int row = no != nullptr ? text::leadingInt(no) : 0;
  std::string path = isStoreHash(name) ? storePath(name) : "";
  struct stat st;
  if (row > 0 && !path.empty() && stat(platform::appPath(path).c_str(), &st) == 0 && st.st_size > 99 &&
      maint::loadCertFields(9, path.c_str(), -1)) {
    request.variables().setVar("CAcertOHash", name);
    bool root = maint::certSubjectHash() == maint::certIssuerHash();
    if (root)
      request.variables().setVar("CaCertRoot", "1");
    request.variables().setVarf(
        "CaCertiNo", text::getmuText(root ? "CA certificate %d (root certificate)" : "CA certificate %d"),
        row);
    return 1;
  }
  return showMessage(request, text::getmuText("Unable to open certificate"));
}

int certificatePage(PageRequest &request) {
  if (!deleteButtons(request))
    return -1; // the session's own certificate is gone: end with the error page
  maint::releaseCertFields();
  caList(request);
  return 1;
}

int certGenerateCgi(PageRequest &request) {
  maint::CertFields *store = maint::getCertFields();
  int state = maint::certGenState();
  if (state == maint::CertGenValidated || state == maint::CertGenRunning)
    return refreshToSelf(request, "The certificate is being generated.");
  const FormFields &form = request.form();
  for (int slot = 0; slot < maint::kCertSlotCount; ++slot) {
    const char *slotName = maint::certSlotName(slot);
    if (slotName == nullptr)
      continue;
    std::string name = std::string("self_") + slotName;
    if (const char *value = form.getFormVar(name.c_str()))
      store->setField(slot, value, -1, 0, nullptr, false);
  }
  const char *formPage;
  int kind;
  if (form.getFormVar("sub_cert") != nullptr) {
    formPage = "/security/sscert.html";
    kind = 3;
  } else if (form.getFormVar("sub_req") != nullptr) {
    formPage = "/security/rqcert.html";
    kind = 6;
  } else {
    const PageRegistry *pages = certPageRegistry.load();
    int dirLength = 0;
    const char *page = pages != nullptr ? pages->currentPagePath(request.pageIndex(), &dirLength) : "";
    return showPage(request, strcmp(page, "/security/certreq.cgi") == 0 ? "/security/showrequ.html"
                                                                        : "/security/showcert.html");
  }
  // Only the key sizes the generator supports; anything else is wrong input.
  const char *bitsText = form.getFormVar("RSAbits");
  std::string bits = bitsText != nullptr ? bitsText : "1024";
  bool bitsOk = bits == "1024" || bits == "2048" || bits == "4096";
  if (!bitsOk || !store->validateFor(kind))
    return messageTo(request, formPage, 2, kCertFieldsIncomplete);
  if (maint::startCertGenerator(text::leadingInt(bits.c_str())) < 0)
    return messageTo(request, formPage, 2, kCertFieldsIncomplete);
  return refreshToSelf(request, "Starting to generate a new certificate.");
}

int certStoreCgi(PageRequest &request) {
  int fd = request.takeUploadFd();
  int result = fd >= 0 ? storeAnswer(request, &fd) : 0;
  if (fd >= 0)
    close(fd);
  if (result != 0)
    return result;
  return messageTo(request, "/security/certificate.html", 4, kCertNotInstalled);
}

int cleanCertsPage(PageRequest &request) {
  for (int index = 0; index <= 9; ++index)
    maint::deleteCertFile(index, nullptr);
  return showPage(request, "/info/index.html");
}

void installCertPages(const PageRegistry &pages) {
  certPageRegistry.store(&pages);
  DeviceTemplateHost::setCertTextFunction(certText);
  using H = PageHandlerId;
  setPageHandler(H::showCertPage, showCertFile<3>);
  setPageHandler(H::showForeignCertPage, showCertFile<4>);
  setPageHandler(H::showMimeCertPage, showCertFile<7>);
  setPageHandler(H::showRequestPage, showCertFile<6>);
  setPageHandler(H::showCaPage, showCaPage);
  setPageHandler(H::certificatePage, certificatePage);
  setPageHandler(H::certGenerateCgi, certGenerateCgi);
  setPageHandler(H::certStoreCgi, certStoreCgi);
  setPageHandler(H::cleanCertsPage, cleanCertsPage);
}

} // namespace vym::web
