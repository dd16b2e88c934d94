/*
 * Opens a TCP connection, optionally wrapped in an OpenSSL client session, and moves bytes over it
 * against deadlines. The socket is non-blocking throughout: open resolves, connects and
 * handshakes, while tryRead and tryWrite each make one attempt and report kTimedOut with the
 * events to wait for. readSome and writeAll turn those results into poll waits against a single
 * deadline taken from monotonicMs. A failure text is kept in error, and close frees the session,
 * context and socket, and is also run by the destructor.
 */
#include "kiv/connection.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace kiv {

namespace {

std::string sslError(const char *what) {
  char text[256];
  // ERR_get_error takes the earliest queued error; the rest are cleared so they do not surface in
  // a later message, and an empty queue gives "failed".
  unsigned long e = ERR_get_error();
  ERR_error_string_n(e, text, sizeof text);
  ERR_clear_error();
  return std::string(what) + ": " + (e != 0 ? text : "failed");
}

bool resolve(const std::string &host, uint16_t port, addrinfo **out, std::string *error) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, out);
  if (rc != 0)
    *error = host + ": " + gai_strerror(rc);
  return rc == 0;
}

int versionNumber(const std::string &name) {
  if (name == "tls1")
    return TLS1_VERSION;
  if (name == "tls1.1")
    return TLS1_1_VERSION;
  if (name == "tls1.2")
    return TLS1_2_VERSION;
  if (name == "tls1.3")
    return TLS1_3_VERSION;
  return -1;
}

// Waits for the events or the deadline: >0 ready, 0 time-out, <0 error.
int waitFd(int fd, short events, int64_t deadline) {
  for (;;) {
    // The remaining time is recomputed on each pass, so retries after EINTR do not stretch the
    // deadline; once it has passed, poll runs with 0 and only reports what is already ready.
    int64_t left = deadline - monotonicMs();
    if (left < 0)
      left = 0;
    pollfd p{fd, events, 0};
    int rc = poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR)
      continue;
    return rc;
  }
}

} // namespace

int64_t monotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

Connection::~Connection() {
  close();
}

void Connection::close() {
  if (ssl != nullptr)
    SSL_free(ssl);
  if (context != nullptr)
    SSL_CTX_free(context);
  // Clearing the pointers and the descriptor makes a second close, including the one in the
  // destructor, do nothing.
  ssl = nullptr;
  context = nullptr;
  if (socketFd >= 0)
    ::close(socketFd);
  socketFd = -1;
}

std::unique_ptr<Connection> Connection::open(const ConnectOptions &o, std::string *error) {
  // OpenSSL writes to the socket with write(), which raises SIGPIPE when the
  // server has gone; a client must see that as a failed write instead.
  static const bool pipeIgnored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)pipeIgnored;
  // An unknown version name fails here, before any network work, so startTls can use versionNumber
  // without handling -1.
  if (o.tls && !o.tlsVersion.empty() && versionNumber(o.tlsVersion) < 0) {
    *error = "TLS version " + o.tlsVersion + " not known";
    return nullptr;
  }
  std::unique_ptr<Connection> c(new Connection());
  if (!c->connectTcp(o) || (o.tls && !c->startTls(o))) {
    *error = c->error;
    return nullptr;
  }
  return c;
}

bool Connection::connectTcp(const ConnectOptions &o) {
  addrinfo *peer = nullptr;
  if (!resolve(o.host, o.port, &peer, &error))
    return false;
  // Only the first resolved address is tried; the guard frees the list on every return path.
  std::unique_ptr<addrinfo, void (*)(addrinfo *)> peerGuard(peer, freeaddrinfo);
  socketFd = socket(peer->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socketFd < 0) {
    error = std::string("socket: ") + strerror(errno);
    return false;
  }
  if (!o.interface.empty() && setsockopt(socketFd, SOL_SOCKET, SO_BINDTODEVICE, o.interface.c_str(),
                                         static_cast<socklen_t>(o.interface.size())) != 0) {
    error = "bind to " + o.interface + ": " + strerror(errno);
    return false;
  }
  if (!o.source.empty()) {
    addrinfo *local = nullptr;
    if (!resolve(o.source, 0, &local, &error))
      return false;
    int rc = bind(socketFd, local->ai_addr, local->ai_addrlen);
    freeaddrinfo(local);
    if (rc != 0) {
      error = "bind " + o.source + ": " + strerror(errno);
      return false;
    }
  }
  int one = 1;
  if (o.noDelay)
    setsockopt(socketFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // On a non-blocking socket connect normally returns EINPROGRESS; writability then marks
  // completion and SO_ERROR tells whether it succeeded. Any other errno is the failure itself.
  if (connect(socketFd, peer->ai_addr, peer->ai_addrlen) == 0)
    return true;
  int soError = errno;
  if (soError == EINPROGRESS) {
    if (waitFd(socketFd, POLLOUT, monotonicMs() + o.timeoutMs) <= 0) {
      error = "connect: timed out";
      return false;
    }
    socklen_t len = sizeof soError;
    getsockopt(socketFd, SOL_SOCKET, SO_ERROR, &soError, &len);
  }
  if (soError != 0)
    error = std::string("connect: ") + strerror(soError);
  return soError == 0;
}

bool Connection::startTls(const ConnectOptions &o) {
  context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) {
    error = sslError("TLS context");
    return false;
  }
  SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  if (o.securityLevel >= 0)
    SSL_CTX_set_security_level(context, o.securityLevel);
  if (!o.tlsVersion.empty()) {
    int v = versionNumber(o.tlsVersion);
    // Setting the minimum and maximum to the same value allows exactly the named version.
    if (!SSL_CTX_set_min_proto_version(context, v) || !SSL_CTX_set_max_proto_version(context, v)) {
      error = "TLS version " + o.tlsVersion + " not available";
      return false;
    }
  }
  if (!o.ciphers.empty() && !SSL_CTX_set_cipher_list(context, o.ciphers.c_str())) {
    error = sslError("cipher list");
    return false;
  }
  if (!o.ciphersuites.empty() && !SSL_CTX_set_ciphersuites(context, o.ciphersuites.c_str())) {
    error = sslError("cipher suites");
    return false;
  }
  // Partial writes let SSL_write return after sending part of the data, which writeAll advances
  // past; the moving-buffer mode lets the retry pass a different pointer.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  ssl = SSL_new(context);
  if (ssl == nullptr || !SSL_set_fd(ssl, socketFd)) {
    error = sslError("TLS session");
    return false;
  }
  return handshake(o.timeoutMs);
}

bool Connection::handshake(int timeoutMs) {
  int64_t deadline = monotonicMs() + timeoutMs;
  for (;;) {
    // The queue is cleared before each attempt so SSL_get_error judges only this call; one
    // deadline covers all attempts.
    ERR_clear_error();
    int rc = SSL_connect(ssl);
    if (rc == 1)
      return true;
    int e = SSL_get_error(ssl, rc);
    // Only WANT_READ and WANT_WRITE mean the handshake can go on once the socket is ready; any
    // other result ends it.
    short wait = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
    if (wait == 0) {
      error = sslError("TLS handshake");
      return false;
    }
    if (waitFd(socketFd, wait, deadline) <= 0) {
      error = "TLS handshake: timed out";
      return false;
    }
  }
}

std::string Connection::tlsDescription() const {
  if (ssl == nullptr)
    return "";
  return std::string(SSL_get_version(ssl)) + " " + SSL_get_cipher_name(ssl);
}

// One read attempt: bytes, 0 on close, kFailed, or kTimedOut with the events
// to wait for in *wait.
long Connection::tryRead(uint8_t *buffer, size_t size, short *wait) {
  *wait = POLLIN;
  if (ssl == nullptr) {
    ssize_t n = ::read(socketFd, buffer, size);
    if (n >= 0)
      return static_cast<long>(n);
    if (errno == EAGAIN || errno == EINTR)
      return kTimedOut;
    error = std::string("read: ") + strerror(errno);
    return kFailed;
  }
  ERR_clear_error();
  // SSL_read takes an int length, so requests above 1 GiB are cut to 1 GiB.
  int n = SSL_read(ssl, buffer, static_cast<int>(size > (1u << 30) ? (1u << 30) : size));
  if (n > 0)
    return n;
  int e = SSL_get_error(ssl, n);
  if (e == SSL_ERROR_ZERO_RETURN)
    return 0;
  if (e == SSL_ERROR_WANT_READ)
    return kTimedOut;
  // A TLS read may need to send first, so the caller then waits for writability instead.
  if (e == SSL_ERROR_WANT_WRITE) {
    *wait = POLLOUT;
    return kTimedOut;
  }
  if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)
    return 0; // the peer closed without close_notify
  error = sslError("TLS read");
  return kFailed;
}

long Connection::tryWrite(const uint8_t *data, size_t n, short *wait) {
  *wait = POLLOUT;
  if (ssl == nullptr) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE on the plain path; the TLS path
    // depends on the signal being ignored in open.
    ssize_t w = ::send(socketFd, data, n, MSG_NOSIGNAL);
    if (w >= 0)
      return static_cast<long>(w);
    if (errno == EAGAIN || errno == EINTR)
      return kTimedOut;
    error = std::string("write: ") + strerror(errno);
    return kFailed;
  }
  ERR_clear_error();
  int w = SSL_write(ssl, data, static_cast<int>(n > (1u << 30) ? (1u << 30) : n));
  if (w > 0)
    return w;
  int e = SSL_get_error(ssl, w);
  if (e == SSL_ERROR_WANT_WRITE)
    return kTimedOut;
  if (e == SSL_ERROR_WANT_READ) {
    *wait = POLLIN;
    return kTimedOut;
  }
  error = sslError("TLS write");
  return kFailed;
}

long Connection::readSome(uint8_t *buffer, size_t size, int timeoutMs) {
  if (socketFd < 0)
    return kFailed;
  // The deadline spans all retries, and any bytes end the call at once, so fewer than size may be
  // returned.
  int64_t deadline = monotonicMs() + timeoutMs;
  for (;;) {
    short wait;
    long n = tryRead(buffer, size, &wait);
    if (n != kTimedOut)
      return n;
    int rc = waitFd(socketFd, wait, deadline);
    if (rc == 0)
      return kTimedOut;
    if (rc < 0)
      return kFailed;
  }
}

bool Connection::writeAll(const uint8_t *data, size_t n, int timeoutMs, Sink sink, void *sinkContext) {
  if (socketFd < 0)
    return false;
  int64_t deadline = monotonicMs() + timeoutMs;
  uint8_t incoming[16384];
  while (n > 0) {
    short wait;
    long w = tryWrite(data, n, &wait);
    if (w == kFailed)
      return false;
    if (w > 0) {
      data += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    // With a sink, a stalled write also waits for input, so replies the server sends meanwhile are
    // drained instead of both sides blocking on full buffers.
    short events = sink != nullptr ? static_cast<short>(wait | POLLIN) : wait;
    int rc = waitFd(socketFd, events, deadline);
    if (rc <= 0) {
      error = rc == 0 ? "write: timed out" : "write: poll failed";
      return false;
    }
    // When TLS itself needs to read (wait is POLLIN), the next tryWrite does that reading, so no
    // separate drain is made.
    if (sink == nullptr || wait == POLLIN)
      continue;
    pollfd p{socketFd, POLLIN, 0};
    // A zero-timeout poll tells whether input, rather than writability, woke the wait; one read of
    // up to 16 KiB goes to the sink, and end of stream or a read failure ends the write with
    // false.
    if (poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0) {
      long r = tryRead(incoming, sizeof incoming, &wait);
      if (r > 0)
        sink(sinkContext, incoming, static_cast<size_t>(r));
      else if (r == 0 || r == kFailed)
        return false;
    }
  }
  return true;
}

void Connection::shutdownWrite() {
  // With TLS a close_notify is sent first; the TCP half-close then tells the peer no more data
  // follows while reading stays possible.
  if (ssl != nullptr)
    SSL_shutdown(ssl);
  if (socketFd >= 0)
    shutdown(socketFd, SHUT_WR);
}

} // namespace kiv
