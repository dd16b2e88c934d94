#include "vevevadezi/vym/web/http/http_connection.h"

#include <algorithm>
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "vevevadezi/vym/core/net/stream_connection.h"
#include "vevevadezi/vym/core/runtime/task_registry.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"

namespace vym::web {

namespace {

std::atomic<int> liveConnections{0};

} // namespace

HttpLimits &httpLimits() {
  static HttpLimits limits;
  return limits;
}

int liveHttpConnections() {
  return liveConnections.load();
}

std::atomic<int> HttpConnection::keepAliveMax{15};

void HttpConnection::countSocket(int delta) {
  liveConnections += delta;
}

// Everything of the last request goes; the socket, its slot and the budget
// stay.
void HttpConnection::freshRequestState() {
  // The output block stays with the socket (given back in closeSocket).
  std::string block = std::move(output);
  clearArea(filled);
  static_cast<HttpRequestState &>(*this) = HttpRequestState();
  output = std::move(block);
  store.clear();
}

HttpConnection::HttpConnection(net::StreamConnection *c, ConnectionSlots::Slot *s)
    : Task("HTTP_1"), conn(c), slot(s) {
  if (conn != nullptr)
    liveConnections++;
  resetRequest();
  requestsLeft = keepAliveMax.load();
}

HttpConnection::~HttpConnection() {
  if (sendFd >= 0)
    ::close(sendFd);
  if (uploadFd >= 0)
    ::close(uploadFd);
  leavePark();
  closeSocket();
}

// The slot goes first: it must never name a closed (and perhaps reused)
// descriptor. The output block goes with the socket: a kept-alive socket
// reuses it from request to request, but a task that waits parked for the
// next socket, or ends, holds no page-sized block.
void HttpConnection::closeSocket() {
  std::string().swap(output);
  outputLength = outputSent = 0;
  if (conn == nullptr)
    return;
  connectionSlots().release(slot);
  slot = nullptr;
  delete conn;
  conn = nullptr;
  liveConnections--;
}

int HttpConnection::serve(net::StreamConnection *c) {
  ConnectionSlots::Slot *slot = connectionSlots().admit(c->fd, httpLimits().maxConnections);
  if (slot == nullptr) {
    delete c;
    return 0;
  }
  // A large answer goes out in several writes: without this a write would
  // wait for the client's delayed acknowledgement of the one before.
  if (c->family != AF_UNIX)
    c->set_nagleon();
  int parkedId = handToParked(c, slot);
  if (parkedId > 0)
    return parkedId;
  HttpConnection *task = new HttpConnection(c, slot);
  int id = task->start(kFirstStack);
  if (id < 0) {
    delete task;
    return 0;
  }
  return id;
}

void HttpConnection::fail() {
  state = DEAD;
  connMode = kConnModeClose;
}

void HttpConnection::resetRequest() {
  if (conn != nullptr)
    conn->owner = this;
  state = READ_HEADER;
  status = 500;
  refreshSeconds = 6;
  pageRow = -1;
  sessionLevel = -1;
  sendFd = -1;
  uploadFd = -1;
  uploadTooLarge = false;
  multipartState = 4;
}

// The handshake of an HTTPS socket runs here, on the connection's own task,
// so a client that never completes it holds only its own connection. It runs
// from the accept, within the handshake's own limit, while the slot stays
// idle: at the cap a client still in its handshake gives way to a new one.
bool HttpConnection::startTls() {
  if (conn == nullptr)
    return false;
  if (!conn->tlsPending)
    return true;
  ConnectionSlots &slots = connectionSlots();
  slots.markHandshaking(slot);
  bool done = conn->completeTlsAccept() == 1;
  slots.markIdle(slot);
  return done;
}

void HttpConnection::run() {
  do {
    serveSocket();
  } while (awaitSocket());
}

void HttpConnection::serveSocket() {
  if (firstRequest && !startTls()) {
    connMode = kConnModeClose;
    closeSocket();
    return;
  }
  do {
    while (step() != 0)
      pollMessage();
  } while (nextRequest());
}

int HttpConnection::step() {
  if (headerEnd > 0 && state != DONE && state != DEAD) {
    if (flushHeaders() == -2) {
      fail();
      return 0;
    }
    return 1;
  }
  switch (state) {
  case READ_HEADER:
  case ONE_CR:
  case ONE_LF:
  case TWO_CR:
    return scanHeader();
  case BODY_READ:
    return readBody();
  case BODY_WRITE:
    return storeBody();
  case FILE_READ:
    return sendFileBody();
  case PIPE_READ:
    return readPipe();
  case FILE_WRITE:
  case FILE_DONE:
    return writeBounce();
  case BUFFER_READ:
    return expandTemplate();
  case BUFFER_WRITE:
    return sendTemplatePage();
  case DONE:
    if (flushHeaders() > 0)
      return 1;
    state = DEAD; // the answer is out: the request is over
    return 0;
  case DEAD:
    connMode = kConnModeClose;
    headerEnd = headerSent = 0;
    return 0;
  default:
    fail();
    return 0;
  }
}

// The end of a request: a kept-alive socket goes on with a fresh request
// that starts with the bytes already received past this one (true); any
// other socket is closed (false).
bool HttpConnection::nextRequest() {
  if (sendFd >= 0)
    ::close(sendFd);
  if (uploadFd >= 0)
    ::close(uploadFd);
  sendFd = uploadFd = -1;
  if (conn == nullptr)
    return false;
  if (connMode != kConnModeKeepAlive || status >= 500 || requestsLeft <= 0 || keepAliveMax.load() == 0) {
    if (request.method == kMethodPost || !framedSafely())
      drainAfterPost();
    closeSocket();
    return false;
  }
  std::string carried(area + leftoverStart, static_cast<size_t>(std::max(0, leftoverEnd - leftoverStart)));
  freshRequestState();
  memcpy(area, carried.data(), carried.size());
  filled = static_cast<int>(carried.size());
  requestsLeft--;
  // Bytes already received begin the next request: its header is read from
  // now on with its own deadline, and it may give way at the cap like a
  // header whose first bytes came from the socket.
  if (filled > 0) {
    headerDeadline = runtime::monotonicTicks() + httpLimits().firstRequestTicks.load();
    if (!connectionSlots().markBusy(slot)) {
      closeSocket();
      return false;
    }
  }
  if (firstRequest) {
    firstRequest = false;
    setTaskName("HTTP_2");
  }
  return true;
}

// Drops what the client still sends after a POST that is not kept alive or a
// request refused for its body, so
// that closing the socket does not reset it before the client read the
// answer.
void HttpConnection::drainAfterPost() {
  char scratch[512];
  for (int i = 0; i < 64; i++) {
    struct pollfd p = {conn->fd, POLLIN, 0};
    if (conn->ssl != nullptr || poll(&p, 1, 0) != 1 || (p.revents & POLLIN) == 0)
      return;
    ssize_t n = ::recv(conn->fd, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n <= 0)
      return;
  }
}

// The registry's walks read task names under its lock.
void HttpConnection::setTaskName(const char *taskName) {
  int locked = runtime::TaskRegistry::lock();
  name = taskName;
  if (locked)
    runtime::TaskRegistry::unlock();
  prctl(PR_SET_NAME, taskName, 0, 0, 0);
}

int HttpConnection::urlIs(const char *p) const {
  return p != nullptr && strcmp(request.url, p) == 0 ? 1 : 0;
}

void HttpConnection::setVar(const char *varName, const std::string &value) {
  store.setVar(varName, value.c_str(), value.empty() ? 0 : static_cast<int>(value.size()));
}

const char *HttpConnection::findVar(const char *varName) const {
  return store.find(varName);
}

const char *HttpConnection::header(const char *name) const {
  if (name == nullptr) {
    return nullptr;
  }
  if (strcasecmp(name, "cookie") == 0) {
    return headers.cookie;
  }
  if (strcasecmp(name, "host") == 0) {
    return headers.host;
  }
  if (strcasecmp(name, "user-agent") == 0) {
    return headers.userAgent;
  }
  if (strcasecmp(name, "referer") == 0) {
    return headers.referer;
  }
  return strcasecmp(name, "content-type") == 0 ? headers.contentType : nullptr;
}

const FormFields &HttpConnection::form() const {
  if (!formSplit) {
    formSplit = true;
    if (varsBegin != nullptr && varsEnd != nullptr && varsEnd > varsBegin) {
      formFields = FormFields(std::string(varsBegin, static_cast<size_t>(varsEnd - varsBegin)));
    }
  }
  return formFields;
}

// A form body is not terminated in the header area: the next request of a
// pipelining client may follow it there. So the text is copied up to its end.
const char *HttpConnection::formText() const {
  if (!formTextMade) {
    formTextMade = true;
    if (varsBegin != nullptr && varsEnd != nullptr && varsEnd > varsBegin) {
      formTextHeld.assign(varsBegin, static_cast<size_t>(varsEnd - varsBegin));
    }
  }
  return formTextHeld.c_str();
}

void HttpConnection::setRefreshTarget(const char *target) {
  refreshTargetText = target != nullptr ? target : "";
  refreshTarget = target != nullptr ? refreshTargetText.c_str() : nullptr;
}

const ssl_st *HttpConnection::tlsSession() const {
  return conn != nullptr ? conn->ssl : nullptr;
}

int HttpConnection::takeUploadFd() {
  int fd = uploadFd;
  uploadFd = -1;
  return fd;
}

bool HttpConnection::uploadWasTooLarge() const {
  return uploadTooLarge;
}

std::string HttpConnection::clientAddress() const {
  return conn != nullptr ? conn->peer.text() : std::string();
}

std::string HttpConnection::metaRefresh() const {
  char buf[512];
  int n = metaRefresh(buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool HttpConnection::isTls() const {
  return conn != nullptr && conn->ssl != nullptr;
}

std::string HttpConnection::linkHost() const {
  if (isSafeHostText(headers.host))
    return headers.host;
  net::SockAddress local;
  if (conn == nullptr || conn->localAddress(&local) != 1)
    return "";
  std::string text = local.text();
  // An IPv4 client of the dual-stack listener sees its IPv4 address.
  if (text.compare(0, 7, "::ffff:") == 0 && text.find('.') != std::string::npos)
    return text.substr(7);
  if (text.find(':') != std::string::npos)
    return "[" + text + "]";
  return text;
}

} // namespace vym::web
