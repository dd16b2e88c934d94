// HttpConnection: the task that serves the requests of one client socket.
//
// "HTTP_1" serves the first request of an accepted socket (and runs its TLS
// handshake). On a kept-alive socket the same task goes on as "HTTP_2" with
// each further request: a fresh request state that starts with the bytes
// already received past the end of the last request, and one request less of
// the keep-alive budget. One thread per socket, not per request: starting a
// thread costs more than serving a small file; and a task whose socket closed
// waits a while for the next accepted one (parked). A request runs through the
// HttpState machine one step at a time, serving the task's messages between
// steps.
#pragma once

#include <atomic>
#include <stddef.h>
#include <stdint.h>
#include <string>
#include <time.h>
#include <utility>
#include <vector>

#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/web/http/connection_slots.h"
#include "vevevadezi/vym/web/http/http_request_state.h"
#include "vevevadezi/vym/web/pages/page_request.h"
#include "vevevadezi/vym/web/template/template_host.h"
#include "vevevadezi/vym/web/template/variable_store.h"

namespace vym::net {
class StreamConnection;
} // namespace vym::net

namespace vym::web {

// Limits and waits of the connections; tests shorten the waits.
struct HttpLimits {
  static constexpr int64_t kFirstRequestTicks = 3000;
  static constexpr int64_t kKeepAliveTicks = 500;
  static constexpr int64_t kBodyTicks = 3000;
  static constexpr int kMaxConnections = 32;
  static constexpr int64_t kParkTicks = 1000;
  std::atomic<int64_t> firstRequestTicks{kFirstRequestTicks}; // a new socket's first byte; a whole header
  std::atomic<int64_t> keepAliveTicks{kKeepAliveTicks};       // idle time before the next kept-alive request
  std::atomic<int64_t> bodyTicks{kBodyTicks};                 // each read of a body
  std::atomic<int> maxConnections{kMaxConnections};           // live sockets; see ConnectionSlots
  std::atomic<int64_t> parkTicks{kParkTicks};                 // a task without socket waits for the next
};
HttpLimits &httpLimits();

// Live connections (tasks that hold a client socket).
int liveHttpConnections();
// Connection tasks that wait for a next socket.
int parkedHttpTasks();
// The bytes of output blocks those tasks still hold (each gives its block
// back with its socket).
size_t parkedHttpOutputBytes();

class HttpConnection : public runtime::Task,
                       public PageRequest,
                       public TemplateContext,
                       public HttpRequestState,
                       public HttpRequestBuffers {
public:
  static constexpr int64_t kMaxUpload = 8192000;
  static constexpr int kFirstStack = 0x10000;
  // Tasks that wait for a next socket at most (each for
  // HttpLimits::parkTicks).
  static constexpr int kMaxParked = 8;
  // Requests a socket serves after its first; 0 switches keep-alive off.
  static std::atomic<int> keepAliveMax;
  // Seconds announced in the Keep-Alive header.
  static constexpr int kKeepAliveTimeout = 5;
  // Writes of streamed answers wait at most this long for room.
  static constexpr int kStreamWriteTicks = 1000;

  // "HTTP_1" over an accepted client socket (owned from now on) and its slot
  // (given back when the socket is closed).
  explicit HttpConnection(net::StreamConnection *conn, ConnectionSlots::Slot *slot = nullptr);
  ~HttpConnection() override;

  // Starts a task for an accepted socket, or hands the socket to a parked
  // one: the task's id, 0 when it could not start
  // or every slot is busy with a request (the socket is then closed). At the
  // cap the connection idle longest makes room.
  static int serve(net::StreamConnection *conn);

  void run() override;
  uint32_t handleMessage(runtime::TaskMessage *m) override { return m->code; }
  // One step of the request: 1 continue, 0 the request is over.
  int step();

  // --- Response writers (response_writer.cpp) ---------------------------------
  int appendHeader(const char *text);
  int flushHeaders();
  int writeTemplateOutput();
  void writeDateServer();
  void writeConnection();
  void writeContentLength(int64_t n);
  void writeLastModified();
  void writeContentType();
  void writeCacheControl();
  void writeFrameOptions();
  void writePragma();
  void writeOkHeaders();
  int sendTemplatePage();
  void sendHeaderWith(const char *body, int size, int &bodySent);
  // 302 to url; false (nothing queued) when url or extraHeader holds CR or LF.
  bool sendRedirect(const char *url, const char *extraHeader);
  void sendBadRequest();
  void sendNotFound();
  void sendServerError();
  // 403 to a request whose Host does not name the device while logins are
  // off (see request_host.h).
  void sendHostRefused();
  // The error answer of status; body, when given, instead of its own.
  void sendError(int status, const char *body = nullptr);
  int redirect(const char *page, const char *extraHeader) override;
  int metaRefresh(char *buf, int size) const;

  // --- Dispatch (web/dispatch) ----------------------------------------------------
  int prepareRequest();
  int resolvePath(const char *url);
  int dispatchPage();
  void setStandardVars();
  int sendFileBody();
  int readPipe();
  int writeBounce();
  int expandTemplate();

  // --- For page handlers ------------------------------------------------------------
  int urlIs(const char *p) const;
  // Template variables of this request (the first value set is the one
  // shown).
  void setVar(const char *varName, const std::string &value);
  const char *findVar(const char *varName) const;

  // --- The request as page handlers and the template engine see it ----------
  VariableStore &variables() override { return store; }
  const char *header(const char *name) const override;
  // Built from varsBegin..varsEnd when first asked for.
  const FormFields &form() const override;
  const char *formText() const override;
  int pageIndex() const override { return pageRow; }
  void setSessionLevel(int level) override { sessionLevel = level; }
  void setRefreshTarget(const char *target) override;
  bool hasRefreshTarget() const override { return refreshTarget != nullptr; }
  void setRefreshDelay(int seconds) override { refreshSeconds = seconds; }
  void setContentType(const char *type) override { responseType = type; }
  void setAttachmentName(const char *name) override { attachmentName = name; }
  const ssl_st *tlsSession() const override;
  int takeUploadFd() override;
  bool uploadWasTooLarge() const override;
  std::string clientAddress() const override;
  std::string language() const override { return lang; }
  std::string metaRefresh() const override;
  bool isTls() const;
  // The host for links back to the device: the Host header when it is a plain
  // host text, else the local address of the socket (IPv6 in brackets).
  std::string linkHost() const;

  net::StreamConnection *conn = nullptr;
  int requestsLeft = 0;
  VariableStore store;
  int servePageFile();
  bool serveImageText();
  bool sendHeldFile();
  int takeHandlerResult(int r);

  // Ends the request: the socket is closed, not kept alive.
  void fail();

private:
  void resetRequest();
  bool startTls();
  int scanHeader();
  int readMoreHeader();
  int readRequestStart(int64_t ticks);
  void closeSocket();
  int endOfLine();
  int headersComplete();
  bool framedSafely() const;
  bool forgedChange() const;
  int startBody();
  int readFormBody(int64_t contentLength);
  int startUpload(int64_t contentLength);
  int readBody();
  int storeBody();
  bool nextRequest();
  void serveSocket();
  void freshRequestState();
  // A task whose socket closed waits a while for another (parked); see
  // http_connection_park.cpp.
  static int handToParked(net::StreamConnection *c, ConnectionSlots::Slot *s);
  bool awaitSocket();
  void leavePark();
  static void countSocket(int delta);
  void setTaskName(const char *taskName);
  void drainAfterPost();
  bool firstRequest = true;
  ConnectionSlots::Slot *slot = nullptr;
  // A socket handed over while parked, and the descriptor that wakes the
  // task for it.
  net::StreamConnection *handedConn = nullptr;
  ConnectionSlots::Slot *handedSlot = nullptr;
  int wakeFd = -1;
};

} // namespace vym::web
