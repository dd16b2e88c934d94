// Access to a page by its level and the request's session cookie.
#include <ctype.h>
#include <string.h>

#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/web/pages/page_registry.h"

namespace vym::web {

namespace {

constexpr char kCookieName[] = "SessKey";

bool isValidKey(const std::string &value) {
  if (value.size() != PageRegistry::kSessionKeyLength) {
    return false;
  }
  for (char c : value) {
    if (!isalnum(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

} // namespace

CookieKey sessionKeyFromCookie(const char *cookie, std::string &key) {
  key.clear();
  if (cookie == nullptr) {
    return CookieKey::None;
  }
  const char *p = cookie;
  while (*p != '\0') {
    while (*p == ' ' || *p == '\t') {
      ++p;
    }
    const char *end = strchr(p, ';');
    size_t length = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
    size_t nameLength = sizeof kCookieName - 1;
    if (length > nameLength && strncmp(p, kCookieName, nameLength) == 0 && p[nameLength] == '=') {
      std::string value(p + nameLength + 1, length - nameLength - 1);
      if (!isValidKey(value)) {
        return CookieKey::Malformed;
      }
      key = value;
      return CookieKey::Valid;
    }
    if (end == nullptr) {
      break;
    }
    p = end + 1;
  }
  return CookieKey::None;
}

// Without logins every visitor has the administrator's rights.
bool PageRegistry::grantFullRights(PageRequest &request) const {
  params::Param *sessKeys = params_.find("sessKeys");
  if (sessKeys != nullptr && sessKeys->isOn()) {
    return false;
  }
  params::Param *admin = params_.find("admin_name");
  std::string user = admin != nullptr ? admin->toText() : std::string();
  request.variables().setTextVar("SessUsr", user.c_str());
  request.variables().setVar("SessAdm", "1");
  return true;
}

void PageRegistry::grantSession(PageRequest &request, const SessionInfo &session) const {
  request.variables().setVar("SessKey", session.key);
  request.variables().setTextVar("SessUsr", session.user);
  request.variables().setVar("SessAdm", session.level == kAdmin ? "1" : "0");
  request.setSessionLevel(session.level);
}

int PageRegistry::checkAccess(int index, PageRequest &request) const {
  if (!chkPageNo(index)) {
    return 0;
  }
  const PageEntry &page = table_[index];
  if (grantFullRights(request)) {
    return 1;
  }
  if (page.level == kOpen) {
    return 1;
  }
  std::string key;
  CookieKey cookie = sessionKeyFromCookie(request.header("cookie"), key);
  if (cookie == CookieKey::None) {
    if (page.level == kOpenSession) {
      return 1;
    }
    request.variables().setVar("ErrMsg", kNotLoggedIn);
    return 0;
  }
  // A cookie whose value cannot be a key is an invalid key.
  int slot = cookie == CookieKey::Valid && sessions_ != nullptr
                 ? sessions_->find(key.c_str(), page.refreshSession)
                 : SessionLookup::kInvalidKey;
  SessionInfo session{};
  bool found = slot >= 0 && sessions_->session(slot, session);
  if (page.level == kOpenSession) {
    if (found) {
      grantSession(request, session);
    }
    return 1;
  }
  if (!found) {
    request.variables().setVar("ErrMsg", slot == SessionLookup::kTimedOut ? kTimedOut : kInvalidKey);
    return 0;
  }
  if (session.level < page.level) {
    request.variables().setVar("ErrMsg", kInsufficientRights);
    return 0;
  }
  grantSession(request, session);
  return 1;
}

} // namespace vym::web
