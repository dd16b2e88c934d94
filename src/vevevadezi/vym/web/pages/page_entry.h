// One row of the page table: a URL path the device serves, who may see it, how
// its file is sent and which handler prepares it.
#pragma once

namespace vym::web {

class PageRequest;

// Session level a page needs.
enum PageLevel : int {
  kOpen = 0,        // everybody
  kOpenSession = 1, // everybody; a valid session is recognised
  kUser = 2,        // a user's or an administrator's session
  kAdmin = 3,       // an administrator's session
};

// How the file of a page is sent.
enum class PageKind : int {
  Template = 0, // expanded by the template engine
  Raw = 1,      // sent unchanged; no standard variables
};

// The handlers of the page table. Their functions are installed by the parts
// of the web server that build them (setPageHandler); a row whose handler is
// not installed is served from its file alone.
enum class PageHandlerId : int {
  none,
  loginPage,
  startPage,
  exitPage,
  ipv4Page,
  ip4vlanPage,
  ipv6Page,
  wlanPage,
  settingsForm,
  bonjourPage,
  descriptionPage,
  usbPage,
  timePage,
  emailPage,
  notifyPage,
  relayPage,
  sslPage,
  httpPage,
  authenticationPage,
  certificatePage,
  devaccPage,
  certGenerateCgi,
  certStoreCgi,
  showCertPage,
  showForeignCertPage,
  showMimeCertPage,
  showCaPage,
  showRequestPage,
  sdcardPage,
  restartPage,
  resetPage,
  setParamsPage,
  updatePage,
  updateCheckPage,
  showParamsPage,
  fileDownloadPage,
  infoIndexPage,
  threadsInfoPage,
  filterInfoPage,
  usbInfoPage,
  dirInfoPage,
  fileInfoPage,
  netInfoPage,
  devInfoPage,
  cleanCertsPage,
  wlanInfoPage,
  count
};

// A handler's result: 1 serve the page's file; a pipe of a page task shifted
// left by 8 with its mode; negative for a failure (the request gets 500).
using PageHandler = int (*)(PageRequest &request);

struct PageEntry {
  const char *path;
  int level;
  PageKind kind;
  bool refreshSession; // a visit keeps the session alive
  PageHandlerId handler;
};

// The device's pages, row 0 first ("soSimple": every unknown path that is not
// a page, served raw to everybody).
extern const PageEntry kDevicePages[];
extern const int kDevicePageCount;

} // namespace vym::web
