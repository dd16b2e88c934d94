// URL decoding and path normalising: whatever the URL, the path that comes
// out begins with '/' and has no empty, "." or ".." segment that could climb
// out of the directory it is looked up in.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "vevevadezi/vym/web/dispatch/url_path.h"

using namespace vym::web;

namespace {

bool hasClimbingSegment(const char *path) {
  for (const char *p = strchr(path, '/'); p != nullptr; p = strchr(p + 1, '/')) {
    const char *s = p + 1;
    if (*s == '/' || (s[0] == '.' && (s[1] == '/' || s[1] == '\0')) ||
        (s[0] == '.' && s[1] == '.' && (s[2] == '/' || s[2] == '\0')))
      return true;
  }
  return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static char url[2049];
  if (size > 2048)
    size = 2048;
  memcpy(url, data, size);
  url[size] = '\0';
  char *query = nullptr;
  if (!decodeUrl(url, &query))
    return 0;
  if (url[0] != '/')
    __builtin_trap();
  char lang[3];
  normalizePath(url, lang);
  if (url[0] != '/' || hasClimbingSegment(url) || strlen(lang) > 2)
    __builtin_trap();
  return 0;
}
