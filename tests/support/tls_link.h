// TLS on the loopback interface for tests: the device's key and certificate
// pairs installed below a test root, and a listener with a client stream
// whose server side is accepted for TLS.
#pragma once

#include <arpa/inet.h>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "support/fake_settings.h"
#include "support/temp_root.h"
#include "support/test_certs.h"
#include "vevevadezi/vym/core/files/cert_files.h"
#include "vevevadezi/vym/core/net/stream_connection.h"

// Installs a pair as the device's pair n (0 self-signed, 1 imported, 2 request).
inline void installPair(const TempRoot &root, int n, const TestCerts::Pair &pair,
                        const std::string &keyFile = std::string()) {
  using namespace vym::files;
  static const int keys[] = {CertPkey, CertFpkey, CertRpriv};
  static const int certsOf[] = {CertSrv, CertFsrv, CertRcert};
  root.write(certFilePath(keys[n]), readWholeFile(keyFile.empty() ? pair.key : keyFile), 0600);
  root.write(certFilePath(certsOf[n]), readWholeFile(pair.cert), 0644);
}

// The device's two pairs (a 2048-bit self-signed one, a 1024-bit imported
// one), made once per test suite and installed below a fresh root for every
// test, with `sslmethod` "any" and `security` 4. A suite that needs more
// certificates makes them in its own SetUpTestSuite after this one's.
class TlsPairsTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // The daemon handles SIGPIPE; a test process would die of a write to a
    // peer that has closed (a handshake the server gave up).
    signal(SIGPIPE, SIG_IGN);
    certs = new TestCerts();
    pair0 = certs->selfSigned("pair0", "rsa:2048", "/CN=pair0/O=Box");
    pair1 = certs->selfSigned("pair1", "rsa:1024", "/CN=pair1/O=Imported");
  }
  static void TearDownTestSuite() {
    delete certs;
    certs = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(certs->ok()) << certs->failures();
    installPair(root, 0, pair0);
    installPair(root, 1, pair1);
  }

  inline static TestCerts *certs = nullptr;
  inline static TestCerts::Pair pair0, pair1;
  TempRoot root;
  FakeSettings settings{{"sslmethod", "any"}, {"security", "4"}};
};

// The common name of the certificate the session's peer presented; "" none.
inline std::string peerCommonName(ssl_st *session) {
  X509 *cert = session != nullptr ? SSL_get1_peer_certificate(session) : nullptr;
  if (cert == nullptr)
    return "";
  char cn[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
  X509_free(cert);
  return cn;
}

// CPU time of the whole process in milliseconds: a wait that spins shows here.
inline int64_t processCpuMs() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

// A listener on 127.0.0.1 with an ephemeral port.
struct LoopbackListener {
  vym::net::StreamConnection listener{nullptr, nullptr, -1};

  LoopbackListener() {
    listener.open(AF_INET, SOCK_STREAM, 0);
    listener.bindLocal(0, true, -1);
    listener.setNonBlocking();
    listener.listen(16);
  }
  int port() const { return listener.local.port(); }
  // The next client, accepted for TLS (handshake pending); null when none
  // came within ticks.
  std::unique_ptr<vym::net::StreamConnection> accept(bool tls, int64_t ticks = 500) {
    int err = 0;
    if (!listener.waitReadable(ticks, &err, true))
      return nullptr;
    return std::unique_ptr<vym::net::StreamConnection>(listener.accept(tls));
  }
};

// A client stream to the listener's port, connected but without a session.
inline std::unique_ptr<vym::net::StreamConnection> loopbackClient(int port) {
  auto client = std::make_unique<vym::net::StreamConnection>(nullptr, nullptr, -1);
  client->open(AF_INET, SOCK_STREAM, 0);
  client->peer = vym::net::SockAddress::fromOctets(127, 0, 0, 1);
  client->peer.setPort(static_cast<uint16_t>(port));
  return client;
}

// Both ends of one TLS connection over loopback: the server side accepted
// with tls and its handshake run on a thread of its own (as a connection
// task would), the client side through establish.
struct TlsLink {
  LoopbackListener listener;
  std::unique_ptr<vym::net::StreamConnection> server;
  std::unique_ptr<vym::net::StreamConnection> client;
  int serverResult = -1;
  int clientResult = -1;

  bool handshake() {
    client = loopbackClient(listener.port());
    std::future<int> serverSide = std::async(std::launch::async, [this] {
      server = listener.accept(true);
      int result = server != nullptr ? server->completeTlsAccept() : 0;
      // A server that could not start its session closes, as a connection
      // task would, so that the client's handshake ends too.
      if (result != 1 && server != nullptr)
        server->close();
      return result;
    });
    clientResult = client->establish(500, true);
    // A client that gave up closes, so that the server's handshake ends too.
    if (clientResult != 1)
      client->close();
    serverResult = serverSide.get();
    return clientResult == 1 && serverResult == 1;
  }
};

// A client on 127.0.0.1:port that sends its ClientHello, waits for the
// server's first answer (so the server is in its handshake) and then says
// nothing more: a handshake stopped half-way. It connects from the loopback
// address source when one is given. The socket (reads give up after 5 s), or
// -1 when the server did not answer.
inline int stalledHandshake(int port, const char *source = nullptr) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct timeval limit = {5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (source != nullptr) {
    struct sockaddr_in from = {};
    from.sin_family = AF_INET;
    if (inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0) {
      close(fd);
      return -1;
    }
  }
  struct sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  SSL *ssl = SSL_new(ctx);
  SSL_set_bio(ssl, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
  SSL_connect(ssl); // wants to read: the ClientHello waits in the write side
  char *hello = nullptr;
  long length = BIO_get_mem_data(SSL_get_wbio(ssl), &hello);
  char answer;
  bool stalled = connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0 && length > 0 &&
                 send(fd, hello, static_cast<size_t>(length), MSG_NOSIGNAL) == length &&
                 recv(fd, &answer, 1, MSG_PEEK) == 1;
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ERR_clear_error();
  if (!stalled) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads what the server sent until it closed the socket: true, or false when
// a read gave up first (the socket's own read time-out).
inline bool drainedToClose(int fd) {
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) {
  }
  return n == 0;
}
