#include "vevevadezi/vym/web/http/http_text.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "vevevadezi/vym/core/runtime/local_time.h"

namespace vym::web {

namespace {

struct TypeRow {
  const char *extension;
  const char *type;
};
constexpr TypeRow kTypes[] = {
    {"JPG", "image/jpeg"},
    {"JPEG", "image/jpeg"},
    {"JPE", "image/jpeg"},
    {"GIF", "image/gif"},
    {"PNG", "image/png"},
    {"CSS", "text/css"},
    {"TXT", "text/plain"},
    {"TEXT", "text/plain"},
    {"BIN", "application/octet-stream"},
    {"ZIP", "application/zip"},
    {"GZ", "application/zip"},
    {"PHP", "application/x-httpd-php"},
    {"CGI", "application/x-httpd-cgi"},
    {"JS", "application/x-javascript"},
};

} // namespace

const char *contentTypeFor(const char *path) {
  if (path == nullptr)
    return "text/html";
  const char *dot = strrchr(path, '.');
  if (dot == nullptr || strlen(dot + 1) > 11)
    return "text/html";
  for (const TypeRow &row : kTypes)
    if (strcasecmp(dot + 1, row.extension) == 0)
      return row.type;
  return "text/html";
}

int formatHttpDate(char *out, size_t size, time_t t) {
  static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (t == 0)
    t = static_cast<time_t>(runtime::wallClockSeconds());
  struct tm tm;
  if (gmtime_r(&t, &tm) == nullptr) {
    t = 0;
    gmtime_r(&t, &tm);
  }
  int n = snprintf(out, size, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday % 7], tm.tm_mday,
                   months[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return n < 0 ? 0 : n;
}

} // namespace vym::web
