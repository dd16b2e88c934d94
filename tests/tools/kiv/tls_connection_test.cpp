// The client's TLS: the protocol version and cipher it is told to use are
// the ones the handshake settles on, and a session over TLS reads while it
// writes as it does over plain TCP.
#include <arpa/inet.h>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "kiv/codec.h"
#include "kiv/connection.h"
#include "kiv/session.h"
#include "support/test_certs.h"

using namespace kiv;

namespace {

// SSL_read can return fewer bytes than asked for, so the loop calls it until n bytes have arrived.
// It returns false on an error or a closed session, leaving p partly filled.
bool sslReadFull(SSL *ssl, uint8_t *p, size_t n) {
  while (n > 0) {
    int r = SSL_read(ssl, p, static_cast<int>(n));
    if (r <= 0)
      return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// A TLS peer on 127.0.0.1 that accepts one connection, takes every TLS
// version (security level 0, as the oldest need) and runs a function on the
// session.
class TlsPeer {
public:
  TlsPeer(const TestCerts::Pair &pair, std::function<void(SSL *)> script) {
    context = SSL_CTX_new(TLS_server_method());
    // Security level 0, a minimum of TLS 1.0 and the cipher list "ALL:@SECLEVEL=0" let the peer
    // accept any version and cipher the client insists on, including TLS 1.0 and 1.1 with SHA-1
    // suites.
    SSL_CTX_set_security_level(context, 0);
    SSL_CTX_set_min_proto_version(context, TLS1_VERSION);
    SSL_CTX_set_cipher_list(context, "ALL:@SECLEVEL=0");
    EXPECT_EQ(SSL_CTX_use_certificate_file(context, pair.cert.c_str(), SSL_FILETYPE_PEM), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey_file(context, pair.key.c_str(), SSL_FILETYPE_PEM), 1);
    // The address is zeroed, so the port is 0 and bind picks a free one; getsockname then reads
    // back the number the client must use.
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    EXPECT_EQ(listen(listener, 1), 0);
    getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
    // The thread uses the listener and the context. The destructor joins it before closing and
    // freeing either of them.
    thread = std::thread([this, script] {
      // accept blocks until a client connects. Every test that builds a TlsPeer must therefore
      // connect, or the destructor's join waits forever.
      int fd = accept(listener, nullptr, nullptr);
      if (fd < 0)
        return;
      SSL *ssl = SSL_new(context);
      SSL_set_fd(ssl, fd);
      // The script runs only after a successful handshake. Shutdown, free and close follow in
      // either case.
      if (SSL_accept(ssl) == 1)
        script(ssl);
      SSL_shutdown(ssl);
      SSL_free(ssl);
      close(fd);
    });
  }
  ~TlsPeer() {
    thread.join();
    close(listener);
    SSL_CTX_free(context);
  }
  uint16_t portNumber() const { return port; }

private:
  SSL_CTX *context = nullptr;
  int listener = -1;
  uint16_t port = 0;
  std::thread thread;
};

class TlsConnection : public ::testing::Test {
protected:
  // One certificate pair, an RSA 2048 key with CN kiv-peer, is made once for the suite and shared
  // by every test in it.
  static void SetUpTestSuite() {
    certs = new TestCerts();
    pair = certs->selfSigned("peer", "rsa:2048", "/CN=kiv-peer");
  }
  static void TearDownTestSuite() {
    delete certs;
    certs = nullptr;
  }
  static TestCerts *certs;
  static TestCerts::Pair pair;
};

TestCerts *TlsConnection::certs = nullptr;
TestCerts::Pair TlsConnection::pair;

struct VersionCase {
  const char *name;
  const char *version;
  const char *ciphers;
  int securityLevel;
  const char *expected; // the start of the description
};

class TlsVersion : public TlsConnection, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(TlsVersion, TheHandshakeSettlesOnWhatWasAskedFor) {
  const VersionCase &c = GetParam();
  // The peer only holds the session open: its one-byte read returns when the client closes.
  TlsPeer peer(pair, [](SSL *ssl) {
    uint8_t b;
    SSL_read(ssl, &b, 1); // until the client goes
  });
  ConnectOptions o;
  o.port = peer.portNumber();
  o.tls = true;
  o.tlsVersion = c.version;
  o.ciphers = c.ciphers;
  // The two oldest versions use level 0, since their ciphers are refused at OpenSSL's higher
  // default levels.
  o.securityLevel = c.securityLevel;
  std::string error;
  std::unique_ptr<Connection> link = Connection::open(o, &error);
  ASSERT_TRUE(link) << error;
  // Only a prefix has to match. "TLSv1.3 " therefore accepts whatever cipher is settled on, and
  // the space after "TLSv1" keeps "TLSv1.2 ..." from matching, because its sixth character is '.'.
  EXPECT_EQ(link->tlsDescription().compare(0, strlen(c.expected), c.expected), 0) << link->tlsDescription();
  // Closing ends the peer's SSL_read, so its thread finishes and the peer's destructor can join
  // it.
  link->close();
}

INSTANTIATE_TEST_SUITE_P(
    Kiv, TlsVersion,
    ::testing::Values(VersionCase{"Tls13", "tls1.3", "", -1, "TLSv1.3 "},
                      VersionCase{"Tls12WithAChosenCipher", "tls1.2", "AES128-SHA", -1, "TLSv1.2 AES128-SHA"},
                      VersionCase{"Tls11AtLevelZero", "tls1.1", "ALL:@SECLEVEL=0", 0, "TLSv1.1 "},
                      VersionCase{"Tls10AtLevelZero", "tls1", "AES256-SHA:@SECLEVEL=0", 0,
                                  "TLSv1 AES256-SHA"}),
    [](const ::testing::TestParamInfo<VersionCase> &info) { return std::string(info.param.name); });

TEST_F(TlsConnection, AnUnknownVersionIsRefusedBeforeConnecting) {
  ConnectOptions o;
  o.port = 9; // nothing listens there: a connect would fail otherwise
  o.tls = true;
  o.tlsVersion = "ssl3";
  std::string error;
  EXPECT_FALSE(Connection::open(o, &error));
  // The version string is checked before any socket is opened, so the error names the version
  // rather than a failed connect.
  EXPECT_EQ(error, "TLS version ssl3 not known");
}

// As over TCP: the peer answers each 64 KiB request with 64 KiB before it
// reads the next one, while the client writes 8 MiB before reading.
TEST_F(TlsConnection, WritingWhileThePeerWritesBackDoesNotDeadlock) {
  constexpr int kRequests = 128;
  constexpr size_t kBody = 65536;
  TlsPeer peer(pair, [](SSL *ssl) {
    Bytes body(kBody);
    for (int i = 0; i < kRequests; ++i) {
      uint8_t h[16];
      if (!sslReadFull(ssl, h, sizeof h) || !sslReadFull(ssl, body.data(), body.size()))
        return;
      // The reply header fields are word0, code, tag, length, status and error. The length is
      // kBody because the request body is echoed back as the payload.
      Bytes out = encodeReplyHeader({0, kCodeUrbFinal, be32(h + 8), static_cast<uint32_t>(kBody), 0, 0});
      out.insert(out.end(), body.begin(), body.end());
      // Without partial writes enabled, SSL_write returns only after writing the whole buffer. Any
      // other count means the session failed, and the peer stops.
      if (SSL_write(ssl, out.data(), static_cast<int>(out.size())) != static_cast<int>(out.size()))
        return;
    }
  });
  ConnectOptions o;
  o.port = peer.portNumber();
  o.tls = true;
  std::string error;
  std::unique_ptr<Connection> link = Connection::open(o, &error);
  ASSERT_TRUE(link) << error;
  Session s(std::move(link), 10000);
  Bytes all;
  for (int i = 0; i < kRequests; ++i) {
    // Every byte of request i's body is i, so an echoed payload shows which request it answers and
    // whether replies were mixed up.
    Bytes one = encodeRequest(kSubmitUrb, static_cast<uint32_t>(i), Bytes(kBody, static_cast<uint8_t>(i)));
    all.insert(all.end(), one.begin(), one.end());
  }
  ASSERT_TRUE(s.send(all)) << s.fault();
  for (int i = 0; i < kRequests; ++i) {
    std::optional<Incoming> r = s.waitTag(static_cast<uint32_t>(i), 10000);
    ASSERT_TRUE(r.has_value()) << i << " " << s.fault();
    ASSERT_EQ(r->payload, Bytes(kBody, static_cast<uint8_t>(i))) << i;
  }
}

} // namespace
