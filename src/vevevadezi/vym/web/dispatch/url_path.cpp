#include "vevevadezi/vym/web/dispatch/url_path.h"

#include <ctype.h>
#include <string.h>

#include "vevevadezi/vym/core/files/web_image_paths.h"
#include "vevevadezi/vym/core/text/text_utils.h"

namespace vym::web {

namespace {} // namespace

bool decodeUrl(char *url, char **query) {
  *query = nullptr;
  char *out = url;
  char *p = url;
  for (; *p != '\0' && *p != '?' && *p != '#'; p++) {
    if (*p == '+') {
      *out++ = ' ';
    } else if (*p == '%') {
      if (p[1] == '\0' || p[2] == '\0')
        return false;
      int high = text::hexDigit(static_cast<unsigned char>(p[1]));
      int low = text::hexDigit(static_cast<unsigned char>(p[2]));
      if (high < 0 || low < 0)
        return false;
      *out++ = static_cast<char>(high * 16 + low);
      p += 2;
    } else {
      *out++ = *p;
    }
  }
  char *q = strchr(p, '?');
  if (q != nullptr)
    *query = q + 1;
  *out = '\0';
  return url[0] == '/';
}

namespace {

// Length of a segment to drop at p (just after a '/'): a further '/', "./",
// "../", or a final "." or ".."; 0 when none.
int droppedAt(const char *p) {
  if (p[0] == '/')
    return 1;
  if (p[0] == '.' && (p[1] == '/' || p[1] == '\0'))
    return p[1] == '/' ? 2 : 1;
  if (p[0] == '.' && p[1] == '.' && (p[2] == '/' || p[2] == '\0'))
    return p[2] == '/' ? 3 : 2;
  return 0;
}

void dropDotSegments(char *path) {
  char *out = path;
  const char *p = path;
  while (*p != '\0') {
    char c = *p++;
    *out++ = c;
    if (c != '/')
      continue;
    for (int n = droppedAt(p); n > 0; n = droppedAt(p))
      p += n;
  }
  *out = '\0';
}

bool isSuffixChar(char c) {
  return c != '\0' && c != '/' && c != '.' && c != '_';
}

bool takeLanguageSuffix(char *path, char lang[3]) {
  bool found = false;
  for (char *p = strchr(path, '_'); p != nullptr; p = strchr(p, '_')) {
    if (isSuffixChar(p[1]) && !isdigit(static_cast<unsigned char>(p[1])) && isSuffixChar(p[2]) &&
        (p[3] == '\0' || p[3] == '.')) {
      lang[0] = p[1];
      lang[1] = p[2];
      lang[2] = '\0';
      memmove(p, p + 3, strlen(p + 3) + 1);
      found = true;
      continue;
    }
    p++;
  }
  return found;
}

} // namespace

void normalizePath(char *path, char lang[3]) {
  lang[0] = '\0';
  dropDotSegments(path);
  if (takeLanguageSuffix(path, lang)) {
    // "/.._de" is "/.." once the suffix is gone.
    dropDotSegments(path);
    return;
  }
  size_t prefix = strlen(files::kHelpPagePrefix);
  if (strlen(path) > 15 && strncmp(path, files::kHelpPagePrefix, prefix) == 0) {
    lang[0] = path[prefix];
    lang[1] = path[prefix + 1];
    lang[2] = '\0';
  }
}

} // namespace vym::web
