#include "vevevadezi/vym/web/forms/eap_root.h"

#include <string>
#include <sys/stat.h>

#include "vevevadezi/vym/maint/cert_store.h"
#include "vevevadezi/vym/platform/paths.h"
#include "vevevadezi/vym/web/forms/ca_root_list.h"
#include "vevevadezi/vym/web/forms/wlan_page.h"

namespace vym::web {

namespace {

// A CA store file name: eight characters and ".0".
constexpr size_t kStoreNameLength = 10;

} // namespace

int chooseEapRoot(PageRequest &request) {
  const char *choice = request.form().getFormVar("EAProot");
  if (choice == nullptr) {
    return 0;
  }
  std::string target = "/flash/" + std::string(choice).substr(0, kStoreNameLength);
  struct stat st;
  if (stat(platform::appPath(target).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return 0;
  }
  return maint::linkRootCert(target.c_str());
}

int authenticationPage(PageRequest &request, const FormContext &form) {
  chooseEapRoot(request);
  int result = settingsForm(request, form);
  if (result == 1) {
    setSupplicantRefusal(request.variables());
    caRootList(request);
  }
  return result;
}

} // namespace vym::web
