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

namespace {

// The date text of one time, kept by each thread: the current date and a
// file's time repeat from one request to the next.
struct DateText {
  time_t t = 0;
  int length = -1; // -1: nothing kept
  char text[40];
};

int formatHttpDateUncached(char *out, size_t size, time_t t) {
  static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm tm;
  if (gmtime_r(&t, &tm) == nullptr) {
    t = 0;
    gmtime_r(&t, &tm);
  }
  int n = snprintf(out, size, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday % 7], tm.tm_mday,
                   months[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return n < 0 ? 0 : n;
}

} // namespace

int formatHttpDate(char *out, size_t size, time_t t) {
  // One kept text for the current time and one for a given time.
  thread_local DateText kept[2];
  DateText &slot = kept[t == 0 ? 0 : 1];
  if (t == 0)
    t = static_cast<time_t>(runtime::wallClockSeconds());
  if (slot.length < 0 || slot.t != t) {
    slot.length = -1;
    int n = formatHttpDateUncached(slot.text, sizeof slot.text, t);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof slot.text)
      return formatHttpDateUncached(out, size, t);
    slot.t = t;
    slot.length = n;
  }
  // As snprintf: the length of the whole text, cut to fit with its NUL.
  if (size > 0) {
    size_t copied = static_cast<size_t>(slot.length) < size ? static_cast<size_t>(slot.length) : size - 1;
    memcpy(out, slot.text, copied);
    out[copied] = '\0';
  }
  return slot.length;
}

} // namespace vym::web
