// TLS clients: the handshake runs in the client task, the connection's TLS
// description becomes the `KivSSL` text, and a TLS-only port admits them.
#include <future>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>

#include "support/test_certs.h"
#include "support/tls_link.h"
#include "support/usb_server_fixture.h"
#include "vevevadezi/vym/core/files/cert_files.h"
#include "vevevadezi/vym/core/net/sock_address.h"
#include "vevevadezi/vym/core/net/tls_session.h"
#include "vevevadezi/vym/usbsrv/server/kiv_ssl_text.h"
#include "vevevadezi/vym/usbsrv/server/pending_clients.h"
#include "vevevadezi/vym/usbsrv/usb_server.h"

using namespace vym::sim;
using namespace vym::usbsrv;

namespace {

// The TLS records of KIV requests {0, 27, tag, 0}, one record each, as the
// client's session makes them, without sending them: the test decides how
// they reach the server. Empty when the session could not make them.
std::string recordsOfRequests(vym::net::StreamConnection &c, uint32_t firstTag, uint32_t lastTag) {
  BIO *socketBio = SSL_get_wbio(c.ssl);
  if (BIO_up_ref(socketBio) != 1)
    return "";
  SSL_set0_wbio(c.ssl, BIO_new(BIO_s_mem()));
  bool written = true;
  for (uint32_t tag = firstTag; tag <= lastTag && written; ++tag) {
    std::vector<uint8_t> request;
    for (uint32_t w : {0u, 27u, tag, 0u})
      KivTestClient::put32(request, w);
    written = SSL_write(c.ssl, request.data(), static_cast<int>(request.size())) == 16;
  }
  char *data = nullptr;
  long size = BIO_get_mem_data(SSL_get_wbio(c.ssl), &data);
  std::string records = written && size > 0 ? std::string(data, static_cast<size_t>(size)) : "";
  SSL_set0_wbio(c.ssl, socketBio);
  return records;
}

class UsbServerTlsTest : public UsbServerTest {
protected:
  static void SetUpTestSuite() {
    // The library writes to the socket without MSG_NOSIGNAL (an alert to a
    // peer that already closed); the daemon handles SIGPIPE, so must the test.
    previousPipe = signal(SIGPIPE, SIG_IGN);
    certs = new TestCerts();
    pair = certs->selfSigned("usbpair", "rsa:2048", "/CN=usbpair/O=Box");
  }
  static void TearDownTestSuite() {
    delete certs;
    certs = nullptr;
    signal(SIGPIPE, previousPipe);
  }

  void SetUp() override {
    UsbServerTest::SetUp();
    ASSERT_TRUE(certs->ok()) << certs->failures();
    writeFile(vym::files::certFilePath(vym::files::CertPkey), readWholeFile(pair.key));
    writeFile(vym::files::certFilePath(vym::files::CertSrv), readWholeFile(pair.cert));
    setParam("sslmethod", "any");
    setParam("security", "4");
    clearKivSslText();
  }

  void writeFile(const char *appliancePath, const std::string &content) {
    std::string p = vym::platform::appPath(appliancePath);
    std::string dir = p.substr(0, p.rfind('/'));
    std::string cmd = "mkdir -p '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    FILE *f = fopen(p.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
  }

  // A TLS client whose server end a client task serves; null when the
  // handshake failed.
  std::unique_ptr<vym::net::StreamConnection> tlsClient() {
    auto client = std::make_unique<vym::net::StreamConnection>(nullptr, nullptr, -1);
    client->open(AF_INET, SOCK_STREAM, 0);
    client->peer = vym::net::SockAddress::fromOctets(127, 0, 0, 1);
    client->peer.setPort(ntohs(listenAddr.sin_port));
    vym::net::StreamConnection *raw = client.get();
    std::future<int> handshake = std::async(std::launch::async, [raw] { return raw->establish(500, true); });
    int s = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0)
      return nullptr;
    auto *conn = new vym::net::StreamConnection(nullptr, nullptr, -1);
    conn->fd = s;
    conn->family = AF_INET;
    conn->type = SOCK_STREAM;
    conn->state = vym::net::Connection::kConnected;
    conn->setNonBlocking();
    conn->tlsPending = true;
    startUsbClient(conn);
    return handshake.get() == 1 ? std::move(client) : nullptr;
  }

  // A TLS connection served by a client task whose client sent its
  // ClientHello and stopped (the server is in its handshake), from the
  // loopback address source or 127.0.0.1; the client's socket, or -1.
  int stalledTlsClient(const std::string &source = "127.0.0.1") {
    std::future<int> client = std::async(std::launch::async, [this, source] {
      return stalledHandshake(ntohs(listenAddr.sin_port), source.c_str());
    });
    int s = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (s >= 0) {
      auto *conn = new vym::net::StreamConnection(nullptr, nullptr, -1);
      conn->fd = s;
      conn->family = AF_INET;
      conn->type = SOCK_STREAM;
      conn->state = vym::net::Connection::kConnected;
      conn->setNonBlocking();
      conn->tlsPending = true;
      startUsbClient(conn);
    }
    return client.get();
  }

  // One request and its reply header (24 bytes) over the client stream.
  static bool call(vym::net::StreamConnection &c, uint32_t command, uint32_t tag,
                   const std::vector<uint8_t> &body, uint8_t reply[24]) {
    std::vector<uint8_t> bytes;
    KivTestClient::put32(bytes, 0);
    KivTestClient::put32(bytes, command);
    KivTestClient::put32(bytes, tag);
    KivTestClient::put32(bytes, 0);
    bytes.insert(bytes.end(), body.begin(), body.end());
    if (c.writeAll(bytes.data(), static_cast<int>(bytes.size()), 500, false) !=
        static_cast<int>(bytes.size()))
      return false;
    int got = 0;
    while (got < 24) {
      int n = c.readInto(reply + got, 24 - got, 500);
      if (n <= 0)
        return false;
      got += n;
    }
    return true;
  }

  inline static TestCerts *certs = nullptr;
  inline static sighandler_t previousPipe = SIG_DFL;
  inline static TestCerts::Pair pair;
};

TEST_F(UsbServerTlsTest, ATlsClientIsServedAndItsSessionRecorded) {
  int port = 0;
  int row = plugRow(makeSimLoopbackDevice("TLS"), "1.2", &port);
  ASSERT_GE(row, 0);
  setParam("kiv_sec_" + std::to_string(port), "on");
  std::unique_ptr<vym::net::StreamConnection> c = tlsClient();
  ASSERT_NE(c, nullptr);
  uint8_t reply[24];
  ASSERT_TRUE(call(*c, 27, 5, {}, reply));
  EXPECT_EQ(KivTestClient::get32(reply + 4), 0x101Bu);
  uint8_t payload[8];
  ASSERT_EQ(c->readInto(payload, 8, 500), 8);
  EXPECT_NE(kivSslDescription().find("TLSv1."), std::string::npos) << kivSslDescription();
  // The TLS-only port takes a TLS client.
  std::vector<uint8_t> body = {static_cast<uint8_t>(row), static_cast<uint8_t>(port)};
  body.resize(34, 0);
  ASSERT_TRUE(call(*c, 25, 6, body, reply));
  EXPECT_EQ(KivTestClient::get32(reply + 4), 0x1019u);
  EXPECT_EQ(KivTestClient::get32(reply + 16), 0u);
  c->close();
}

TEST_F(UsbServerTlsTest, AClientThatNeverHandshakesHoldsUpNobody) {
  int raw = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(raw, reinterpret_cast<struct sockaddr *>(&listenAddr), sizeof listenAddr), 0);
  int s = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(s, 0);
  auto *conn = new vym::net::StreamConnection(nullptr, nullptr, -1);
  conn->fd = s;
  conn->family = AF_INET;
  conn->type = SOCK_STREAM;
  conn->state = vym::net::Connection::kConnected;
  conn->setNonBlocking();
  conn->tlsPending = true;
  // Accepting returns at once; the silent peer waits in its own task.
  startUsbClient(conn);
  EXPECT_EQ(liveClientTasks.load(), 1);
  std::unique_ptr<vym::net::StreamConnection> c = tlsClient();
  ASSERT_NE(c, nullptr);
  uint8_t reply[24];
  EXPECT_TRUE(call(*c, 27, 7, {}, reply));
  c->close();
  ::close(raw);
}

// Requests that arrive in one TLS record are all served, though the socket
// reports nothing more once the record is decrypted.
TEST_F(UsbServerTlsTest, RequestsPipelinedInOneRecordAreAllServed) {
  std::unique_ptr<vym::net::StreamConnection> c = tlsClient();
  ASSERT_NE(c, nullptr);
  std::vector<uint8_t> bytes;
  for (uint32_t tag = 1; tag <= 3; ++tag)
    for (uint32_t w : {0u, 27u, tag, 0u})
      KivTestClient::put32(bytes, w);
  ASSERT_EQ(c->writeAll(bytes.data(), static_cast<int>(bytes.size()), 500, false),
            static_cast<int>(bytes.size()));
  for (uint32_t tag = 1; tag <= 3; ++tag) {
    uint8_t reply[32];
    int got = 0;
    while (got < 32) {
      int n = c->readInto(reply + got, 32 - got, 500);
      ASSERT_GT(n, 0) << "reply " << tag;
      got += n;
    }
    EXPECT_EQ(KivTestClient::get32(reply + 4), 0x101Bu);
    EXPECT_EQ(KivTestClient::get32(reply + 8), tag);
  }
  c->close();
}

// A reply with a short payload, and a small transfer's completion, come in
// one record with their header; a bulk completion's data follows its header
// as it is, in full records.
TEST_F(UsbServerTlsTest, SmallMessagesComeInOneRecord) {
  int port = 0;
  int row = plugRow(makeSimLoopbackDevice("TLS"), "1.2", &port);
  ASSERT_GE(row, 0);
  std::unique_ptr<vym::net::StreamConnection> c = tlsClient();
  ASSERT_NE(c, nullptr);
  static int records;
  SSL_set_msg_callback(c->ssl, [](int written, int, int type, const void *buf, size_t len, SSL *, void *) {
    if (!written && type == SSL3_RT_HEADER && len >= 1 && static_cast<const uint8_t *>(buf)[0] == 23)
      ++records;
  });
  records = 0;
  uint8_t reply[24];
  ASSERT_TRUE(call(*c, 27, 5, {}, reply));
  uint8_t payload[8];
  ASSERT_EQ(c->readInto(payload, 8, 500), 8);
  EXPECT_EQ(records, 1) << "a reply of 24 + 8 bytes";
  std::vector<uint8_t> body = {static_cast<uint8_t>(row), static_cast<uint8_t>(port)};
  body.resize(34, 0);
  ASSERT_TRUE(call(*c, 25, 6, body, reply));
  ASSERT_EQ(KivTestClient::get32(reply + 16), 0u);
  struct Case {
    uint32_t size;
    int records;
  };
  // A bulk transfer (command 8) on the device's endpoint, its OUT data after
  // the fields.
  auto bulk = [&](uint32_t tag, uint8_t endpoint, uint32_t inLength, const std::vector<uint8_t> &out) {
    std::vector<uint8_t> b = {static_cast<uint8_t>(row), static_cast<uint8_t>(port), endpoint, 3};
    KivTestClient::put32(b, inLength);
    KivTestClient::put32(b, static_cast<uint32_t>(out.size()));
    b.insert(b.end(), out.begin(), out.end());
    std::vector<uint8_t> bytes;
    for (uint32_t w : {0x5Au, 8u, tag, 0u})
      KivTestClient::put32(bytes, w);
    bytes.insert(bytes.end(), b.begin(), b.end());
    return c->writeAll(bytes.data(), static_cast<int>(bytes.size()), 500, false) ==
           static_cast<int>(bytes.size());
  };
  auto readAll = [&](uint8_t *p, uint32_t n) {
    for (uint32_t have = 0; have < n;) {
      int got = c->readInto(p + have, static_cast<int>(n - have), 500);
      if (got <= 0)
        return false;
      have += static_cast<uint32_t>(got);
    }
    return true;
  };
  for (const Case &k : {Case{512, 1}, Case{4096 - 24, 1}, Case{4096, 2}, Case{65536, 5}}) {
    SCOPED_TRACE("transfer of " + std::to_string(k.size));
    // OUT, then IN of the same size: the loopback device gives it back.
    std::vector<uint8_t> data(k.size, static_cast<uint8_t>(k.size));
    ASSERT_TRUE(bulk(7, 0x01, 0, data));
    ASSERT_TRUE(readAll(reply, 24));
    ASSERT_EQ(KivTestClient::get32(reply + 16), 0u);
    records = 0;
    ASSERT_TRUE(bulk(8, 0x81, k.size, {}));
    ASSERT_TRUE(readAll(reply, 24));
    ASSERT_EQ(KivTestClient::get32(reply + 16), 0u);
    ASSERT_EQ(KivTestClient::get32(reply + 12), k.size);
    std::vector<uint8_t> got(k.size);
    ASSERT_TRUE(readAll(got.data(), k.size));
    EXPECT_TRUE(got == data);
    EXPECT_EQ(records, k.records);
  }
  c->close();
}

// Many requests, each in a record of its own, reach the server in one
// segment: the session reads them all ahead, the socket then reports
// nothing, and every request is still answered, in order.
TEST_F(UsbServerTlsTest, RecordsReadAheadAreAllServed) {
  std::unique_ptr<vym::net::StreamConnection> c = tlsClient();
  ASSERT_NE(c, nullptr);
  constexpr uint32_t kRequests = 100;
  std::string records = recordsOfRequests(*c, 1, kRequests);
  ASSERT_FALSE(records.empty());
  ASSERT_EQ(send(c->fd, records.data(), records.size(), MSG_NOSIGNAL), static_cast<ssize_t>(records.size()));
  for (uint32_t tag = 1; tag <= kRequests; ++tag) {
    uint8_t reply[32];
    int got = 0;
    while (got < 32) {
      int n = c->readInto(reply + got, 32 - got, 500);
      ASSERT_GT(n, 0) << "reply " << tag;
      got += n;
    }
    ASSERT_EQ(KivTestClient::get32(reply + 8), tag);
  }
  c->close();
}

// A client that stops in the middle of a TLS record is ended by the body
// time-out, as a plain client that stops in the middle of a request.
TEST_F(UsbServerTlsTest, AClientThatStopsInsideARecordIsEnded) {
  std::unique_ptr<vym::net::StreamConnection> c = tlsClient();
  ASSERT_NE(c, nullptr);
  // The record of one request, sent but for its last 8 bytes.
  std::string record = recordsOfRequests(*c, 9, 9);
  ASSERT_GT(record.size(), 20u);
  ASSERT_EQ(send(c->fd, record.data(), record.size() - 8, MSG_NOSIGNAL),
            static_cast<ssize_t>(record.size() - 8));
  // Nothing more comes from the server before it closes the connection.
  struct pollfd p = {c->fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  uint8_t b;
  EXPECT_EQ(recv(c->fd, &b, 1, MSG_DONTWAIT), 0);
  EXPECT_TRUE(waitForClientTasks(0));
  c->close();
}

// Handshakes stopped half-way are connections without a first request:
// they hold no client slot, but their place is bounded. At the bound each
// newcomer, TLS or plain, takes the place of the one silent longest (here
// the oldest: each sent its ClientHello on connecting), and is served.
TEST_F(UsbServerTlsTest, HandshakesUnderWayGiveWayToNewClientsAtThePendingBound) {
  // None of them reaches its limit during the test.
  usbServerTiming().headerTimeoutMs = 10000;
  std::vector<int> stalled;
  for (int i = 0; i < PendingClients::kMaxPending; ++i) {
    stalled.push_back(stalledTlsClient(hostAddress(i / PendingClients::kPendingPerAddress)));
    ASSERT_GE(stalled.back(), 0) << i;
  }
  EXPECT_EQ(liveClientTasks.load(), PendingClients::kMaxPending);
  std::unique_ptr<vym::net::StreamConnection> tls = tlsClient();
  ASSERT_NE(tls, nullptr) << "a TLS newcomer takes a place";
  uint8_t reply[24];
  EXPECT_TRUE(call(*tls, 27, 8, {}, reply));
  EXPECT_TRUE(drainedToClose(stalled[0])) << "the oldest handshake gave way";
  // The TLS client is a client now: the bound is reached again with one more.
  stalled.push_back(stalledTlsClient(hostAddress(PendingClients::kMaxPending)));
  ASSERT_GE(stalled.back(), 0);
  KivTestClient *plain = connectClient();
  ASSERT_NE(plain, nullptr);
  EXPECT_TRUE(hello(plain, 1)) << "a plain newcomer is served";
  EXPECT_TRUE(drainedToClose(stalled[1])) << "the next oldest gave way";
  EXPECT_TRUE(waitForClientTasks(PendingClients::kMaxPending + 1)) << "those that gave way ended";
  tls->close();
  for (int fd : stalled)
    ::close(fd);
}

// A TLS peer that stops in its handshake is held no longer than the first
// request's limit from the accept, though a handshake alone may take longer.
TEST_F(UsbServerTlsTest, AStalledHandshakeEndsAtTheFirstRequestsLimit) {
  usbServerTiming().headerTimeoutMs = 600;
  ASSERT_GT(vym::net::tlsHandshakeTicks().load(), 1000) << "the handshake's own limit is the longer";
  int stalled = stalledTlsClient();
  ASSERT_GE(stalled, 0);
  // The socket's reads give up after 5 s, far beyond the limit.
  EXPECT_TRUE(drainedToClose(stalled)) << "held beyond the first request's limit";
  EXPECT_TRUE(waitForClientTasks(0));
  ::close(stalled);
}

// Clients being served never give way: with every place taken by them, a
// newcomer is closed.
TEST_F(UsbServerTlsTest, ServedClientsNeverGiveWay) {
  for (int i = 0; i < 9; ++i) {
    KivTestClient *c = connectClient();
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(hello(c, static_cast<uint32_t>(i + 1))) << i;
  }
  int refused = stalledTlsClient();
  EXPECT_LT(refused, 0) << "closed before the server answered its hello";
  if (refused >= 0)
    ::close(refused);
  for (auto &c : clients)
    EXPECT_TRUE(hello(c.get(), 99));
}

} // namespace
