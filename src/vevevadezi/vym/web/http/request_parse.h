// The request text of the HTTP server as pure functions: the CR/LF line
// machine of the header scan, the request line, the header lines and the
// values taken from them. They work on a request held in memory, so the
// connection task and the fuzz targets share them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vevevadezi/vym/web/http/http_state.h"

namespace vym::web {

// Request methods.
enum HttpMethod : int { kMethodGet = 1, kMethodHead = 2, kMethodPost = 4 };

// What the client asked for its connection.
enum ConnMode : int { kConnModeUnset = 0, kConnModeClose = 1, kConnModeKeepAlive = 2 };

// Longest URL of a request line.
constexpr int kMaxUrlLength = 2048;

// The line machine over one byte: the next state of READ_HEADER .. TWO_CR,
// or BODY_READ when an empty line ended the headers.
HttpState scanLineByte(HttpState state, uint8_t byte);

struct RequestLine {
  int method = kMethodGet;
  bool simple = true; // no version: no headers are read or written
  char version[16] = "HTTP/0.9";
  char url[kMaxUrlLength + 1] = {};
  int urlLength = 0;
};

// Parses the NUL-terminated first line. 0 when it is good, else the status
// of the answer: 501 for an unknown method, 400 for a URL over 2048
// characters, a version other than 0.x, 1.0 or 1.1, or HEAD without version.
int parseRequestLine(const char *line, RequestLine &out);

// The header values the server keeps: pointers into the request text.
struct RequestHeaders {
  const char *contentType = nullptr;
  const char *contentLength = nullptr;
  const char *userAgent = nullptr;
  const char *referer = nullptr;
  const char *origin = nullptr;
  const char *cookie = nullptr;
  const char *host = nullptr;
  const char *ifModifiedSince = nullptr;
  int connMode = kConnModeUnset;
  // The request cannot be framed safely: it names a Transfer-Encoding (which
  // the server does not decode) or Content-Lengths that differ.
  bool unframed = false;
  // The request is refused with 400: a header line holds a NUL, a second
  // Host came, or the Host is not a host and a port of digits (bytes after
  // the ']' of an IPv6 literal, a port that is not a number).
  bool malformed = false;
};

// Upper case, '-' as '_' (in place, up to the NUL).
void normalizeHeaderName(char *name);

// Splits the line (length bytes, NUL-terminated after them) at its first
// ':' (in place) and keeps the value of a known header, its whole name
// compared without case ('-' and '_' alike); false for a line without ':'
// or with an empty name or blanks in it (RFC 9112 forbids blanks before the
// colon). A line with a NUL is not taken and makes the request malformed.
// A Connection header counts only when keepAlive is on and the client has
// not asked to close.
bool parseHeaderLine(char *line, size_t length, RequestHeaders &headers, bool keepAlive);

// Cuts the port off a Host value in place: "[v6]:80" keeps "[v6]",
// "name:80" keeps "name".
void cutHostPort(char *host);

// True when a Host value is a host optionally followed by ':' and a port of
// digits: nothing else may follow the ']' of an IPv6 literal.
bool isHostAndPort(const char *host);

// True when host is a plain host name or address literal (letters, digits,
// '.', '-', ':', '[' and ']'), so that it may stand in a link.
bool isSafeHostText(const char *host);

// A Content-Length value: decimal digits only (surrounding blanks allowed),
// at most maxValue. -1 when it is not such a number.
int64_t parseContentLength(const char *text, int64_t maxValue);

// "--" and the boundary of a multipart/form-data Content-Type into out
// (quotes removed); false for any other type or a missing or too long
// boundary.
bool multipartBoundary(const char *contentType, char *out, size_t size);

} // namespace vym::web
