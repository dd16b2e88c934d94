// The TLS layer against peers that are not ours: openssl s_client at every
// protocol version against every `sslmethod` and `security` setting,
// gnutls-cli against the server side, openssl s_server (asking for a client
// certificate) against the client side, and TCP peers that never speak TLS.
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/fake_settings.h"
#include "support/peer_process.h"
#include "support/temp_root.h"
#include "support/test_certs.h"
#include "support/tls_link.h"
#include "vevevadezi/vym/core/net/stream_connection.h"
#include "vevevadezi/vym/core/net/tls_session.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"

using namespace vym::net;

namespace {

int64_t nowMs() {
  return vym::runtime::monotonicMs();
}

// The value after "<label>: " in a peer's output; "" when absent.
std::string labelled(const std::string &out, const std::string &label) {
  size_t at = out.find(label + ": ");
  if (at == std::string::npos)
    return "";
  size_t start = at + label.size() + 2;
  return out.substr(start, out.find('\n', start) - start);
}

class TlsPeerTest : public TlsPairsTest {
protected:
  static void SetUpTestSuite() {
    TlsPairsTest::SetUpTestSuite();
    peer = certs->selfSigned("peer", "rsa:2048", "/CN=peer-server");
  }

  // Serves one client on the listener in a thread of its own, as a
  // connection's task would: the handshake, a greeting, then reads until the
  // client goes. The result: 1 when the handshake succeeded.
  std::future<int> serveOne(LoopbackListener &listener) {
    return std::async(std::launch::async, [&listener] {
      auto stream = listener.accept(true, 1000);
      if (stream == nullptr || !stream->completeTlsAccept())
        return 0;
      stream->writeAll("hello\n", 6, 200, false);
      char buf[256];
      while (stream->readInto(buf, sizeof buf, 300) > 0) {
      }
      return 1;
    });
  }

  inline static TestCerts::Pair peer;
};

// Which client versions each method admits: "any" every one from TLS 1.0 to
// 1.2 (OpenSSL 3 speaks the old ones only at security level 0), the others
// their own.
bool admits(const std::string &method, const std::string &clientVersion) {
  if (method == "any")
    return true;
  if (method == "tls10")
    return clientVersion == "tls1";
  if (method == "tls11")
    return clientVersion == "tls1_1";
  return clientVersion == "tls1_2";
}

TEST_F(TlsPeerTest, OpensslClientsAgainstEverySetting) {
  const char *versions[] = {"tls1", "tls1_1", "tls1_2"};
  const char *methods[] = {"any", "tls10", "tls11", "tls12"};
  const char *securities[] = {"1", "2", "3", "4"};
  for (const char *method : methods) {
    for (const char *security : securities) {
      for (const char *version : versions) {
        SCOPED_TRACE(std::string("sslmethod ") + method + ", security " + security + ", client -" + version);
        settings.set("sslmethod", method);
        settings.set("security", security);
        LoopbackListener listener;
        std::future<int> served = serveOne(listener);
        CliResult client =
            runCli("timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(listener.port()) +
                   " -" + version + " -cipher 'DEFAULT:@SECLEVEL=0' -brief </dev/null");
        bool expected = admits(method, version);
        EXPECT_EQ(served.get(), expected ? 1 : 0) << client.out;
        if (!expected)
          continue;
        EXPECT_EQ(client.status, 0) << client.out;
        std::string protocol = labelled(client.out, "Protocol version");
        EXPECT_EQ(protocol, std::string(version) == "tls1"     ? "TLSv1"
                            : std::string(version) == "tls1_1" ? "TLSv1.1"
                                                               : "TLSv1.2")
            << client.out;
        std::string suite = labelled(client.out, "Ciphersuite");
        EXPECT_EQ(suite.rfind("ECDHE-RSA-", 0), 0u) << suite << ": browsers need ECDHE-RSA";
      }
    }
  }
}

TEST_F(TlsPeerTest, GnutlsClientAgainstTheServer) {
  struct Case {
    const char *what;
    const char *method;
    const char *priority;
    bool works;
    const char *description;
  };
  const Case cases[] = {
      {"TLS 1.2 against any", "any", "NORMAL:-VERS-ALL:+VERS-TLS1.2", true, "(TLS1.2"},
      {"TLS 1.0 against any", "any", "NORMAL:-VERS-ALL:+VERS-TLS1.0", true, "(TLS1.0"},
      {"TLS 1.0 against tls12", "tls12", "NORMAL:-VERS-ALL:+VERS-TLS1.0", false, ""},
      {"TLS 1.0 against tls10", "tls10", "NORMAL:-VERS-ALL:+VERS-TLS1.0", true, "(TLS1.0"},
      {"TLS 1.1 against tls11", "tls11", "NORMAL:-VERS-ALL:+VERS-TLS1.1", true, "(TLS1.1"},
      {"a client that wants TLS 1.3 gets 1.2 at most", "any", "NORMAL:-VERS-ALL:+VERS-TLS1.3", false, ""},
      {"TLS 1.2 against tls10", "tls10", "NORMAL:-VERS-ALL:+VERS-TLS1.2", false, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    settings.set("sslmethod", c.method);
    LoopbackListener listener;
    std::future<int> served = serveOne(listener);
    CliResult client = runCli("timeout 20 gnutls-cli --insecure --priority " + std::string(c.priority) +
                              " -p " + std::to_string(listener.port()) + " 127.0.0.1 </dev/null");
    EXPECT_EQ(served.get(), c.works ? 1 : 0) << client.out;
    if (c.works) {
      EXPECT_NE(client.out.find("Handshake was completed"), std::string::npos) << client.out;
      EXPECT_NE(client.out.find(std::string("- Description: ") + c.description), std::string::npos)
          << client.out;
      EXPECT_NE(client.out.find("hello"), std::string::npos) << client.out;
    }
  }
}

// openssl s_server asks for a client certificate and prints the one it got.
TEST_F(TlsPeerTest, TheClientPresentsTheImportedPairElseTheSelfSignedOne) {
  struct Case {
    const char *what;
    bool imported;
    const char *presented;
  };
  const Case cases[] = {{"both pairs", true, "pair1"}, {"only the self-signed pair", false, "pair0"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.imported) {
      unlink(root.host("/flash/cert_fpkey.pem").c_str());
      unlink(root.host("/flash/cert_fsrv.pem").c_str());
    }
    PeerProcess server("sleep 60 | openssl s_server -accept 0 -naccept 1 -verify 1 -key " + peer.key +
                       " -cert " + peer.cert + " -cipher 'DEFAULT:@SECLEVEL=0'");
    ASSERT_TRUE(server.waitFor("ACCEPT", 10000)) << server.output();
    std::string out = server.output();
    int port = std::stoi(out.substr(out.rfind(':', out.find('\n', out.find("ACCEPT"))) + 1));
    auto client = loopbackClient(port);
    ASSERT_EQ(client->establish(500, true), 1) << server.output();
    EXPECT_EQ(client->lastTlsResult, 1);
    EXPECT_EQ(peerCommonName(client->ssl), "peer-server");
    EXPECT_EQ(client->writeAll("ping from the box\n", 18, 200, false), 18);
    EXPECT_TRUE(server.waitFor("ping from the box", 10000)) << server.output();
    EXPECT_NE(server.output().find(std::string("depth=0 CN = ") + c.presented), std::string::npos)
        << server.output();
    client.reset();
  }
}

TEST_F(TlsPeerTest, ARefusedHandshakeIsNoSession) {
  settings.set("sslmethod", "tls10");
  PeerProcess server("sleep 60 | openssl s_server -accept 0 -naccept 1 -tls1_2 -key " + peer.key + " -cert " +
                     peer.cert);
  ASSERT_TRUE(server.waitFor("ACCEPT", 10000)) << server.output();
  std::string out = server.output();
  int port = std::stoi(out.substr(out.rfind(':', out.find('\n', out.find("ACCEPT"))) + 1));
  auto client = loopbackClient(port);
  int64_t start = nowMs();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(client->establish(500, true), 0);
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_LT(nowMs() - start, 5000);
  EXPECT_EQ(client->ssl, nullptr);
  EXPECT_LT(client->lastTlsResult, 1);
  EXPECT_NE(said.find("version"), std::string::npos) << "the library's reason is printed: " << said;
}

// A client that connects and never says hello is dropped after 20 s; a server
// that accepts and never answers ends the client's handshake after 20 s too.
// Neither wait spins. (One test for both: this is the one 20-second test.)
TEST_F(TlsPeerTest, PeersThatNeverSpeakTlsEndAtTheHandshakeLimit) {
  LoopbackListener listener;
  int silentClient = socket(AF_INET, SOCK_STREAM, 0);
  SockAddress to = SockAddress::fromOctets(127, 0, 0, 1);
  to.setPort(static_cast<uint16_t>(listener.port()));
  ASSERT_EQ(::connect(silentClient, to.sockaddrPtr(), to.sockaddrLength()), 0);

  LoopbackListener silentServer;
  auto client = loopbackClient(silentServer.port());

  int64_t cpu = processCpuMs();
  int64_t start = nowMs();
  std::future<int64_t> serverSide = std::async(std::launch::async, [&] {
    auto stream = listener.accept(true);
    if (stream == nullptr || stream->completeTlsAccept())
      return int64_t{-1};
    return nowMs() - start;
  });
  std::future<int64_t> clientSide = std::async(std::launch::async, [&] {
    if (client->establish(500, true))
      return int64_t{-1};
    return nowMs() - start;
  });
  // The silent server accepts (the kernel completes the connection) and says nothing.
  auto accepted = silentServer.accept(false, 500);
  ASSERT_NE(accepted, nullptr);
  int64_t serverMs = serverSide.get();
  int64_t clientMs = clientSide.get();
  const int64_t limitMs = kTlsHandshakeTicks * 10;
  EXPECT_GE(serverMs, limitMs - 100);
  EXPECT_LT(serverMs, limitMs + 10000);
  EXPECT_GE(clientMs, limitMs - 100);
  EXPECT_LT(clientMs, limitMs + 10000);
  EXPECT_LT(processCpuMs() - cpu, 1000) << "the handshakes waited without spinning";
  EXPECT_EQ(client->ssl, nullptr);
  close(silentClient);
}

} // namespace
