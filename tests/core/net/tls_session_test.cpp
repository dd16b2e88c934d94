// TLS sessions of StreamConnection with both ends in this process, over
// loopback: the pair each side loads, the versions of `sslmethod`, data both
// ways, and the deadlines of handshakes, reads and writes against peers that
// stall, send half a record, stop reading or close.
#include "vevevadezi/vym/core/net/tls_session.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/fake_settings.h"
#include "support/task_test_support.h"
#include "support/temp_root.h"
#include "support/test_certs.h"
#include "support/tls_link.h"
#include "vevevadezi/vym/core/files/cert_files.h"
#include "vevevadezi/vym/core/net/stream_connection.h"
#include "vevevadezi/vym/core/text/byte_buffer.h"

using namespace vym::files;
using namespace vym::net;
using namespace vym::runtime;
using namespace vym::text;

namespace {

class TlsSessionTest : public TlsPairsTest {
protected:
  static void SetUpTestSuite() {
    TlsPairsTest::SetUpTestSuite();
    pair1Pkcs1 = certs->pkcs1Key(pair1);
    weak = certs->selfSigned("weak", "rsa:512", "/CN=weak");
  }

  // One TLS link with its handshake done, or a failed assertion.
  std::unique_ptr<TlsLink> connected() {
    auto link = std::make_unique<TlsLink>();
    EXPECT_TRUE(link->handshake());
    return link;
  }

  inline static std::string pair1Pkcs1;
  inline static TestCerts::Pair weak;
};

std::string text(const ByteBuffer &b) {
  return std::string(reinterpret_cast<const char *>(b.data), static_cast<size_t>(b.length));
}

// What each setting lets a server session offer, at each version it speaks:
// never a suite without authentication or encryption, ECDHE first, and at
// least one suite for every version the method admits.
TEST_F(TlsSessionTest, SuitesOfEverySecurityAndMethodSetting) {
  const char *methods[] = {"any", "tls10", "tls11", "tls12"};
  for (const char *method : methods) {
    for (long security = 0; security <= 5; ++security) {
      SCOPED_TRACE(std::string(method) + ", security " + std::to_string(security));
      settings.set("sslmethod", method);
      settings.set("security", std::to_string(security));
      ssl_st *session = newTlsSession(true);
      ASSERT_NE(session, nullptr);
      STACK_OF(SSL_CIPHER) *suites = SSL_get1_supported_ciphers(session);
      ASSERT_NE(suites, nullptr);
      ASSERT_GT(sk_SSL_CIPHER_num(suites), 0);
      EXPECT_EQ(SSL_CIPHER_get_kx_nid(sk_SSL_CIPHER_value(suites, 0)), NID_kx_ecdhe)
          << SSL_CIPHER_get_name(sk_SSL_CIPHER_value(suites, 0));
      bool rsaKeyExchange = false, aes128Sha = false;
      for (int i = 0; i < sk_SSL_CIPHER_num(suites); ++i) {
        const SSL_CIPHER *suite = sk_SSL_CIPHER_value(suites, i);
        std::string name = SSL_CIPHER_get_name(suite);
        EXPECT_NE(SSL_CIPHER_get_auth_nid(suite), NID_auth_null) << name;
        EXPECT_NE(SSL_CIPHER_get_cipher_nid(suite), NID_undef) << name << ": no encryption";
        EXPECT_NE(SSL_CIPHER_get_auth_nid(suite), NID_auth_psk) << name;
        EXPECT_NE(SSL_CIPHER_get_auth_nid(suite), NID_auth_srp) << name;
        rsaKeyExchange |= SSL_CIPHER_get_kx_nid(suite) == NID_kx_rsa;
        aes128Sha |= name == "AES128-SHA";
      }
      EXPECT_EQ(rsaKeyExchange, security != 3) << "High has forward secrecy only";
      if (security == 2) {
        EXPECT_TRUE(aes128Sha) << "Medium keeps the suite the old list named";
      }
      sk_SSL_CIPHER_free(suites);
      EXPECT_NE(SSL_get_options(session) & SSL_OP_CIPHER_SERVER_PREFERENCE, 0u)
          << "the server's order decides";
      closeTlsSession(session, true);
    }
  }
}

TEST_F(TlsSessionTest, DataBothWaysAndWhatWasNegotiated) {
  auto link = connected();
  ASSERT_NE(link->server, nullptr);
  EXPECT_STREQ(link->server->tlsVersionName(), "") << "no application data seen yet";
  char small[100];
  EXPECT_EQ(link->server->describeTls(small, sizeof small), 1);
  EXPECT_STREQ(small, " ");

  ASSERT_EQ(link->client->writeAll("hello", 5, 100, false), 5);
  ByteBuffer buffer;
  ASSERT_EQ(link->server->read(buffer, 100, true), 5);
  EXPECT_EQ(text(buffer), "hello");
  EXPECT_STREQ(link->server->tlsVersionName(), "TLSv1.2") << "any stops at TLS 1.2";
  EXPECT_EQ(link->server->describeTls(small, sizeof small), 1);
  EXPECT_STREQ(small, "TLSv1.2 ") << "no room for the cipher's description";
  char big[300];
  EXPECT_EQ(link->server->describeTls(big, sizeof big), 1);
  EXPECT_EQ(std::string(big).rfind("TLSv1.2 ECDHE-RSA-", 0), 0u) << big;
  EXPECT_NE(strstr(big, "Kx=ECDH"), nullptr) << big;

  // A vector of parts goes out whole, in order.
  struct iovec parts[3] = {
      {const_cast<char *>("one "), 4}, {const_cast<char *>("two "), 4}, {const_cast<char *>("three"), 5}};
  ASSERT_EQ(link->client->writeVector(parts, 3), 13);
  std::string got13;
  while (got13.size() < 13) {
    ASSERT_GT(link->server->read(buffer, 100, true), 0);
    got13 += text(buffer);
  }
  EXPECT_EQ(got13, "one two three");

  // A megabyte, in pieces of every size.
  std::vector<char> data(1 << 20);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>(i * 7 + i / 251);
  int len = static_cast<int>(data.size());
  std::future<int> sent =
      std::async(std::launch::async, [&] { return link->server->writeAll(data.data(), len, 500, false); });
  std::vector<char> got;
  while (static_cast<int>(got.size()) < len) {
    char piece[3000];
    int n = link->client->readInto(piece, static_cast<int>(sizeof piece), 500);
    ASSERT_GT(n, 0);
    got.insert(got.end(), piece, piece + n);
  }
  EXPECT_EQ(sent.get(), len);
  EXPECT_TRUE(got == data);
  EXPECT_EQ(link->server->bytesSent, static_cast<uint32_t>(len));
}

TEST_F(TlsSessionTest, VersionsOfTheMethodSetting) {
  // 1024-bit keys at every method; TLS 1.0 and 1.1 need security level 0.
  const std::pair<const char *, const char *> cases[] = {
      {"any", "TLSv1.2"}, {"tls10", "TLSv1.0"}, {"tls11", "TLSv1.1"}, {"tls12", "TLSv1.2"}, {"", "TLSv1.2"}};
  for (const auto &[method, version] : cases) {
    SCOPED_TRACE(method);
    settings.set("sslmethod", method);
    auto link = connected();
    ASSERT_NE(link->server, nullptr);
    ASSERT_EQ(link->client->writeAll("v", 1, 100, false), 1);
    char c;
    ASSERT_EQ(link->server->readInto(&c, 1, 100), 1);
    EXPECT_STREQ(link->server->tlsVersionName(), version);
    EXPECT_EQ(peerCommonName(link->client->ssl), "pair1") << "the 1024-bit imported pair is served";
  }
}

TEST_F(TlsSessionTest, EverySecuritySettingNegotiates) {
  // The faster AES-128-GCM where the level admits both key sizes, the
  // longer key where the setting asks for strength.
  const std::pair<const char *, const char *> cases[] = {{"1", "ECDHE-RSA-AES128-GCM"},
                                                         {"2", "ECDHE-RSA-AES128-GCM"},
                                                         {"3", "ECDHE-RSA-AES256-GCM"},
                                                         {"4", "ECDHE-RSA-AES128-GCM"},
                                                         {"0", "ECDHE-RSA-AES128-GCM"}};
  for (const auto &[security, suite] : cases) {
    SCOPED_TRACE(std::string("security ") + security);
    settings.set("security", security);
    auto link = connected();
    ASSERT_NE(link->server, nullptr);
    EXPECT_EQ(std::string(SSL_get_cipher_name(link->server->ssl)).rfind(suite, 0), 0u)
        << SSL_get_cipher_name(link->server->ssl);
  }
}

TEST_F(TlsSessionTest, TheImportedPairFirstElseTheSelfSignedOne) {
  struct Case {
    const char *what;
    std::vector<const char *> removed;
    bool works;
    const char *serverName;
  };
  const Case cases[] = {
      {"both pairs", {}, true, "pair1"},
      {"no imported certificate", {"/flash/cert_fsrv.pem"}, true, "pair0"},
      {"no imported key", {"/flash/cert_fpkey.pem"}, true, "pair0"},
      {"only the imported pair", {"/flash/cert_pkey.pem", "/flash/cert_srv.pem"}, true, "pair1"},
      {"neither", {"/flash/cert_fpkey.pem", "/flash/cert_srv.pem"}, false, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    installPair(root, 0, pair0);
    installPair(root, 1, pair1);
    for (const char *path : c.removed)
      unlink(root.host(path).c_str());
    TlsLink link;
    EXPECT_EQ(link.handshake(), c.works);
    EXPECT_EQ(peerCommonName(link.client->ssl), c.serverName);
    // A client offers the pair the server would use, and goes without one.
    ssl_st *clientSession = newTlsSession(false);
    ASSERT_NE(clientSession, nullptr) << "a client needs no pair of its own";
    EXPECT_EQ(SSL_get_certificate(clientSession) != nullptr, c.works);
    closeTlsSession(clientSession, true);
  }
}

// A box without certificates (nothing generated or imported yet) still
// speaks TLS to its mail servers: a handshake against a server of the
// library's own, and data through it.
TEST_F(TlsSessionTest, AClientWithoutAPairOfItsOwnCompletesItsHandshake) {
  for (int file : {CertPkey, CertSrv, CertFpkey, CertFsrv})
    unlink(root.host(certFilePath(file)).c_str());
  LoopbackListener listener;
  std::promise<std::string> received;
  std::thread server([&] {
    auto accepted = listener.accept(false);
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    std::string got = "<no handshake>";
    if (accepted != nullptr && ctx != nullptr &&
        SSL_CTX_use_certificate_file(ctx, pair0.cert.c_str(), SSL_FILETYPE_PEM) == 1 &&
        SSL_CTX_use_PrivateKey_file(ctx, pair0.key.c_str(), SSL_FILETYPE_PEM) == 1) {
      fcntl(accepted->fd, F_SETFL, fcntl(accepted->fd, F_GETFL) & ~O_NONBLOCK);
      SSL *ssl = SSL_new(ctx);
      SSL_set_fd(ssl, accepted->fd);
      char buf[16] = {};
      if (SSL_accept(ssl) == 1) {
        int n = SSL_read(ssl, buf, 5);
        got = std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
      }
      SSL_free(ssl);
    }
    SSL_CTX_free(ctx);
    received.set_value(got);
  });
  auto client = loopbackClient(listener.port());
  ::testing::internal::CaptureStderr();
  bool established = client->establish(500, true) == 1;
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(established) << said;
  if (established) {
    EXPECT_EQ(peerCommonName(client->ssl), "pair0");
    EXPECT_EQ(client->writeAll("hello", 5, 100, false), 5);
  }
  // Closing the client ends a server that still waits in its handshake.
  client.reset();
  server.join();
  std::string got = received.get_future().get();
  if (established) {
    EXPECT_EQ(got, "hello");
  }
  ERR_clear_error();
}

TEST_F(TlsSessionTest, KeysInBothPemFormsAndPairChecks) {
  installPair(root, 1, pair1, pair1Pkcs1);
  ASSERT_NE(readWholeFile(pair1Pkcs1).find("BEGIN RSA PRIVATE KEY"), std::string::npos);
  EXPECT_EQ(checkCertificatePair(1), 1) << "PKCS#1";
  EXPECT_EQ(checkCertificatePair(0), 1) << "PKCS#8";
  TlsLink link;
  EXPECT_TRUE(link.handshake());
  EXPECT_EQ(peerCommonName(link.client->ssl), "pair1");

  // A key that belongs to another certificate, a missing pair, no such pair.
  root.write("/flash/cert_rpriv.pem", readWholeFile(pair0.key));
  root.write("/flash/cert_rcert.pem", readWholeFile(pair1.cert));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(checkCertificatePair(2), 0);
  ::testing::internal::GetCapturedStderr();
  unlink(root.host("/flash/cert_rcert.pem").c_str());
  EXPECT_EQ(checkCertificatePair(2), 0);
  EXPECT_EQ(checkCertificatePair(3), 0);
  EXPECT_EQ(loadCertificatePair(nullptr, 0), 0);
  EXPECT_EQ(ERR_peek_error(), 0u) << "nothing left on the error queue";
}

// An imported pair that must not be served: the sessions go on with the
// self-signed pair at every method, the reason is said once for those files,
// and the pair check refuses it. Without the self-signed pair nothing is
// served.
TEST_F(TlsSessionTest, PairsThatMustNotBeServedGiveWayToTheSelfSignedOne) {
  struct Case {
    const char *what;
    TestCerts::Pair files;
    const char *reason;
  };
  const Case cases[] = {
      {"a key of another certificate", {pair0.key, pair1.cert}, "key does not belong to its certificate"},
      {"a 512-bit key", weak, "key is below the floor"},
      {"a key that does not decode", {pair0.cert, pair1.cert}, "does not decode"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    installPair(root, 0, pair0);
    installPair(root, 1, c.files);
    for (const char *method : {"any", "tls10", "tls11", "tls12"}) {
      SCOPED_TRACE(method);
      settings.set("sslmethod", method);
      ::testing::internal::CaptureStderr();
      TlsLink link;
      bool served = link.handshake();
      std::string said = ::testing::internal::GetCapturedStderr();
      EXPECT_TRUE(served) << said;
      EXPECT_EQ(peerCommonName(link.client->ssl), "pair0");
      if (std::string(method) == "any") {
        EXPECT_NE(said.find("TLS: pair 1 (/flash/cert_fpkey.pem, /flash/cert_fsrv.pem"), std::string::npos)
            << said;
        EXPECT_NE(said.find(std::string("not used: ") + c.reason), std::string::npos) << said;
      } else {
        EXPECT_EQ(said.find("TLS: pair 1"), std::string::npos) << "said once for the same files: " << said;
      }
    }
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(checkCertificatePair(1), 0);
    EXPECT_EQ(checkCertificatePair(0), 1);
    ::testing::internal::GetCapturedStderr();
    unlink(root.host("/flash/cert_srv.pem").c_str());
    ::testing::internal::CaptureStderr();
    TlsLink without;
    EXPECT_FALSE(without.handshake()) << "the pair is never served, also without another";
    ::testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(ERR_peek_error(), 0u) << "nothing left on the error queue";
}

TEST_F(TlsSessionTest, ANewPairServesTheNextSession) {
  TlsLink first;
  ASSERT_TRUE(first.handshake());
  EXPECT_EQ(peerCommonName(first.client->ssl), "pair1");
  // Another key and certificate in the files of pair 1.
  installPair(root, 1, pair0);
  TlsLink second;
  ASSERT_TRUE(second.handshake());
  EXPECT_EQ(peerCommonName(second.client->ssl), "pair0");
  // A certificate replaced without its key: the pair no longer matches.
  root.write("/flash/cert_fsrv.pem", readWholeFile(pair1.cert));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(checkCertificatePair(1), 0);
  ::testing::internal::GetCapturedStderr();
}

TEST_F(TlsSessionTest, PairsLoadUnderTheCertificateStoreLock) {
  std::promise<void> locked, release;
  std::thread holder([&] {
    lockCertStore();
    locked.set_value();
    release.get_future().wait();
    unlockCertStore();
  });
  locked.get_future().wait();
  std::future<ssl_st *> made = std::async(std::launch::async, [] { return newTlsSession(true); });
  EXPECT_EQ(made.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "a writer holds the files";
  release.set_value();
  ssl_st *session = made.get();
  EXPECT_NE(session, nullptr);
  closeTlsSession(session, true);
  holder.join();
}

TEST_F(TlsSessionTest, TheListenerLeavesTheHandshakeToTheConnectionsTask) {
  LoopbackListener listener;
  auto client = loopbackClient(listener.port());
  ASSERT_EQ(client->connect(100), 1);
  int64_t start = steadyMs();
  auto server = listener.accept(true);
  ASSERT_NE(server, nullptr);
  EXPECT_LT(steadyMs() - start, 1000) << "accept does not wait for the client's hello";
  EXPECT_TRUE(server->tlsPending);
  EXPECT_EQ(server->ssl, nullptr);
  ByteBuffer buffer;
  EXPECT_EQ(server->read(buffer, 0, true), kConnBroken) << "no clear text on a TLS stream";
  EXPECT_EQ(server->writeAll("x", 1, 10, false), kConnBroken);

  auto plain = listener.accept(false);
  EXPECT_EQ(plain, nullptr) << "nobody else connected";
  auto second = loopbackClient(listener.port());
  ASSERT_EQ(second->connect(100), 1);
  plain = listener.accept(false);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->completeTlsAccept(), 0) << "accepted without tls";
}

// The server handshake runs in the connection's task and serves its
// messages while it waits for the client.
TEST_F(TlsSessionTest, TheHandshakeServesItsTasksMessages) {
  LoopbackListener listener;
  auto client = loopbackClient(listener.port());
  ASSERT_EQ(client->connect(100), 1);
  std::unique_ptr<StreamConnection> accepted = listener.accept(true);
  ASSERT_NE(accepted, nullptr);
  auto probe = std::make_shared<TaskProbe>();
  StreamConnection *stream = accepted.get();
  auto *task = new LambdaTask("TlsConn", probe, [stream](LambdaTask &self) {
    stream->owner = &self;
    self.probe->setResult(stream->completeTlsAccept());
  });
  int id = task->start(Task::kDefaultStack);
  ASSERT_GT(id, 0);
  TaskMessage m = {0, 0x100, 0, 0};
  ASSERT_EQ(TaskRegistry::postById(id, &m), 0);
  EXPECT_TRUE(probe->waitFor([&] { return !probe->handled.empty(); })) << "handled during the handshake";
  EXPECT_EQ(probe->result, -1) << "still waiting for the client";
  ssl_st *session = client->tlsConnect();
  EXPECT_NE(session, nullptr);
  EXPECT_TRUE(probe->waitFor([&] { return probe->result != -1; }));
  EXPECT_EQ(probe->result, 1);
  EXPECT_TRUE(probe->waitFinished());
  closeTlsSession(session, true);
  client->fd = -1;
}

// A handshake that fails is no session: a server that answers in clear text.
TEST_F(TlsSessionTest, AFailedClientHandshakeIsNoSession) {
  LoopbackListener listener;
  std::thread peer([&] {
    auto s = listener.accept(false);
    if (s == nullptr)
      return;
    char hello[512];
    s->readInto(hello, sizeof hello, 200);
    s->writeAll("HTTP/1.0 400 Bad Request\r\n\r\n", 28, 100, false);
  });
  auto client = loopbackClient(listener.port());
  int64_t start = steadyMs();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(client->establish(100, true), 0);
  ::testing::internal::GetCapturedStderr();
  EXPECT_LT(steadyMs() - start, 5000);
  EXPECT_EQ(client->ssl, nullptr);
  EXPECT_LT(client->lastTlsResult, 1);
  peer.join();
}

TEST_F(TlsSessionTest, HalfARecordEndsAtTheReadersTimeOut) {
  auto link = connected();
  ASSERT_NE(link->server, nullptr);
  // A record header that announces 100 bytes, and ten of them.
  const unsigned char half[] = {23, 3, 3, 0, 100, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_EQ(::send(link->client->fd, half, sizeof half, 0), static_cast<ssize_t>(sizeof half));
  ByteBuffer buffer;
  int64_t start = steadyMs();
  int64_t cpu = processCpuMs();
  EXPECT_EQ(link->server->read(buffer, 50, true), kConnTimeout);
  EXPECT_GE(steadyMs() - start, 490);
  EXPECT_LT(steadyMs() - start, 3000);
  EXPECT_LT(processCpuMs() - cpu, 200);
  EXPECT_EQ(link->server->error, Connection::kErrorTimeout);
  EXPECT_EQ(buffer.base, nullptr);
  char c;
  EXPECT_EQ(link->server->readInto(&c, 1, 0), 0) << "a zero-tick read does not wait";
}

TEST_F(TlsSessionTest, APeerThatStopsReadingEndsAtTheWritersTimeOut) {
  auto link = connected();
  ASSERT_NE(link->server, nullptr);
  int size = 4096;
  setsockopt(link->server->fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  setsockopt(link->client->fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  std::vector<char> data(4 << 20, 'x');
  int64_t start = steadyMs();
  int64_t cpu = processCpuMs();
  EXPECT_EQ(link->server->writeAll(data.data(), static_cast<int>(data.size()), 30, false), kConnFailed);
  EXPECT_GE(steadyMs() - start, 290);
  EXPECT_LT(steadyMs() - start, 3000);
  EXPECT_LT(processCpuMs() - cpu, 300);
  EXPECT_EQ(link->server->tlsWrite(data.data(), 65536, 20), kConnTimeout);
}

TEST_F(TlsSessionTest, ThePeerClosing) {
  struct Case {
    const char *what;
    bool closeNotify;
    int result;
  };
  const Case cases[] = {{"with a close-notify", true, kConnClosed}, {"without", false, kConnBroken}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto link = connected();
    ASSERT_NE(link->server, nullptr);
    ByteBuffer buffer;
    std::thread closer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      closeTlsSession(link->client->ssl, !c.closeNotify);
      link->client->ssl = nullptr;
      link->client->fd = -1;
    });
    int64_t start = steadyMs();
    int64_t cpu = processCpuMs();
    EXPECT_EQ(link->server->read(buffer, 500, true), c.result);
    EXPECT_LT(steadyMs() - start, 2000);
    EXPECT_LT(processCpuMs() - cpu, 200);
    closer.join();
  }
}

// A stream closed before it is destroyed leaves the descriptor number, which
// may have a new owner by then, alone.
TEST_F(TlsSessionTest, DestroyingAClosedStreamClosesNothingElse) {
  auto link = connected();
  ASSERT_NE(link->server, nullptr);
  int number = link->server->fd;
  link->server->close();
  int reused = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (reused != number) {
    ASSERT_EQ(dup2(reused, number), number);
    close(reused);
    reused = number;
  }
  link->server.reset();
  EXPECT_NE(fcntl(reused, F_GETFD), -1);
  close(reused);
}

TEST_F(TlsSessionTest, LibrarySetUpOnceAndNoEngineErrorsLeft) {
  root.write("/flash/cert_pkey.pem", "key", 0644);
  ::testing::internal::CaptureStderr();
  initTlsLibrary();
  ssl_st *session = newTlsSession(false);
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ERR_peek_error(), 0u) << "the engine probe left nothing on the queue";
  closeTlsSession(session, true);
  struct stat st;
  ASSERT_EQ(stat(root.host("/flash/cert_pkey.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  chmod(root.host("/flash/cert_pkey.pem").c_str(), 0644);
  initTlsLibrary();
  ASSERT_EQ(stat(root.host("/flash/cert_pkey.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "the second call does nothing";
}

} // namespace
