// A complete request header: its Host checked, the URL decoded and
// normalised, the language of the request applied, and the URL resolved to a
// page and its file.
#include <string.h>
#include <sys/stat.h>

#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/files/image_path_cache.h"
#include "vevevadezi/vym/core/files/web_image_paths.h"
#include "vevevadezi/vym/core/runtime/process_state.h"
#include "vevevadezi/vym/core/text/translation.h"
#include "vevevadezi/vym/platform/paths.h"
#include "vevevadezi/vym/web/dispatch/page_source.h"
#include "vevevadezi/vym/web/dispatch/request_language.h"
#include "vevevadezi/vym/web/dispatch/url_path.h"
#include "vevevadezi/vym/web/http/http_connection.h"
#include "vevevadezi/vym/web/http/request_host.h"

namespace vym::web {

namespace {

// The device's language when the URL names none; a URL language becomes the
// device's. The request's thread translates in its language from now on.
void applyLanguage(char lang[3], std::string &locale) {
  LanguageSetting &setting = languageSetting();
  std::string current = setting.currentKey();
  // Two characters of the URL name a language only when the device has it:
  // anything else would be shown in every page's links and markup.
  if (lang[0] == '\0' || setting.localeOf(lang).empty()) {
    strncpy(lang, current.c_str(), 2);
    lang[2] = '\0';
  } else if (current != lang) {
    setting.select(lang);
  }
  locale = lang[0] != '\0' ? setting.localeOf(lang) : "";
  text::setTranslationLanguage(locale.c_str());
}

// Whether the appliance path exists, with its mode; the mounted image
// answers from memory.
bool pathMode(const std::string &path, mode_t &mode) {
  files::ImagePathInfo info;
  if (files::imagePathCache().lookup(path, info)) {
    mode = info.mode;
    return info.exists;
  }
  struct stat st;
  if (stat(platform::appPath(path).c_str(), &st) != 0)
    return false;
  mode = st.st_mode;
  return true;
}

bool fileExists(const std::string &path) {
  mode_t mode;
  return pathMode(path, mode);
}

// The first of the template extensions that exists after base; false when
// none does.
bool tryExtensions(const std::string &base, std::string &candidate) {
  for (const char *ext : files::kTemplateExtensions) {
    if (fileExists(base + ext)) {
      candidate = base + ext;
      return true;
    }
  }
  return false;
}

// The template file of a URL below the template directory, with the
// extension fallbacks and a directory's index file.
bool findTemplateFile(std::string &candidate) {
  mode_t mode;
  if (!pathMode(candidate, mode)) {
    size_t slash = candidate.rfind('/');
    size_t dot = candidate.rfind('.');
    if (dot == std::string::npos || dot < slash)
      return false;
    return tryExtensions(candidate.substr(0, dot + 1), candidate);
  }
  if (!S_ISDIR(mode))
    return true;
  if (candidate.back() != '/')
    candidate += '/';
  return tryExtensions(candidate + files::kDirectoryIndexName, candidate);
}

} // namespace

int HttpConnection::prepareRequest() {
  if (!requestParsed) {
    sendServerError();
    return 0;
  }
  // Before anything of the request is taken, its language included.
  if (!hostAnswered(headers.host)) {
    sendHostRefused();
    return 0;
  }
  char *query = nullptr;
  if (!decodeUrl(request.url, &query)) {
    sendBadRequest();
    return 0;
  }
  if (query != nullptr)
    varsBegin = query;
  else
    varsBegin = varsEnd;
  normalizePath(request.url, lang);
  applyLanguage(lang, locale);
  resolvePath(request.url);
  if (request.method != kMethodPost)
    return dispatchPage();
  return 1;
}

int HttpConnection::resolvePath(const char *url) {
  path.clear();
  pagePath.clear();
  PageTable &table = pageTable();
  pageRow = table.findPage(url);
  std::string candidate;
  if (pageRow > 0) {
    pagePath = table.pagePath(pageRow);
    candidate = std::string(files::kTemplateDir) + pagePath;
  } else {
    candidate = std::string(files::kTemplateDir) + url;
    if (!findTemplateFile(candidate)) {
      pageRow = -1;
      return -1;
    }
    pagePath = candidate.substr(strlen(files::kTemplateDir));
    pageRow = table.findPage(pagePath.c_str());
    if (pageRow < 0)
      return -1;
  }
  pageRaw = table.isRaw(pageRow);
  std::string model = table.modelName();
  std::string own = std::string(files::kModelPageDirPrefix) + model + pagePath;
  path = !model.empty() && fileExists(own) ? own : candidate;
  return pageRow;
}

void HttpConnection::setStandardVars() {
  size_t slash = pagePath.rfind('/');
  std::string dir = slash != std::string::npos && slash > 2 ? pagePath.substr(1, slash - 1) : "";
  setVar("SubDir", dir);
  setVar("FileName", slash != std::string::npos ? pagePath.substr(slash + 1) : pagePath);
  if (headers.host != nullptr)
    setVar("Host", linkHost());
  setVar("HttpPort", std::to_string(runtime::httpPort.load()));
  setVar("HttpsPort", std::to_string(runtime::httpsPort.load()));
  if (config::settings().text("protection_test") == "test")
    setVar("HeadInfo",
           text::getmuText(locale.c_str(), "Port access control: test mode active until device restart."));
}

} // namespace vym::web
