// A request and a session table for the page registry, held in memory.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vevevadezi/vym/web/pages/page_request.h"

namespace vym::web::testing {

class FakeRequest : public PageRequest {
public:
  VariableStore &variables() override { return store; }
  const char *header(const char *name) const override {
    auto it = headers.find(name);
    return it != headers.end() ? it->second.c_str() : nullptr;
  }
  const FormFields &form() const override { return fields; }
  const char *formText() const override { return query.c_str(); }
  int pageIndex() const override { return page; }
  void setSessionLevel(int level) override { sessionLevel = level; }
  void setRefreshTarget(const char *path) override { refreshTarget = path; }
  bool hasRefreshTarget() const override { return !refreshTarget.empty(); }
  void setRefreshDelay(int seconds) override { refreshDelay = seconds; }
  void setContentType(const char *type) override { contentType = type; }
  void setAttachmentName(const char *name) override { attachmentName = name; }
  const ssl_st *tlsSession() const override { return tls; }
  int takeUploadFd() override {
    int fd = uploadFd;
    uploadFd = -1;
    return fd;
  }
  bool uploadWasTooLarge() const override { return uploadTooLarge; }
  std::string clientAddress() const override { return address; }
  int redirect(const char *target, const char *extraHeader) override {
    redirectedTo = target;
    redirectHeader = extraHeader != nullptr ? extraHeader : "";
    return 1;
  }

  VariableStore store;
  std::map<std::string, std::string> headers;
  FormFields fields;
  std::string query;
  int page = -1;
  int sessionLevel = -1;
  std::string refreshTarget;
  int refreshDelay = -1;
  std::string contentType;
  std::string attachmentName;
  const ssl_st *tls = nullptr;
  int uploadFd = -1;
  bool uploadTooLarge = false;
  std::string address = "192.0.2.77";
  std::string redirectedTo;
  std::string redirectHeader;
};

// Keys "USER…" (level 2), "ADMIN…" (level 3) and "EXPIRED…" (timed out).
class FakeSessions : public SessionLookup {
public:
  static constexpr const char *kUser = "USERUSERUSERUSER";
  static constexpr const char *kAdmin = "ADMINADMINADMIN1";
  static constexpr const char *kExpired = "EXPIREDEXPIRED12";

  int find(const char *key, bool refresh) override {
    lookups.emplace_back(key, refresh);
    std::string k = key;
    if (k == kUser) {
      return 0;
    }
    if (k == kAdmin) {
      return 1;
    }
    return k == kExpired ? kTimedOut : kInvalidKey;
  }
  bool session(int slot, SessionInfo &info) override {
    if (slot < 0 || slot > 1) {
      return false;
    }
    info = slot == 0 ? SessionInfo{"USERUSERUSERUSER", "<b>bob</b>", 2}
                     : SessionInfo{"ADMINADMINADMIN1", "root", 3};
    return true;
  }

  std::vector<std::pair<std::string, bool>> lookups;
};

} // namespace vym::web::testing
