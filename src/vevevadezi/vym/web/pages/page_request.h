// What the page registry and the page handlers need from one request: its
// variable store, its headers and form, and where it keeps its page, session
// level and refresh target. The HTTP connection implements it.
#pragma once

#include <string>

#include "vevevadezi/vym/web/template/form_fields.h"
#include "vevevadezi/vym/web/template/variable_store.h"

struct ssl_st;

namespace vym::web {

class PageRequest {
public:
  virtual ~PageRequest() = default;
  virtual VariableStore &variables() = 0;
  // A request header's value, null when the request has none.
  virtual const char *header(const char *name) const = 0;
  // The form fields (none for a multipart POST).
  virtual const FormFields &form() const = 0;
  // The undecoded variable text (the query after '?' of a GET).
  virtual const char *formText() const = 0;
  // The page the request was found to be (its row), -1 when none. Each request
  // keeps its own: requests run at the same time on different threads.
  virtual int pageIndex() const = 0;
  virtual void setSessionLevel(int level) = 0;
  // The page a refresh element in the head points to.
  virtual void setRefreshTarget(const char *path) = 0;
  // True once a handler set a refresh target for this request.
  virtual bool hasRefreshTarget() const = 0;
  // Seconds the refresh element waits before it loads its target.
  virtual void setRefreshDelay(int seconds) = 0;
  // The content type of the answer ("text/html").
  virtual void setContentType(const char *type) = 0;
  // The file name a download is saved under (an attachment); none by default.
  virtual void setAttachmentName(const char *name) { (void)name; }
  // The TLS session the request came over; null over plain HTTP.
  virtual const ssl_st *tlsSession() const = 0;
  // The descriptor of the file a multipart POST uploaded, handed over to the
  // caller (who closes it); -1 when the request carried none.
  virtual int takeUploadFd() = 0;
  // True when the request's upload was dropped for its size (no descriptor
  // then).
  virtual bool uploadWasTooLarge() const = 0;
  // The client's address as text ("" when unknown).
  virtual std::string clientAddress() const = 0;
  // Answers with a redirect to page (in the request's language), with
  // extraHeader (one header line without its line end, or null) in the answer.
  // 1; the page's own file is not served.
  virtual int redirect(const char *page, const char *extraHeader) = 0;
};

// One login session, as access checks see it.
struct SessionInfo {
  char key[17];
  char user[65];
  int level;
};

// The login sessions. Until the session table is installed no key is valid.
class SessionLookup {
public:
  // find's results besides a slot number.
  static constexpr int kInvalidKey = -1;
  static constexpr int kTimedOut = -2;

  virtual ~SessionLookup() = default;
  // The slot of the session with this key (kInvalidKey, kTimedOut); with
  // refresh, the visit keeps the session alive.
  virtual int find(const char *key, bool refresh) = 0;
  // The session of a slot find returned; false when it is gone.
  virtual bool session(int slot, SessionInfo &info) = 0;
  // The live sessions of administrators and of users.
  virtual void countLogins(int *admins, int *users) {
    *admins = 0;
    *users = 0;
  }
};

} // namespace vym::web
