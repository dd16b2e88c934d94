// Reading a request: the header scan over the header area, and the bodies of
// form POSTs (inside the header area) and of multipart uploads (through the
// response buffer into a temporary file).
#include <errno.h>
#include <openssl/ssl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "vevevadezi/vym/core/files/file_utils.h"
#include "vevevadezi/vym/core/net/stream_connection.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/web/http/http_connection.h"

namespace vym::web {

namespace {

// Longest Content-Length the server takes at all (larger uploads are read and
// dropped up to this).
constexpr int64_t kMaxContentLength = int64_t{1} << 40;

// Bytes of the closing delimiter after the data of an upload: CRLF, the
// boundary, "--", CRLF.
int64_t closingDelimiterLength(const char *boundary) {
  return static_cast<int64_t>(strlen(boundary)) + 6;
}

} // namespace

int HttpConnection::scanHeader() {
  while (scanPos < filled) {
    HttpState previous = static_cast<HttpState>(state);
    uint8_t byte = static_cast<uint8_t>(area[scanPos]);
    HttpState next = scanLineByte(previous, byte);
    if (previous == READ_HEADER && (byte == '\r' || byte == '\n'))
      lineEnd = scanPos;
    scanPos++;
    state = next;
    if (next == ONE_LF && previous != ONE_LF) {
      int r = endOfLine();
      if (r >= 0)
        return r;
    } else if (next == BODY_READ) {
      int r = headersComplete();
      if (r >= 0)
        return r;
    }
  }
  return readMoreHeader();
}

int HttpConnection::readMoreHeader() {
  if (filled >= kAreaSize) {
    fail();
    return 0;
  }
  HttpLimits &limits = httpLimits();
  int n = 0;
  if (filled == 0) {
    n = readRequestStart(firstRequest ? limits.firstRequestTicks.load() : limits.keepAliveTicks.load());
  } else {
    // The whole header has one deadline from its first byte, so a client
    // that trickles it a byte at a time cannot hold the socket longer.
    int64_t now = runtime::monotonicTicks();
    if (headerDeadline == 0)
      headerDeadline = now + limits.firstRequestTicks.load();
    if (headerDeadline > now)
      n = conn->readInto(area + filled, kAreaSize - filled, headerDeadline - now);
  }
  if (n > 0) {
    if (headerDeadline == 0)
      headerDeadline = runtime::monotonicTicks() + limits.firstRequestTicks.load();
    filled += n;
    return 1;
  }
  connMode = kConnModeClose;
  return 0;
}

// The first bytes of a request. Until they come the connection is idle and
// may be closed to make room for a new client; it turns busy before it reads
// them, so bytes it has taken from the socket are always answered.
int HttpConnection::readRequestStart(int64_t ticks) {
  // Bytes a TLS session already holds belong to a request that has begun.
  if (conn->ssl == nullptr || SSL_pending(conn->ssl) == 0) {
    ConnectionSlots &slots = connectionSlots();
    slots.markIdle(slot);
    int err = 0;
    bool ready = conn->waitReadable(ticks, &err, true) == 1;
    if (!slots.markBusy(slot) || !ready)
      return 0;
    // A plain socket is readable now: its bytes, or 0 at its end.
    if (conn->ssl == nullptr)
      ticks = 0;
  }
  return conn->readInto(area, kAreaSize, ticks);
}

// A line of the header area ended at lineEnd: -1 to scan on, else the step's
// result.
int HttpConnection::endOfLine() {
  area[lineEnd] = '\0';
  char *line = area + lineStart;
  size_t length = lineEnd > lineStart ? static_cast<size_t>(lineEnd - lineStart) : 0;
  lineStart = scanPos;
  if (multipartState == 5) {
    if (strcmp(line, boundary) == 0)
      multipartState = 0;
    return -1;
  }
  if (multipartState != 4)
    return -1;
  if (!requestParsed) {
    requestParsed = true;
    int bad = parseRequestLine(line, request);
    if (bad != 0) {
      sendError(bad);
      return 0;
    }
    varsEnd = request.url + request.urlLength;
    if (request.simple && !connectionSlots().markServing(slot)) {
      fail();
      return 0;
    }
    if (request.simple)
      return prepareRequest();
    return -1;
  }
  if (!parseHeaderLine(line, length, headers, keepAliveMax.load() != 0)) {
    fail();
    return 0;
  }
  return -1;
}

// An empty line: the end of the headers, of the main headers of an upload,
// or of its part headers. -1 to scan on, else the step's result.
int HttpConnection::headersComplete() {
  lineStart = scanPos;
  if (multipartState == 4 && connMode == kConnModeUnset)
    connMode = headers.connMode;
  if (multipartState == 4 && !connectionSlots().markServing(slot)) {
    fail(); // gave way to a new client while the header came
    return 0;
  }
  if (multipartState == 4 && requestParsed && (headers.malformed || !framedSafely())) {
    sendBadRequest(); // closes: the socket's next bytes are of unknown meaning
    return 0;
  }
  if (multipartState == 4 && request.method == kMethodPost && requestParsed &&
      multipartBoundary(headers.contentType, boundary, sizeof boundary)) {
    // The part headers follow in the body: scan on up to their end.
    multipartState = 5;
    bodyStart = scanPos;
    state = READ_HEADER;
    return -1;
  }
  if (multipartState == 5) {
    state = READ_HEADER; // an empty line before the first boundary
    return -1;
  }
  int r = prepareRequest();
  if (r == 0 || request.method != kMethodPost) {
    leftoverStart = scanPos;
    leftoverEnd = filled;
    return r;
  }
  return startBody();
}

// Whether the end of the request is known for certain, so that the next
// bytes of the socket are the next request (RFC 9112 section 6): no
// Transfer-Encoding, no differing Content-Lengths, and no body on GET or
// HEAD, which would otherwise be read as a request of its own.
bool HttpConnection::framedSafely() const {
  if (headers.unframed)
    return false;
  if (request.method == kMethodPost || headers.contentLength == nullptr)
    return true;
  return parseContentLength(headers.contentLength, kMaxContentLength) == 0;
}

int HttpConnection::startBody() {
  int64_t contentLength = parseContentLength(headers.contentLength, kMaxContentLength);
  if (contentLength < 0) {
    sendBadRequest();
    return 0;
  }
  if (boundary[0] != '\0')
    return startUpload(contentLength);
  return readFormBody(contentLength);
}

// A form body is read into the header area behind the header; header and
// body together must fit. Bytes past the body belong to the next request.
int HttpConnection::readFormBody(int64_t contentLength) {
  if (contentLength > kAreaSize - scanPos) {
    sendBadRequest();
    return 0;
  }
  int end = scanPos + static_cast<int>(contentLength);
  while (filled < end) {
    int n = conn->readInto(area + filled, end - filled, httpLimits().bodyTicks);
    if (n <= 0) {
      connMode = kConnModeClose;
      sendBadRequest();
      return 0;
    }
    filled += n;
  }
  varsBegin = area + scanPos;
  varsEnd = area + end;
  leftoverStart = end;
  leftoverEnd = filled;
  return dispatchPage();
}

// The data of an upload goes to a temporary file when it is not too large;
// the closing delimiter (and a larger upload) is read and dropped, so the
// socket is at the next request afterwards.
int HttpConnection::startUpload(int64_t contentLength) {
  bodyLeft = contentLength - (scanPos - bodyStart);
  length = bodyLeft - closingDelimiterLength(boundary);
  if (length < 0) {
    sendBadRequest();
    return 0;
  }
  uploadSkip = bodyLeft - length;
  uploadTooLarge = length > kMaxUpload;
  if (!uploadTooLarge) {
    uploadFd = files::openTempFile();
    if (uploadFd < 0) {
      fail();
      return 0;
    }
  }
  done = 0;
  int64_t present = filled - scanPos;
  int take = static_cast<int>(present < bodyLeft ? present : bodyLeft);
  memcpy(response, area + scanPos, static_cast<size_t>(take));
  transitStart = 0;
  transitEnd = take;
  leftoverStart = scanPos + take;
  leftoverEnd = filled;
  state = BODY_WRITE;
  return 1;
}

int HttpConnection::readBody() {
  int64_t wanted = bodyLeft < kResponseSize ? bodyLeft : kResponseSize;
  if (wanted <= 0) {
    state = BODY_WRITE;
    return 1;
  }
  int n = conn->readInto(response, static_cast<int>(wanted), httpLimits().bodyTicks);
  if (n <= 0) {
    connMode = kConnModeClose;
    sendBadRequest();
    return 0;
  }
  transitStart = 0;
  transitEnd = n;
  state = BODY_WRITE;
  return 1;
}

namespace {

// Writes all of data; false on an error other than EAGAIN or EINTR.
bool writeFully(int fd, const char *data, int64_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, static_cast<size_t>(size));
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (n <= 0)
      return false;
    data += n;
    size -= n;
  }
  return true;
}

} // namespace

int HttpConnection::storeBody() {
  int64_t waiting = transitEnd - transitStart;
  int64_t data = length - done;
  if (data > waiting)
    data = waiting;
  if (data > 0) {
    // A file that cannot be written is given up: the rest of the body is
    // only read, and the handler sees no upload.
    if (uploadFd >= 0 && !writeFully(uploadFd, response + transitStart, data)) {
      perror("write body");
      ::close(uploadFd);
      uploadFd = -1;
    }
    done += data;
  }
  bodyLeft -= waiting;
  transitStart = transitEnd = 0;
  if (bodyLeft > 0) {
    state = BODY_READ;
    return 1;
  }
  if (uploadFd >= 0)
    lseek(uploadFd, 0, SEEK_SET);
  return dispatchPage();
}

} // namespace vym::web
