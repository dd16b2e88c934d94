// The answers of the web server: the queued header lines, the whole error and
// redirect answers, and links back to the device.
#include <charconv>
#include <stdio.h>
#include <string.h>
#include <string>
#include <sys/uio.h>

#include "vevevadezi/vym/core/net/stream_connection.h"
#include "vevevadezi/vym/core/runtime/local_time.h"
#include "vevevadezi/vym/core/runtime/process_state.h"
#include "vevevadezi/vym/web/http/http_connection.h"
#include "vevevadezi/vym/web/http/http_text.h"

namespace vym::web {

namespace {

// The decimal text of n in text, which is terminated.
const char *decimalText(char (&text)[24], long long n) {
  std::to_chars_result end = std::to_chars(text, text + sizeof text - 1, n);
  *end.ptr = '\0';
  return text;
}

} // namespace

int HttpConnection::appendHeader(const char *text) {
  if (text == nullptr || *text == '\0' || state == DEAD)
    return headerEnd;
  size_t n = strlen(text);
  if (n > static_cast<size_t>(kResponseSize - headerEnd)) {
    fail();
    return -1;
  }
  memcpy(response + headerEnd, text, n);
  headerEnd += static_cast<int>(n);
  return headerEnd;
}

int HttpConnection::flushHeaders() {
  if (state == DEAD || conn == nullptr) {
    fail();
    headerEnd = headerSent = 0;
    return -2;
  }
  if (headerEnd > headerSent) {
    int n = conn->writeAll(response + headerSent, headerEnd - headerSent, kStreamWriteTicks, false);
    if (n < 0) {
      fail();
      headerEnd = headerSent = 0;
      return -2;
    }
    headerSent += n;
  }
  int left = headerEnd - headerSent;
  if (left == 0)
    headerEnd = headerSent = 0;
  return left;
}

int HttpConnection::writeTemplateOutput() {
  if (state == DEAD || conn == nullptr || outputLength <= 0)
    return -2;
  if (outputSent < outputLength) {
    int n = conn->writeAll(output.data() + outputSent, outputLength - outputSent, kStreamWriteTicks, false);
    if (n < 0) {
      fail();
      return -2;
    }
    outputSent += n;
  }
  return outputLength - outputSent;
}

void HttpConnection::writeDateServer() {
  char date[kHttpDateLength + 1];
  formatHttpDate(date, sizeof date, 0);
  appendHeader("Date: ");
  appendHeader(date);
  appendHeader("\r\nServer: ");
  appendHeader(kServerName);
  appendHeader("\r\n");
  writeConnection();
  appendHeader("Accept-Charset: UTF-8\r\n");
}

void HttpConnection::writeConnection() {
  if (requestsLeft > 0 && connMode == kConnModeKeepAlive && status < 500) {
    char number[24];
    appendHeader("Connection: Keep-Alive\r\nKeep-Alive: timeout=");
    appendHeader(decimalText(number, kKeepAliveTimeout));
    appendHeader(", max=");
    appendHeader(decimalText(number, requestsLeft));
    appendHeader("\r\n");
    return;
  }
  appendHeader("Connection: close\r\n");
}

void HttpConnection::writeContentLength(int64_t n) {
  char number[24];
  appendHeader("Content-Length: ");
  appendHeader(decimalText(number, static_cast<long long>(n)));
  appendHeader("\r\n");
}

void HttpConnection::writeLastModified() {
  char date[kHttpDateLength + 1];
  formatHttpDate(date, sizeof date, modified);
  appendHeader("Last-Modified: ");
  appendHeader(date);
  appendHeader("\r\n");
}

void HttpConnection::writeContentType() {
  appendHeader("Content-Type: ");
  appendHeader(responseType != nullptr ? responseType : contentTypeFor(request.url));
  appendHeader("; charset=UTF-8\r\n");
  if (responseType == nullptr || attachmentName.empty())
    return;
  // The download's name on a line of its own, as a quoted string: a quote, a
  // backslash or a control character in it could end the parameter or the
  // line early, so each becomes '_'.
  std::string name = attachmentName;
  for (char &c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || c == '"' || c == '\\')
      c = '_';
  }
  appendHeader("Content-Disposition: attachment; filename=\"");
  appendHeader(name.c_str());
  appendHeader("\"\r\n");
  attachmentName.clear();
}

void HttpConnection::writeCacheControl() {
  appendHeader("Cache-Control: no-cache\r\n");
}

void HttpConnection::writeFrameOptions() {
  appendHeader("X-Frame-Options: deny\r\n");
}

void HttpConnection::writePragma() {
  appendHeader("Pragma: No-cache\r\n");
}

void HttpConnection::writeOkHeaders() {
  status = 200;
  if (request.simple)
    return;
  appendHeader("HTTP/1.1 200 OK\r\n");
  writeDateServer();
  if (length != 0)
    writeContentLength(length);
  writeLastModified();
  writeContentType();
  appendHeader("\r\n");
}

int HttpConnection::sendTemplatePage() {
  modified = static_cast<time_t>(runtime::wallClockSeconds());
  length = outputLength;
  status = 200;
  appendHeader("HTTP/1.1 200 OK\r\n");
  writeDateServer();
  writeCacheControl();
  writeFrameOptions();
  if (outputLength != 0)
    writeContentLength(outputLength);
  writeLastModified();
  writeContentType();
  writePragma();
  appendHeader("\r\n");
  // An answer to HEAD names the length of the page and ends with its header.
  int bodyLength = request.method == kMethodHead ? 0 : outputLength;
  sendHeaderWith(output.data(), bodyLength, outputSent);
  if (flushHeaders() != 0 || (bodyLength > 0 && writeTemplateOutput() != 0))
    connMode = kConnModeClose;
  return 0;
}

// Sends the queued header and the body in one write, as much as the socket
// takes now: one segment for a small answer rather than two. The writers
// that follow send what is left and wait for room. TLS keeps its own path.
void HttpConnection::sendHeaderWith(const char *body, int size, int &bodySent) {
  if (state == DEAD || conn == nullptr || conn->ssl != nullptr || conn->tlsPending ||
      headerEnd <= headerSent || size <= bodySent)
    return;
  int head = headerEnd - headerSent;
  struct iovec parts[2] = {{response + headerSent, static_cast<size_t>(head)},
                           {const_cast<char *>(body) + bodySent, static_cast<size_t>(size - bodySent)}};
  int n = conn->writeVector(parts, 2);
  if (n <= 0)
    return;
  headerSent += n < head ? n : head;
  if (n > head)
    bodySent += n - head;
}

bool HttpConnection::sendRedirect(const char *url, const char *extraHeader) {
  // A line break inside either would split the header block.
  if (url == nullptr || strpbrk(url, "\r\n") != nullptr ||
      (extraHeader != nullptr && strpbrk(extraHeader, "\r\n") != nullptr))
    return false;
  connMode = kConnModeClose;
  status = 302;
  answerQueued = true;
  if (!request.simple) {
    appendHeader("HTTP/1.1 302 Moved Temporarily\r\n");
    writeDateServer();
    appendHeader("Content-Type: text/html; charset=UTF-8\r\nLocation: ");
    appendHeader(url);
    appendHeader("\r\n");
    if (extraHeader != nullptr && *extraHeader != '\0') {
      appendHeader(extraHeader);
      appendHeader("\r\n");
    }
    appendHeader("\r\n");
  }
  if (request.method != kMethodHead) {
    appendHeader("<HTML><HEAD><TITLE>302 Moved Temporarily</TITLE></HEAD>\n<BODY>\n<H1>302 Moved</H1>The "
                 "document has moved\n<A HREF=\"");
    appendHeader(url);
    appendHeader("\">here</A>.\n</BODY></HTML>\n");
  }
  flushHeaders();
  return true;
}

namespace {

struct ErrorText {
  int status;
  const char *statusLine;
  const char *body; // the 404 body is built around the URL
};
constexpr ErrorText kErrors[] = {
    {400, "HTTP/1.1 400 Bad Request\r\n",
     "<HTML><HEAD><TITLE>400 Bad Request</TITLE></HEAD>\n<BODY><H1>400 Bad Request</H1>\nYour client has "
     "issued a "
     "malformed or illegal request.\n</BODY></HTML>\n"},
    {404, "HTTP/1.1 404 Not Found\r\n", nullptr},
    {500, "HTTP/1.1 500 Server Error\r\n",
     "<HTML><HEAD><TITLE>500 Server Error</TITLE></HEAD>\n<BODY><H1>500 Server Error</H1>\nThe server "
     "encountered an internal error and could not complete your request.\n</BODY></HTML>\n"},
    {501, "HTTP/1.1 501 Not Implemented\r\n",
     "<HTML><HEAD><TITLE>501 Not Implemented</TITLE></HEAD>\n<BODY><H1>501 Not Implemented</H1>\nPOST to "
     "non-script is not supported.\n</BODY></HTML>\n"},
    {403, "HTTP/1.1 403 Forbidden\r\n",
     "<HTML><HEAD><TITLE>403 Forbidden</TITLE></HEAD>\n<BODY><H1>403 Forbidden</H1>\nChanges are taken "
     "only from this device's own pages or as a POST from no other site.\n</BODY></HTML>\n"},
};

// The refusal of a Host that does not name the device, in English and
// German whatever the device's language.
constexpr char kHostRefusedBody[] =
    "<!DOCTYPE html>\n<HTML><HEAD><META charset=\"UTF-8\"><TITLE>403 Forbidden</TITLE></HEAD>\n<BODY>"
    "<H1>403 Forbidden</H1>\n"
    "<P lang=\"en\">While no login is required or the administrator has no password, this device answers "
    "only to its address and its own names. Open it by its IP address, or switch on \"Require a login\" "
    "and give the administrator a password.</P>\n"
    "<P lang=\"de\">Solange keine Anmeldung verlangt wird oder der Administrator kein Kennwort hat, "
    "antwortet dieses Ger\u00e4t nur unter seiner Adresse und seinen eigenen Namen. \u00d6ffnen Sie es "
    "\u00fcber seine IP-Adresse oder schalten Sie \"Anmeldung verlangen\" ein und geben Sie dem "
    "Administrator ein Kennwort.</P>\n</BODY></HTML>\n";

} // namespace

void HttpConnection::sendError(int code, const char *body) {
  const ErrorText *e = &kErrors[2];
  for (const ErrorText &row : kErrors)
    if (row.status == code)
      e = &row;
  connMode = kConnModeClose;
  status = e->status;
  answerQueued = true;
  if (!request.simple) {
    appendHeader(e->statusLine);
    writeDateServer();
    appendHeader("Content-Type: text/html; charset=UTF-8\r\n\r\n");
  }
  if (request.method != kMethodHead) {
    if (body != nullptr) {
      appendHeader(body);
    } else if (e->body != nullptr) {
      appendHeader(e->body);
    } else {
      std::string shown(request.url, strcspn(request.url, "<?"));
      appendHeader("<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD>\n<BODY><H1>404 Not Found</H1>\nThe "
                   "requested URL ");
      appendHeader(shown.c_str());
      appendHeader(" was not found on this server.\n</BODY></HTML>\n");
    }
  }
  flushHeaders();
}

void HttpConnection::sendBadRequest() {
  sendError(400);
}
void HttpConnection::sendNotFound() {
  sendError(404);
}
void HttpConnection::sendServerError() {
  sendError(500);
}
void HttpConnection::sendHostRefused() {
  sendError(403, kHostRefusedBody);
}

int HttpConnection::redirect(const char *page, const char *extraHeader) {
  const char *p = page != nullptr ? page : "";
  if (*p == '/')
    p++;
  const char *dot = strrchr(p, '.');
  std::string stem = dot != nullptr ? std::string(p, dot) : std::string();
  std::string suffix = dot != nullptr ? std::string(dot) : std::string(p);
  std::string url = "/" + stem;
  if (lang[0] != '\0')
    url += std::string("_") + lang;
  url += suffix;
  if (url.size() > 125)
    url.resize(125);
  if (!sendRedirect(url.c_str(), extraHeader))
    sendServerError();
  return 1;
}

// A negative delay asks for the switch to HTTPS; the page may show the tag
// more than once, so the request's delay is left as it is.
int HttpConnection::metaRefresh(char *buf, int size) const {
  if (refreshTarget == nullptr || size < 128)
    return 0;
  const char *target = refreshTarget[0] == '/' ? refreshTarget + 1 : refreshTarget;
  bool https = isTls();
  int port = conn != nullptr ? conn->port : 0;
  int seconds = refreshSeconds;
  if (seconds < 0) {
    seconds = -seconds;
    https = true;
    port = runtime::httpsPort.load();
  }
  size_t targetLength = strlen(target);
  const char *suffix = "";
  for (const char *s : {".html", ".cgi"}) {
    size_t n = strlen(s);
    if (targetLength >= n && strcmp(target + targetLength - n, s) == 0) {
      suffix = s;
      break;
    }
  }
  int stemLength = static_cast<int>(targetLength - strlen(suffix));
  char portText[16] = "";
  if (!(port == 80 && !https) && !(port == 443 && https))
    snprintf(portText, sizeof portText, ":%d", port);
  std::string host = linkHost();
  int n = snprintf(buf, static_cast<size_t>(size), "<meta http-equiv=\"refresh\" content=\"%d; url=http%s://",
                   seconds, https ? "s" : "");
  if (n < 0 || n >= size)
    return 0;
  int m = snprintf(buf + n, static_cast<size_t>(size - n), "%s%s/%.*s%s%s%s\"/>\n", host.c_str(), portText,
                   stemLength, target, lang[0] != '\0' ? "_" : "", lang, suffix);
  if (m < 0 || m >= size - n)
    return 0;
  return n + m;
}

} // namespace vym::web
