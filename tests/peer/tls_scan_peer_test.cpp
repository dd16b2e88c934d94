// The server side of the TLS layer as a scanner and hostile clients see it:
// sslscan against every `sslmethod` and `security` setting (the versions and
// suites offered, never one without authentication or encryption, ECDHE
// preferred, no key below the floor while a 512-bit imported pair waits in the
// files), and openssl s_client offering only what the server must refuse.
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_settings.h"
#include "support/temp_root.h"
#include "support/test_certs.h"
#include "support/tls_link.h"
#include "vevevadezi/vym/core/net/stream_connection.h"
#include "vevevadezi/vym/core/net/tls_session.h"

using namespace vym::net;

namespace {

// A listener whose every client gets the server handshake on a thread of its
// own, as a connection task would, until the object goes.
class ScanTarget {
public:
  ScanTarget() {
    acceptor_ = std::thread([this] {
      while (!stop_) {
        std::unique_ptr<StreamConnection> stream = listener_.accept(true, 10);
        if (stream == nullptr)
          continue;
        StreamConnection *raw = stream.release();
        served_.push_back(std::async(std::launch::async, [raw] {
          std::unique_ptr<StreamConnection> owned(raw);
          if (owned->completeTlsAccept() == 1)
            owned->writeAll("hello\n", 6, 100, false);
        }));
      }
    });
  }
  ~ScanTarget() {
    stop_ = true;
    acceptor_.join();
    for (std::future<void> &f : served_)
      f.wait();
  }
  int port() const { return listener_.port(); }

private:
  LoopbackListener listener_;
  std::atomic<bool> stop_{false};
  std::vector<std::future<void>> served_;
  std::thread acceptor_;
};

// What sslscan's XML report says of a server.
struct ScanReport {
  std::set<std::string> versions;                          // enabled: "1.0", "1.1", "1.2", "1.3"
  std::map<std::string, std::string> preferred;            // per version ("TLSv1.2"): the server's choice
  std::vector<std::pair<std::string, std::string>> suites; // (name, strength), every version
  std::vector<int> keyBits;                                // of the certificate's public key
};

ScanReport parseScan(const std::string &xml) {
  ScanReport r;
  std::smatch m;
  const std::regex protocol("<protocol type=\"tls\" version=\"([0-9.]+)\" enabled=\"1\"");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), protocol); it != std::sregex_iterator(); ++it)
    r.versions.insert((*it)[1]);
  const std::regex cipher("<cipher status=\"(\\w+)\" sslversion=\"([^\"]+)\"[^>]* cipher=\"([^\"]+)\"[^>]* "
                          "strength=\"(\\w+)\"");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), cipher); it != std::sregex_iterator(); ++it) {
    r.suites.emplace_back((*it)[3], (*it)[4]);
    if ((*it)[1] == "preferred")
      r.preferred[(*it)[2]] = (*it)[3];
  }
  const std::regex pk("<pk [^>]*bits=\"(\\d+)\"");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), pk); it != std::sregex_iterator(); ++it)
    r.keyBits.push_back(std::stoi((*it)[1]));
  return r;
}

// The versions each method admits.
std::set<std::string> versionsOf(const std::string &method) {
  if (method == "tls10")
    return {"1.0"};
  if (method == "tls11")
    return {"1.1"};
  if (method == "tls12")
    return {"1.2"};
  return {"1.0", "1.1", "1.2"};
}

class TlsScanPeerTest : public TlsPairsTest {
protected:
  static void SetUpTestSuite() {
    TlsPairsTest::SetUpTestSuite();
    weak = certs->selfSigned("weak", "rsa:512", "/CN=weak");
  }
  void SetUp() override {
    TlsPairsTest::SetUp();
    // An imported pair that must never be served: the self-signed
    // 2048-bit pair stands in at every setting.
    installPair(root, 1, weak);
  }
  inline static TestCerts::Pair weak;
};

TEST_F(TlsScanPeerTest, SslscanOfEveryMethodAndSecuritySetting) {
  for (const char *method : {"any", "tls10", "tls11", "tls12"}) {
    for (int security = 1; security <= 4; ++security) {
      SCOPED_TRACE(std::string("sslmethod ") + method + ", security " + std::to_string(security));
      settings.set("sslmethod", method);
      settings.set("security", std::to_string(security));
      ::testing::internal::CaptureStderr(); // the weak pair's line, said once
      ScanTarget target;
      CliResult scan = runCli("timeout 120 sslscan --no-colour --xml=- --no-fallback --no-renegotiation "
                              "--no-compression --no-heartbleed --no-groups 127.0.0.1:" +
                              std::to_string(target.port()));
      ::testing::internal::GetCapturedStderr();
      ASSERT_EQ(scan.status, 0) << scan.out;
      ScanReport r = parseScan(scan.out);
      EXPECT_EQ(r.versions, versionsOf(method)) << scan.out;
      ASSERT_FALSE(r.suites.empty()) << scan.out;
      for (const auto &[name, strength] : r.suites) {
        EXPECT_NE(strength, "anonymous") << name;
        EXPECT_NE(strength, "null") << name;
        EXPECT_EQ(name.find("NULL"), std::string::npos) << name;
        if (security == 2) {
          EXPECT_NE(name.find("AES128"), std::string::npos) << name << ": Medium is 128-bit AES";
        }
        if (security == 3) {
          EXPECT_EQ(name.rfind("ECDHE-", 0), 0u) << name << ": High has forward secrecy only";
        }
      }
      for (const std::string &version : versionsOf(method)) {
        std::string name = "TLSv" + version;
        EXPECT_EQ(r.preferred[name].rfind("ECDHE-RSA-", 0), 0u) << name << " prefers " << r.preferred[name];
      }
      ASSERT_FALSE(r.keyBits.empty()) << scan.out;
      for (int bits : r.keyBits)
        EXPECT_EQ(bits, 2048) << "the self-signed pair, never the 512-bit one";
    }
  }
}

// Clients that offer only what the server must refuse get no session at any
// method; the SHA-1 signatures that TLS 1.0 and 1.1 need stay at the methods
// that admit them ("tls12" runs at security level 1, which refuses them).
TEST_F(TlsScanPeerTest, ClientsOfferingOnlyWhatMustBeRefused) {
  struct Case {
    const char *what;
    const char *method;
    const char *clientOptions;
    bool works;
  };
  const Case cases[] = {
      {"anonymous suites, any", "any", "-cipher 'aNULL:@SECLEVEL=0'", false},
      {"anonymous suites, tls10", "tls10", "-tls1 -cipher 'aNULL:@SECLEVEL=0'", false},
      {"anonymous suites, tls11", "tls11", "-tls1_1 -cipher 'aNULL:@SECLEVEL=0'", false},
      {"anonymous suites, tls12", "tls12", "-tls1_2 -cipher 'aNULL:@SECLEVEL=0'", false},
      {"no encryption, any", "any", "-cipher 'eNULL:@SECLEVEL=0'", false},
      {"SHA-1 signatures only, tls12", "tls12", "-tls1_2 -sigalgs RSA+SHA1 -cipher 'DEFAULT:@SECLEVEL=0'",
       false},
      {"SHA-1 signatures only, any", "any", "-tls1_2 -sigalgs RSA+SHA1 -cipher 'DEFAULT:@SECLEVEL=0'", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    settings.set("sslmethod", c.method);
    for (int security = 1; security <= 4; ++security) {
      SCOPED_TRACE(security);
      settings.set("security", std::to_string(security));
      ::testing::internal::CaptureStderr();
      ScanTarget target;
      CliResult client =
          runCli("timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(target.port()) + " " +
                 c.clientOptions + " -brief </dev/null");
      ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(client.out.find("CONNECTION ESTABLISHED") != std::string::npos, c.works) << client.out;
    }
  }
}

} // namespace
