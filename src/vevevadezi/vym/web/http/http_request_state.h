// The state of one request on a client socket: the request as read, what
// dispatch found for it and what is queued of its answer. Each request of a
// kept-alive socket starts from a fresh state.
//
// Buffers are fixed: an 8192-byte header area for the request as read (a
// form body included), an 8192-byte response buffer for the queued header
// and the bytes in transit of an upload or a pipe, and the 2049-byte URL.
// The two large buffers stay with the connection (HttpRequestBuffers), so
// that a fresh state does not clear and copy 16 KiB on every request.
#pragma once

#include <memory>
#include <stdint.h>
#include <string.h>
#include <string>
#include <time.h>

#include "vevevadezi/vym/web/http/http_state.h"
#include "vevevadezi/vym/web/http/request_parse.h"
#include "vevevadezi/vym/web/template/form_fields.h"

namespace vym::web {

constexpr int kHttpAreaSize = 8192;
constexpr int kHttpResponseSize = 8192;

// The header area and the response buffer of a connection. Only lengths of
// the request state mark what they hold, so neither is cleared between
// requests, except the header area's bytes that a request filled, so that
// past what a request read the area is all zero, as on a new connection.
struct HttpRequestBuffers {
  // The raw request; one byte more for the terminator of a form body that
  // fills the area.
  char area[kHttpAreaSize + 1] = {};
  char response[kHttpResponseSize] = {};

  // Zeroes the first filled bytes of the area and the one behind them.
  void clearArea(int filled) {
    size_t n = filled > 0 ? static_cast<size_t>(filled) + 1 : 1;
    memset(area, 0, n < sizeof area ? n : sizeof area);
  }
};

struct HttpRequestState {
  static constexpr int kAreaSize = kHttpAreaSize;
  static constexpr int kResponseSize = kHttpResponseSize;

  RequestLine request;
  RequestHeaders headers;
  bool requestParsed = false;
  const char *varsBegin = nullptr;
  const char *varsEnd = nullptr;
  char boundary[80] = {};
  int multipartState = 4;
  int bodyStart = 0;
  int uploadFd = -1;
  // The upload was larger than HttpConnection::kMaxUpload: read and dropped.
  bool uploadTooLarge = false;

  int state = READ_HEADER;
  int status = 500;
  int connMode = kConnModeUnset;
  int64_t length = 0;
  int64_t done = 0;
  time_t modified = 0;
  int sendFd = -1;
  // The template of a page held in memory, expanded instead of a file on
  // sendFd.
  std::shared_ptr<const std::string> heldPage;
  std::string path;
  int pageRow = -1;
  std::string pagePath; // the page's path below the template directory
  bool pageRaw = true;
  int sessionLevel = -1;
  const char *responseType = nullptr;
  std::string attachmentName;
  // A writer queued a complete answer (redirect or error): nothing is served
  // behind it.
  bool answerQueued = false;

  std::string output;
  int outputLength = 0;
  int outputSent = 0;
  const char *refreshTarget = nullptr;
  int refreshSeconds = 6;
  char lang[3] = {};
  std::string locale; // the locale name of lang's row, "" none
  // The form fields, split once from varsBegin..varsEnd.
  mutable FormFields formFields;
  mutable bool formSplit = false;
  // varsBegin..varsEnd as one terminated text, made when first asked for.
  mutable std::string formTextHeld;
  mutable bool formTextMade = false;
  // The text of a refresh target a handler set.
  std::string refreshTargetText;

  // Bytes read into the header area.
  int filled = 0;
  int scanPos = 0;
  int lineStart = 0;
  int lineEnd = 0;
  // monotonicTicks() by which the header must be complete; 0 before its
  // first byte.
  int64_t headerDeadline = 0;

  int headerEnd = 0;
  int headerSent = 0;
  // Bytes in transit in the response buffer (upload, pipe).
  int transitStart = 0;
  int transitEnd = 0;

  // Bytes of the next request already in the header area.
  int leftoverStart = 0;
  int leftoverEnd = 0;
  int64_t bodyLeft = 0;   // body bytes of an upload not yet consumed
  int64_t uploadSkip = 0; // of them, what follows the stored data
};

} // namespace vym::web
