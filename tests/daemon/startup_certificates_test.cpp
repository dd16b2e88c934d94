// Start-up step 16: the certificate files as start-up finds them, and the
// default subject a first start prepares for the generator.
#include "vevevadezi/vym/daemon/startup_certificates.h"

#include <gtest/gtest.h>
#include <string>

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

TEST_F(StartupCertificatesTest, AFirstStartPreparesTheDefaultSubject) {
  setUpCertificates("nus-first");
  const std::pair<int, const char *> expected[] = {
      {SlotCn, "nus-first"}, {SlotSn, "Germany"}, {SlotCtry, "DE"}, {SlotSYear, "2019"}, {SlotSMon, "5"},
      {SlotSDay, "1"},       {SlotEYear, "2029"}, {SlotEMon, "5"},  {SlotEDay, "1"}};
  for (const auto &[slot, value] : expected)
    EXPECT_EQ(certField(slot), value) << slot;
  EXPECT_FALSE(certField(SlotOn).empty());
  EXPECT_FALSE(certField(SlotLn).empty());
  EXPECT_FALSE(certField(SlotMail).empty());
  EXPECT_EQ(certGenState(), CertGenValidated) << "ready for the generator";
  EXPECT_EQ(lastCertFile(), 3);
  releaseCertificates();
  EXPECT_EQ(certField(SlotCn), "nus-first") << "kept for the generator";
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
