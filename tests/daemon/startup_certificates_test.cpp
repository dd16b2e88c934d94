// Start-up step 16: the certificate files as start-up finds them, and the
// pair with the default subject that a first start generates.
#include "vevevadezi/vym/daemon/startup_certificates.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "support/task_test_support.h"
#include "support/temp_root.h"
#include "support/test_certs.h"
#include "vevevadezi/vym/core/files/file_utils.h"
#include "vevevadezi/vym/core/net/tls_session.h"
#include "vevevadezi/vym/maint/cert_fields.h"

using namespace vym::daemon;
using namespace vym::maint;

namespace {

class StartupCertificatesTest : public ::testing::Test {
protected:
  void SetUp() override {
    setCertGenState(CertGenIdle);
    releaseCertFields();
    root.makeDir("/flash");
  }
  void TearDown() override {
    setCertGenState(CertGenIdle);
    releaseCertFields();
  }
  TempRoot root;
};

TEST_F(StartupCertificatesTest, AFirstStartGeneratesTheDefaultPair) {
  setUpCertificates("nus-first");
  EXPECT_NE(certGenState(), CertGenIdle) << "the generator started";
  EXPECT_EQ(lastCertFile(), 3);
  releaseCertificates();
  EXPECT_EQ(certField(SlotCn), "nus-first") << "kept for the generator";
  // The generation ends, and its certificate carries the default subject.
  ASSERT_TRUE(waitForTaskCount(0, 120000));
  EXPECT_EQ(certGenState(), CertGenDone);
  std::string cert = root.host("/flash/cert_srv.pem");
  std::string subject = TestCerts::x509(cert, "-subject -nameopt compat");
  EXPECT_EQ(subject.find("subject=/C=DE/ST=Germany/L="), 0u) << subject;
  EXPECT_NE(subject.find("/CN=nus-first/emailAddress="), std::string::npos) << subject;
  EXPECT_EQ(TestCerts::x509(cert, "-dates"),
            "notBefore=May  1 00:00:00 2019 GMT\nnotAfter=May  1 00:00:00 2029 GMT\n");
  EXPECT_EQ(certField(SlotSYear), "2019") << "the new certificate's fields are loaded";
}

// The self-signed pair is what the sessions fall back to: start-up keeps a
// pair they would serve and makes a new one for any other.
TEST_F(StartupCertificatesTest, APairTheSessionsWouldNotServeIsMadeAnew) {
  TestCerts certs;
  TestCerts::Pair good = certs.selfSigned("good", "rsa:2048", "/CN=good.example");
  TestCerts::Pair other = certs.selfSigned("other", "rsa:2048", "/CN=other.example");
  TestCerts::Pair weak = certs.selfSigned("weak", "rsa:512", "/CN=weak.example");
  ASSERT_TRUE(certs.ok()) << certs.failures();
  struct Case {
    const char *what;
    std::string key, cert; // "" for a missing file
    bool kept;
  } cases[] = {
      {"a good pair stays", readWholeFile(good.key), readWholeFile(good.cert), true},
      {"no certificate", readWholeFile(good.key), "", false},
      {"no key", "", readWholeFile(good.cert), false},
      {"a key that does not decode", "key", readWholeFile(good.cert), false},
      {"a key of another certificate", readWholeFile(other.key), readWholeFile(good.cert), false},
      {"a key below the floor", readWholeFile(weak.key), readWholeFile(weak.cert), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    setCertGenState(CertGenIdle);
    releaseCertFields();
    for (auto file :
         {std::make_pair("/flash/cert_pkey.pem", &c.key), std::make_pair("/flash/cert_srv.pem", &c.cert)}) {
      unlink(root.host(file.first).c_str());
      if (!file.second->empty())
        root.write(file.first, *file.second, 0600);
    }
    setUpCertificates("nus-again");
    EXPECT_EQ(certKeyBits(), CertFields::kInitialKeyBits) << "the store is open";
    EXPECT_EQ(certGenState() == CertGenIdle, c.kept);
    ASSERT_TRUE(waitForTaskCount(0, 120000));
    EXPECT_EQ(vym::net::checkCertificatePair(0), 1) << "a pair the sessions serve";
    EXPECT_EQ(root.read("/flash/cert_srv.pem") == readWholeFile(good.cert), c.kept);
  }
  releaseCertificates();
  EXPECT_EQ(certKeyBits(), 0);
}

// A pair write cut short after its key was put in place: start-up completes
// the new pair from the staged certificate rather than taking the key as
// mismatched or the imported key as one without a certificate.
TEST_F(StartupCertificatesTest, APairWriteCutShortIsCompletedAtStart) {
  TestCerts certs;
  TestCerts::Pair before = certs.selfSigned("before", "rsa:2048", "/CN=before.example");
  TestCerts::Pair after = certs.selfSigned("after", "rsa:2048", "/CN=after.example");
  ASSERT_TRUE(certs.ok()) << certs.failures();
  root.write("/flash/cert_pkey.pem", readWholeFile(after.key), 0600);
  root.write("/flash/cert_srv.pem", readWholeFile(before.cert));
  root.write("/flash/cert_srv.pem.new", readWholeFile(after.cert));
  root.write("/flash/cert_fpkey.pem", readWholeFile(after.key), 0600);
  root.write("/flash/cert_fsrv.pem.new", readWholeFile(after.cert));
  setUpCertificates("nus-mended");
  EXPECT_EQ(certGenState(), CertGenIdle) << "nothing to generate";
  EXPECT_EQ(root.read("/flash/cert_srv.pem"), readWholeFile(after.cert));
  EXPECT_EQ(root.read("/flash/cert_fpkey.pem"), readWholeFile(after.key));
  EXPECT_EQ(root.read("/flash/cert_fsrv.pem"), readWholeFile(after.cert));
  EXPECT_EQ(root.read("/flash/cert_srv.pem.new"), "<missing>");
}

TEST_F(StartupCertificatesTest, FilesAsStartUpFindsThem) {
  TestCerts certs;
  TestCerts::Pair ca = certs.selfSigned("ca", "rsa:1024", "/CN=Start CA");
  ASSERT_TRUE(certs.ok()) << certs.failures();
  // A usable self-signed pair: nothing is generated meanwhile.
  root.write("/flash/cert_pkey.pem", readWholeFile(ca.key), 0600);
  root.write("/flash/cert_srv.pem", readWholeFile(ca.cert));
  root.write("/flash/cert_root.pem", readWholeFile(ca.cert));
  struct Case {
    const char *what;
    const char *fsrv; // null: missing
    bool keyKept;
  };
  const Case cases[] = {{"an imported key without certificate goes", nullptr, false},
                        {"an empty certificate does not count", "", false},
                        {"a key with its certificate stays", "cert", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    root.write("/flash/cert_fpkey.pem", "imported key");
    unlink(root.host("/flash/cert_fsrv.pem").c_str());
    if (c.fsrv != nullptr)
      root.write("/flash/cert_fsrv.pem", c.fsrv);
    setUpCertificates("nus");
    EXPECT_EQ(root.read("/flash/cert_fpkey.pem") != "<missing>", c.keyKept);
  }
  std::string hash = TestCerts::x509(ca.cert, "-subject_hash").substr(0, 8);
  std::string name = "/flash/" + hash + ".0";
  EXPECT_EQ(vym::files::isSymlinkTo("/flash/cert_root.pem", name.c_str()), 1)
      << "the CA moved into the store";
}

} // namespace
