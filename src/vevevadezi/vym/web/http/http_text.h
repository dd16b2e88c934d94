// Fixed texts of the HTTP answers: content types by file name and the date
// form of the header lines.
#pragma once

#include <stddef.h>
#include <time.h>

namespace vym::web {

// The server's name in every answer.
inline constexpr const char *kServerName = "QEL HTTP Server";

// Length of an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT").
constexpr int kHttpDateLength = 29;

// The MIME type by the extension after the last '.' (case ignored);
// "text/html" for any other extension, none, or no path.
const char *contentTypeFor(const char *path);

// The RFC 1123 date of t (0: now) into out (at least kHttpDateLength + 1
// bytes); the length written.
int formatHttpDate(char *out, size_t size, time_t t);

} // namespace vym::web
