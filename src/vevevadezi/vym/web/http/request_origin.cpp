#include "vevevadezi/vym/web/http/request_origin.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>

namespace vym::web {

bool urlHost(const char *url, char *out, size_t size) {
  const char *p = strstr(url, "://");
  if (p == nullptr)
    return false;
  p += 3;
  size_t length = strcspn(p, "/?#");
  const char *at = static_cast<const char *>(memchr(p, '@', length));
  if (at != nullptr) {
    length -= static_cast<size_t>(at + 1 - p);
    p = at + 1;
  }
  if (length == 0 || length >= size)
    return false;
  for (size_t i = 0; i < length; i++)
    out[i] = static_cast<char>(tolower(static_cast<unsigned char>(p[i])));
  out[length] = '\0';
  cutHostPort(out);
  return out[0] != '\0';
}

namespace {

// True when url names the host the request was sent to.
bool namesThisHost(const char *url, const RequestHeaders &headers) {
  char host[256];
  return headers.host != nullptr && urlHost(url, host, sizeof host) && strcasecmp(host, headers.host) == 0;
}

} // namespace

bool namesOtherSite(const RequestHeaders &headers) {
  const char *source = headers.origin != nullptr ? headers.origin : headers.referer;
  return source != nullptr && !namesThisHost(source, headers);
}

bool changeAllowed(int method, const RequestHeaders &headers) {
  if (namesOtherSite(headers))
    return false;
  if (method == kMethodPost)
    return true;
  return headers.referer != nullptr && namesThisHost(headers.referer, headers);
}

} // namespace vym::web
