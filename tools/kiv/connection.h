// A client connection to the KIV server: TCP over IPv4 or IPv6, optionally
// from a chosen source address or interface (the server has listeners bound
// to VLAN interfaces), optionally TLS with a chosen protocol version and
// cipher list. Every read and write is bounded by a time-out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct ssl_ctx_st;
struct ssl_st;

namespace kiv {

struct ConnectOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 9200;
  std::string source;    // local address to bind before connecting; "" any
  std::string interface; // SO_BINDTODEVICE; "" none
  bool tls = false;
  // "", "tls1", "tls1.1", "tls1.2" or "tls1.3": the only version offered.
  std::string tlsVersion;
  std::string ciphers;      // OpenSSL cipher list (TLS 1.2 and below); "" default
  std::string ciphersuites; // TLS 1.3 suites; "" default
  int securityLevel = -1;   // -1: OpenSSL's setting; old versions need 0
  int timeoutMs = 5000;     // connect and handshake
  bool noDelay = true;
};

class Connection {
public:
  virtual ~Connection();
  // Opens a connection; null with the reason in *error.
  static std::unique_ptr<Connection> open(const ConnectOptions &options, std::string *error);

  // Writes all bytes within timeoutMs. While the socket is full, arriving
  // data is read into the sink (when given) so that a peer that writes while
  // we write never deadlocks us. False on failure, time-out or peer close.
  using Sink = void (*)(void *context, const uint8_t *data, size_t n);
  bool writeAll(const uint8_t *data, size_t n, int timeoutMs, Sink sink = nullptr, void *context = nullptr);
  // Reads what is there, waiting at most timeoutMs: the byte count, 0 when the
  // peer closed, kTimedOut, or kFailed.
  static constexpr long kTimedOut = -2;
  static constexpr long kFailed = -1;
  long readSome(uint8_t *buffer, size_t size, int timeoutMs);

  // Half-closes (TCP FIN after a TLS close_notify) or closes at once.
  void shutdownWrite();
  void close();
  int fd() const { return socketFd; }
  bool isTls() const { return ssl != nullptr; }
  // "TLSv1.2 ECDHE-RSA-AES256-GCM-SHA384"; "" without TLS.
  std::string tlsDescription() const;
  const std::string &lastError() const { return error; }

private:
  Connection() = default;
  bool connectTcp(const ConnectOptions &o);
  bool startTls(const ConnectOptions &o);
  long tryRead(uint8_t *buffer, size_t size, short *wait);
  long tryWrite(const uint8_t *data, size_t n, short *wait);
  bool handshake(int timeoutMs);

  int socketFd = -1;
  ::ssl_ctx_st *context = nullptr;
  ::ssl_st *ssl = nullptr;
  std::string error;
};

// Milliseconds on the monotonic clock.
int64_t monotonicMs();

} // namespace kiv
