// Start-up step 16: the certificate files as start-up finds them, and the
// pair with the default subject that a first start generates.
#include "vevevadezi/vym/daemon/startup_certificates.h"

#include <gtest/gtest.h>
#include <string>

#include "support/task_test_support.h"
#include "support/temp_root.h"
#include "support/test_certs.h"
#include "vevevadezi/vym/core/files/file_utils.h"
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

TEST_F(StartupCertificatesTest, WithAKeyOnlyTheStoreOpens) {
  root.write("/flash/cert_pkey.pem", "key");
  setUpCertificates("nus-again");
  EXPECT_EQ(certField(SlotCn), "");
  EXPECT_EQ(certKeyBits(), CertFields::kInitialKeyBits) << "the store is open";
  EXPECT_EQ(certGenState(), CertGenIdle);
  releaseCertificates();
  EXPECT_EQ(certKeyBits(), 0);
}

TEST_F(StartupCertificatesTest, FilesAsStartUpFindsThem) {
  TestCerts certs;
  TestCerts::Pair ca = certs.selfSigned("ca", "rsa:1024", "/CN=Start CA");
  ASSERT_TRUE(certs.ok()) << certs.failures();
  root.write("/flash/cert_pkey.pem", "key");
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
