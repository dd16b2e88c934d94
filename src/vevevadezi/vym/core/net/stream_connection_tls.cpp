// The TLS side of StreamConnection: handshakes, reads and writes through the
// stream's session, each bounded by a deadline, and the names of what was
// negotiated.
//
// Every library call's outcome is read with SSL_get_error after the thread's
// error queue was cleared, so an error left by an earlier call never passes
// for this call's. WANT_READ and WANT_WRITE wait in poll() for the socket
// (serving the owner's pipe) until the deadline; anything else ends the
// operation.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include "vevevadezi/vym/core/net/stream_connection.h"
#include "vevevadezi/vym/core/net/tls_session.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/core/text/byte_buffer.h"

namespace vym::net {

namespace {

// Record type of application data.
constexpr uint8_t kApplicationData = 23;
// The piece a TLS read allocates: the plaintext of one record is at most 16 KiB,
// and what is left stays in the session for the next read.
constexpr int kTlsReadPiece = 7300;

bool wantsIo(int sslError) {
  return sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE;
}

// Frees a session whose handshake failed; the stream keeps its socket.
void discardSession(ssl_st *session) {
  SSL_free(session);
  ERR_clear_error();
}

} // namespace

void StreamConnection::dropTlsSession() {
  if (ssl == nullptr)
    return;
  // After close() the descriptor number may belong to someone else by now:
  // the session then goes without closing anything.
  if (fd < 0)
    SSL_set_fd(ssl, -1);
  closeTlsSession(ssl, true);
  ssl = nullptr;
  fd = -1;
}

int StreamConnection::waitForTls(int want, int64_t deadlineMs, int *err) {
  int64_t ticks = -1;
  if (deadlineMs >= 0) {
    int ms = runtime::pollTimeoutUntil(deadlineMs);
    if (ms <= 0) {
      *err = kConnTimeout;
      error = kErrorTimeout;
      return 0;
    }
    ticks = runtime::msToTicks(ms);
  }
  return want == SSL_ERROR_WANT_READ ? waitReadable(ticks, err, true) : waitWritable(ticks, err, true);
}

bool StreamConnection::runHandshake(ssl_st *session, bool server, int64_t limitTicks) {
  int64_t ticks = tlsHandshakeTicks().load();
  if (limitTicks >= 0 && limitTicks < ticks)
    ticks = limitTicks;
  int64_t deadline = runtime::msDeadlineAfterTicks(ticks);
  for (;;) {
    ERR_clear_error();
    int rc = server ? SSL_accept(session) : SSL_connect(session);
    if (!server)
      lastTlsResult = rc;
    if (rc == 1)
      return true;
    int sslError = SSL_get_error(session, rc);
    if (!wantsIo(sslError)) {
      // A refused or broken handshake (an alert, a peer that closed).
      if (!server)
        ERR_print_errors_fp(stderr);
      return false;
    }
    int err = 0;
    // A wait that a configuration change ended (err untouched) tries again;
    // the deadline still holds.
    if (!waitForTls(sslError, deadline, &err) && err != 0)
      return false;
  }
}

ssl_st *StreamConnection::tlsAccept(int64_t limitTicks) {
  return startTlsSession(true, limitTicks);
}

ssl_st *StreamConnection::tlsConnect() {
  return startTlsSession(false, -1);
}

ssl_st *StreamConnection::startTlsSession(bool server, int64_t limitTicks) {
  if (fd < 0)
    return nullptr;
  ssl_st *session = newTlsSession(server);
  if (session == nullptr) {
    ERR_print_errors_fp(stderr);
    return nullptr;
  }
  if (SSL_set_fd(session, fd) != 1) {
    ERR_print_errors_fp(stderr);
    discardSession(session);
    return nullptr;
  }
  // Non-blocking from here on: a session's reads and writes wait in poll().
  setNonBlocking();
  if (!runHandshake(session, server, limitTicks)) {
    discardSession(session);
    return nullptr;
  }
  return session;
}

void StreamConnection::peekRecordHeader() {
  if (tlsRecord[0] == kApplicationData)
    return;
  uint8_t header[sizeof tlsRecord];
  // Never blocks: a socket with nothing waiting just has no header yet.
  if (recv(fd, header, sizeof header, MSG_PEEK | MSG_DONTWAIT) == static_cast<ssize_t>(sizeof header))
    memcpy(tlsRecord, header, sizeof header);
}

int StreamConnection::tlsRead(char *buf, int size, int64_t ticks) {
  if (ssl == nullptr || buf == nullptr || size <= 0) {
    error = kErrorBroken;
    return kConnBroken;
  }
  int64_t deadline = runtime::msDeadlineAfterTicks(ticks);
  for (;;) {
    peekRecordHeader();
    ERR_clear_error();
    int n = SSL_read(ssl, buf, size);
    if (n > 0)
      return n;
    int sslError = SSL_get_error(ssl, n);
    if (sslError == SSL_ERROR_ZERO_RETURN)
      return kConnClosed;
    if (!wantsIo(sslError)) {
      error = kErrorBroken;
      return kConnBroken;
    }
    if (ticks == 0)
      return 0;
    int err = 0;
    if (waitForTls(sslError, deadline, &err))
      continue;
    if (err == 0)
      return 0; // a configuration change ended the wait
    if (err == kConnTimeout)
      return kConnTimeout;
    error = kErrorBroken;
    return kConnBroken;
  }
}

int StreamConnection::tlsWrite(const void *buf, int size, int64_t ticks) {
  if (ssl == nullptr)
    return kConnFailed;
  int64_t deadline = runtime::msDeadlineAfterTicks(ticks);
  for (;;) {
    ERR_clear_error();
    int n = SSL_write(ssl, buf, size);
    if (n > 0)
      return n;
    int sslError = SSL_get_error(ssl, n);
    if (!wantsIo(sslError)) {
      error = kErrorBroken;
      return kConnBroken;
    }
    if (ticks == 0)
      return 0;
    int err = 0;
    if (waitForTls(sslError, deadline, &err) || err == 0)
      continue;
    if (err == kConnTimeout)
      return kConnTimeout;
    error = kErrorBroken;
    return kConnBroken;
  }
}

int StreamConnection::readTls(text::ByteBuffer &buffer, int64_t ticks, bool allocate) {
  if (allocate)
    buffer.release();
  else
    buffer.length = 0;
  if (ssl == nullptr) { // accepted for TLS, handshake not done: no clear text
    error = kErrorBroken;
    return kConnBroken;
  }
  if (allocate && !buffer.reserve(kTlsReadPiece))
    return 0;
  if (buffer.data == nullptr || buffer.capacity <= 0)
    return kConnFailed; // a view without room
  int n = tlsRead(reinterpret_cast<char *>(buffer.data), buffer.capacity, ticks);
  if (n > 0) {
    buffer.length = n;
    return n;
  }
  buffer.release();
  return n;
}

int StreamConnection::writeAllTls(const uint8_t *p, int len, int64_t waitTicks, bool once) {
  if (ssl == nullptr) {
    error = kErrorBroken;
    return kConnBroken;
  }
  int sum = 0;
  while (sum < len) {
    int n = tlsWrite(p + sum, len - sum, once ? 0 : waitTicks);
    if (n > 0) {
      bytesSent += static_cast<uint32_t>(n);
      sum += n;
      continue;
    }
    if (n == 0 && once)
      return sum;
    if (n == kConnTimeout)
      return kConnFailed;
    if (n < 0)
      return kConnBroken;
  }
  return sum;
}

int StreamConnection::writeVectorTls(const struct iovec *parts, int count) {
  if (ssl == nullptr) {
    error = kErrorBroken;
    return kConnBroken;
  }
  // As writev on the non-blocking socket: what fits now, without waiting.
  int sum = 0;
  for (int i = 0; i < count; ++i) {
    const uint8_t *p = static_cast<const uint8_t *>(parts[i].iov_base);
    int left = static_cast<int>(parts[i].iov_len);
    while (left > 0) {
      int n = tlsWrite(p, left, 0);
      if (n <= 0)
        return sum > 0 ? sum : n;
      bytesSent += static_cast<uint32_t>(n);
      sum += n;
      p += n;
      left -= n;
    }
  }
  return sum;
}

const char *StreamConnection::tlsVersionName() const {
  if (tlsRecord[0] != kApplicationData)
    return "";
  if (tlsRecord[1] == 2)
    return "SSLv2";
  if (tlsRecord[1] != 3)
    return "";
  switch (tlsRecord[2]) {
  case 0:
    return "SSLv3";
  case 1:
    return "TLSv1.0";
  case 2:
    return "TLSv1.1";
  case 3:
    return "TLSv1.2";
  default:
    return "";
  }
}

int StreamConnection::describeTls(char *buf, int size) const {
  if (buf == nullptr || size <= 0 || ssl == nullptr)
    return 0;
  const SSL_CIPHER *cipher = SSL_get_current_cipher(ssl);
  if (cipher == nullptr)
    return 0;
  int n = snprintf(buf, static_cast<size_t>(size), "%s ", tlsVersionName());
  if (n < 0)
    return 0;
  int used = n < size ? n : size - 1;
  // The description needs 128 bytes of room.
  if (size - used > 128)
    SSL_CIPHER_description(cipher, buf + used, size - used);
  return 1;
}

} // namespace vym::net
