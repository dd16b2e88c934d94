#include "vevevadezi/vym/web/http/request_parse.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

namespace vym::web {

const char *httpStateName(int state) {
  static const char *const names[] = {
      "READ_HEADER", "ONE_CR",      "ONE_LF",       "TWO_CR",    "NO_MP",     "SKIP_MP",
      "BODY_READ",   "BODY_WRITE",  "ZIPCO_READ",   "FILE_READ", "PIPE_READ", "FILE_WRITE",
      "FILE_DONE",   "BUFFER_READ", "BUFFER_WRITE", "DONE",      "DEAD"};
  if (state < 0 || state > DEAD)
    return "?";
  return names[state];
}

HttpState scanLineByte(HttpState state, uint8_t byte) {
  if (byte == '\r') {
    if (state == ONE_LF || state == TWO_CR)
      return TWO_CR;
    return ONE_CR;
  }
  if (byte == '\n') {
    if (state == ONE_LF || state == TWO_CR)
      return BODY_READ;
    return ONE_LF;
  }
  return READ_HEADER;
}

namespace {

struct MethodName {
  const char *text;
  int method;
};
constexpr MethodName kMethods[] = {{"GET ", kMethodGet}, {"HEAD ", kMethodHead}, {"POST ", kMethodPost}};

// The version after the URL; 0 accepted (out updated), else 400.
int parseVersion(const char *p, RequestLine &out) {
  while (*p == ' ')
    p++;
  if (strncmp(p, "HTTP/", 5) != 0)
    return 400;
  const char *q = p + 5;
  unsigned major = 0, minor = 0;
  int digits = 0;
  for (; isdigit(static_cast<unsigned char>(*q)) && digits < 6; q++, digits++)
    major = major * 10 + static_cast<unsigned>(*q - '0');
  if (digits == 0 || *q != '.')
    return 400;
  q++;
  digits = 0;
  for (; isdigit(static_cast<unsigned char>(*q)) && digits < 6; q++, digits++)
    minor = minor * 10 + static_cast<unsigned>(*q - '0');
  if (digits == 0)
    return 400;
  if (major == 0)
    return 0; // an early client: answered like a request without version
  if (major != 1 || minor > 1)
    return 400;
  snprintf(out.version, sizeof out.version, "HTTP/1.%u", minor);
  out.simple = false;
  return 0;
}

} // namespace

int parseRequestLine(const char *line, RequestLine &out) {
  out = RequestLine();
  const char *p = nullptr;
  for (const MethodName &m : kMethods) {
    size_t n = strlen(m.text);
    if (strncmp(line, m.text, n) == 0) {
      out.method = m.method;
      p = line + n;
      break;
    }
  }
  if (p == nullptr) {
    out.simple = false;
    return 501;
  }
  while (*p == ' ')
    p++;
  const char *end = p;
  while (*end != '\0' && *end != ' ')
    end++;
  size_t length = static_cast<size_t>(end - p);
  // A refused line that names a version is answered with a status line.
  if (length > static_cast<size_t>(kMaxUrlLength)) {
    out.simple = *end == '\0';
    return 400;
  }
  memcpy(out.url, p, length);
  out.url[length] = '\0';
  out.urlLength = static_cast<int>(length);
  if (*end == ' ') {
    int status = parseVersion(end, out);
    if (status != 0) {
      out.simple = false;
      return status;
    }
  }
  if (out.simple && out.method == kMethodHead)
    return 400;
  return 0;
}

void normalizeHeaderName(char *name) {
  for (char *p = name; *p != '\0'; p++)
    *p = *p == '-' ? '_' : static_cast<char>(toupper(static_cast<unsigned char>(*p)));
}

void cutHostPort(char *host) {
  if (host[0] == '[') {
    char *close = strchr(host, ']');
    if (close != nullptr)
      close[1] = '\0';
    return;
  }
  char *colon = strchr(host, ':');
  if (colon != nullptr)
    *colon = '\0';
}

namespace {

// Digits only, none at all allowed (an empty port is the default one).
bool isPortText(const char *p) {
  for (; *p != '\0'; p++)
    if (!isdigit(static_cast<unsigned char>(*p)))
      return false;
  return true;
}

} // namespace

bool isHostAndPort(const char *host) {
  const char *port = nullptr;
  if (host[0] == '[') {
    const char *close = strchr(host, ']');
    if (close == nullptr)
      return false;
    port = close + 1;
  } else {
    port = strchr(host, ':');
  }
  if (port == nullptr || *port == '\0')
    return true;
  return *port == ':' && isPortText(port + 1);
}

bool isSafeHostText(const char *host) {
  if (host == nullptr || *host == '\0')
    return false;
  for (const char *p = host; *p != '\0'; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (!isalnum(c) && strchr(".-:[]", c) == nullptr)
      return false;
  }
  return true;
}

namespace {

void keepFirst(const char *&slot, const char *value) {
  if (slot == nullptr)
    slot = value;
}

void takeConnection(char *value, RequestHeaders &h, bool keepAlive) {
  if (!keepAlive || h.connMode == kConnModeClose)
    return;
  normalizeHeaderName(value);
  h.connMode = strncmp(value, "KEEP_ALIVE", 10) == 0 ? kConnModeKeepAlive : kConnModeClose;
}

} // namespace

namespace {

// A second Content-Length counts only when it names the same length.
void takeContentLength(const char *value, RequestHeaders &h) {
  if (h.contentLength == nullptr) {
    h.contentLength = value;
    return;
  }
  int64_t first = parseContentLength(h.contentLength, INT64_MAX);
  if (first < 0 || first != parseContentLength(value, INT64_MAX))
    h.unframed = true;
}

} // namespace

bool parseHeaderLine(char *line, size_t length, RequestHeaders &h, bool keepAlive) {
  // A NUL would end the line early: what the server read would differ from
  // what the client sent. The line is not taken; the request gets 400.
  if (memchr(line, '\0', length) != nullptr) {
    h.malformed = true;
    return true;
  }
  char *colon = strchr(line, ':');
  if (colon == nullptr || colon == line || strcspn(line, " \t") < static_cast<size_t>(colon - line))
    return false;
  *colon = '\0';
  char *value = colon + 1;
  while (*value == ' ' || *value == '\t')
    value++;
  normalizeHeaderName(line);
  if (strcmp(line, "IF_MODIFIED_SINCE") == 0) {
    keepFirst(h.ifModifiedSince, value);
  } else if (strcmp(line, "CONTENT_TYPE") == 0) {
    keepFirst(h.contentType, value);
  } else if (strcmp(line, "CONTENT_LENGTH") == 0) {
    takeContentLength(value, h);
  } else if (strcmp(line, "TRANSFER_ENCODING") == 0) {
    h.unframed = true;
  } else if (strcmp(line, "COOKIE") == 0) {
    keepFirst(h.cookie, value);
  } else if (strcmp(line, "HOST") == 0) {
    // One Host, and a well-formed one (RFC 9112 section 3.2).
    if (h.host != nullptr || !isHostAndPort(value))
      h.malformed = true;
    if (h.host == nullptr) {
      cutHostPort(value);
      h.host = value;
    }
  } else if (strcmp(line, "CONNECTION") == 0) {
    takeConnection(value, h, keepAlive);
  } else if (strcmp(line, "ORIGIN") == 0) {
    keepFirst(h.origin, value);
  } else if (strcmp(line, "REFERER") == 0) {
    h.referer = value;
  } else if (strcmp(line, "USER_AGENT") == 0) {
    h.userAgent = value;
  }
  return true;
}

int64_t parseContentLength(const char *text, int64_t maxValue) {
  if (text == nullptr)
    return -1;
  const char *p = text;
  while (*p == ' ' || *p == '\t')
    p++;
  int64_t value = 0;
  int digits = 0;
  for (; isdigit(static_cast<unsigned char>(*p)); p++, digits++) {
    int digit = *p - '0';
    if (value > (maxValue - digit) / 10)
      return -1;
    value = value * 10 + digit;
  }
  while (*p == ' ' || *p == '\t')
    p++;
  if (digits == 0 || *p != '\0')
    return -1;
  return value;
}

bool multipartBoundary(const char *contentType, char *out, size_t size) {
  if (contentType == nullptr || strncasecmp(contentType, "multipart/form-data", 19) != 0)
    return false;
  const char *p = strcasestr(contentType, "boundary=");
  if (p == nullptr)
    return false;
  p += 9;
  size_t length = strlen(p);
  if (length >= 2 && p[0] == '"' && p[length - 1] == '"') {
    p++;
    length -= 2;
  }
  if (length == 0 || length + 3 > size)
    return false;
  out[0] = '-';
  out[1] = '-';
  memcpy(out + 2, p, length);
  out[length + 2] = '\0';
  return true;
}

} // namespace vym::web
