// PageRegistry: finds the page of a URL path, checks a request's access to it
// against the session cookie, calls its handler, and answers the template
// engine's questions about parameters.
//
// The registry and its table are shared by every connection thread and never
// change after construction; the page a request found stays with the request
// (PageRequest::pageIndex).
#pragma once

#include <string>
#include <vector>

#include "vevevadezi/vym/web/pages/page_entry.h"
#include "vevevadezi/vym/web/pages/page_request.h"
#include "vevevadezi/vym/web/pages/session_table.h"

namespace vym::params {
class ParamTable;
} // namespace vym::params

namespace vym::web {

// Installs the function of a handler; null removes it.
void setPageHandler(PageHandlerId id, PageHandler handler);
PageHandler pageHandler(PageHandlerId id);

class PageRegistry {
public:
  // The messages access checks leave in "ErrMsg" (translated by the pages).
  static constexpr const char *kNotLoggedIn = "Illegal request.You are not logged in.";
  static constexpr const char *kInvalidKey = "Invalid session key";
  static constexpr const char *kTimedOut = "Session key timed out";
  static constexpr const char *kInsufficientRights = "Insufficient rights";
  static constexpr int kSessionKeyLength = 16;

  PageRegistry(const PageEntry *table, int count, params::ParamTable &params);
  virtual ~PageRegistry() = default;
  PageRegistry(const PageRegistry &) = delete;
  PageRegistry &operator=(const PageRegistry &) = delete;

  const char *modelName() const { return modelName_; }
  int pageCount() const { return count_; }
  const PageEntry *entry(int index) const { return chkPageNo(index) ? &table_[index] : nullptr; }

  // 1 when 0 <= index < the page count; else prints why and returns 0.
  int chkPageNo(int index) const;
  // The row of path: exact match; an unknown path gives -1 when it ends in
  // ".html" and at least 6 characters long, else row 0 (served raw to all).
  int findPage(const char *path) const;
  int isRawPage(int index) const;
  // 0 for a bad index, 1 for a row without (installed) handler, else the
  // handler's result.
  int callHandler(int index, PageRequest &request) const;
  // The path of a page and, in *dirLength, the position of its last '/'; ""
  // and 0 for an invalid index.
  const char *currentPagePath(int index, int *dirLength) const;
  // The refresh target of the request: its own page, "/index.html" when none.
  void setRefreshToCurrent(PageRequest &request) const;
  // The part of a page's path after its last '/' (all of it without '/').
  const char *lastSlash(int index) const;

  // The sessions that access checks consult; null: none is valid.
  void setSessions(SessionLookup *sessions) { sessions_ = sessions; }
  // The live sessions of administrators and of users (none without sessions).
  void countLogins(int *admins, int *users) const;

  virtual std::string productName() const;
  virtual int isEnabled() const { return 1; }
  // 1 allowed, 0 refused (with "ErrMsg" set).
  virtual int checkAccess(int index, PageRequest &request) const;
  // The count of a template counter: a family (name ending in '_') counts to
  // its highest visible member, a parameter its rows; 0 when there is none.
  virtual int paramRowCount(const char *name) const;
  // A parameter's text for the templates (see selectors in the .cpp); false
  // when there is no such parameter.
  virtual bool paramText(const char *name, int index, std::string &text) const;

protected:
  const char *modelName_ = nullptr;

private:
  bool grantFullRights(PageRequest &request) const;
  void grantSession(PageRequest &request, const SessionInfo &session) const;

  const PageEntry *table_;
  int count_;
  // The rows in the order of their paths (equal paths by row), for findPage.
  std::vector<int> byPath_;
  params::ParamTable &params_;
  SessionLookup *sessions_ = nullptr;
};

// The registry over the device's page table; on the product with its own page
// directory the model name selects it. It holds the login sessions: they are
// restored from sessionsFile (SessionTable::kFile for the daemon; null keeps
// them in memory only) when it is built and saved there when it is destroyed
// or the daemon stops (saveSessions).
class DevicePageRegistry : public PageRegistry {
public:
  static constexpr const char *kOwnPagesModel = "TAV630";
  DevicePageRegistry(params::ParamTable &params, unsigned productId, const char *sessionsFile = nullptr);
  ~DevicePageRegistry() override;

  SessionTable &sessionTable() { return sessions_; }
  // 1 when the sessions were written to the file, else 0.
  int saveSessions();

private:
  SessionTable sessions_;
  std::string sessionsFile_;
};

// The session cookie of a request: the value of the cookie named exactly
// "SessKey" (at the start of the header or after ';'), up to ';' or the end.
enum class CookieKey { None, Malformed, Valid };
// Valid when the value is kSessionKeyLength letters and digits (then in key).
CookieKey sessionKeyFromCookie(const char *cookie, std::string &key);

} // namespace vym::web
