#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "form_fixture.h"
#include "support/test_certs.h"
#include "vevevadezi/vym/maint/cert_fields.h"
#include "vevevadezi/vym/web/forms/cert_pages.h"

namespace vym::web::testing {
namespace {

class CertPagesTest : public FormTest {
protected:
  static void SetUpTestSuite() {
    certs = new TestCerts();
    device = certs->selfSigned("device", "rsa:2048", "/C=DE/O=Device/CN=device.example");
    for (const char *algorithms : {"", "-legacy"}) {
      std::string out = certs->path(std::string("device") + algorithms + ".p12");
      runCli("openssl pkcs12 -export " + std::string(algorithms) + " -inkey " + device.key + " -in " +
             device.cert + " -passout pass:s3cret -out " + out);
    }
  }
  static void TearDownTestSuite() {
    delete certs;
    certs = nullptr;
  }
  void SetUp() override {
    FormTest::SetUp();
    ASSERT_TRUE(certs->ok()) << certs->failures();
    root.makeDir("/flash");
    installCertPages(*registry);
    maint::setCertGenState(maint::CertGenIdle);
    maint::releaseCertFields();
  }
  void TearDown() override {
    maint::setCertGenState(maint::CertGenIdle);
    maint::releaseCertFields();
    FormTest::TearDown();
  }
  // The multipart upload as the server keeps it: the file part first, the
  // password field last.
  int upload(const std::string &file, const std::string &password) {
    std::string body = readWholeFile(file) +
                       "\r\n--b0undary\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\n" +
                       password;
    std::string path = root.host("/upload.bin");
    FILE *f = fopen(path.c_str(), "we");
    fwrite(body.data(), 1, body.size(), f);
    fclose(f);
    return open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  bool exists(const char *path) { return access(root.host(path).c_str(), F_OK) == 0; }

  static TestCerts *certs;
  static TestCerts::Pair device;
};
TestCerts *CertPagesTest::certs = nullptr;
TestCerts::Pair CertPagesTest::device;

TEST_F(CertPagesTest, Pkcs12UploadInstallsOnlyWithTheRightPassword) {
  struct Case {
    const char *file;
    const char *password;
    bool installed;
  };
  const Case cases[] = {
      {"device.p12", "wrong", false},
      {"device-legacy.p12", "", false},
      {"device.p12", "s3cret", true},
      {"device-legacy.p12", "s3cret", true},
  };
  for (const Case &c : cases) {
    unlink(root.host("/flash/cert_fsrv.pem").c_str());
    unlink(root.host("/flash/cert_fpkey.pem").c_str());
    auto r = request("/security/certpstore.cgi", "");
    r->uploadFd = upload(certs->path(c.file), c.password);
    std::string page = pipeText(certStoreCgi(*r));
    EXPECT_EQ(exists("/flash/cert_fsrv.pem"), c.installed) << c.file << " " << c.password;
    EXPECT_EQ(exists("/flash/cert_fpkey.pem"), c.installed) << c.file << " " << c.password;
    if (c.installed) {
      EXPECT_EQ(page, "{./security/showforg.html}\n");
    } else {
      EXPECT_EQ(page, "{./wait4.html}\n");
      EXPECT_STREQ(r->store.find("DisplayMsg"), kCertNotInstalled);
      EXPECT_EQ(r->refreshTarget, "/security/certificate.html");
    }
  }
}

TEST_F(CertPagesTest, AnOversizedPkcs12UploadIsRefused) {
  std::string big = certs->path("big.p12");
  std::string data = readWholeFile(certs->path("device.p12")) + std::string(70000, 'x');
  FILE *f = fopen(big.c_str(), "we");
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
  auto r = request("/security/certpstore.cgi", "");
  r->uploadFd = upload(big, "s3cret");
  EXPECT_EQ(pipeText(certStoreCgi(*r)), "{./wait4.html}\n");
  EXPECT_FALSE(exists("/flash/cert_fsrv.pem"));
}

TEST_F(CertPagesTest, TheSignedAnswerInstallsOnlyWhenItMatchesTheRequestKey) {
  TestCerts::Pair answer = certs->selfSigned("answer", "rsa:2048", "/C=DE/O=Device/CN=answer.example");
  root.write("/flash/cert_fsrv.pem", "old certificate", 0744);
  // A key that is not the answer's: refused, the imported pair unchanged.
  root.write("/flash/cert_rpriv.pem", readWholeFile(device.key), 0600);
  auto r = request("/security/certdstore.cgi", "");
  r->uploadFd = upload(answer.cert, "");
  EXPECT_EQ(pipeText(certStoreCgi(*r)), "{./wait4.html}\n");
  EXPECT_STREQ(r->store.find("DisplayMsg"), kCertNotInstalled);
  EXPECT_EQ(root.read("/flash/cert_fsrv.pem"), "old certificate");
  EXPECT_FALSE(exists("/flash/cert_rcert.pem"));
  EXPECT_FALSE(exists("/flash/cert_fpkey.pem"));

  root.write("/flash/cert_rpriv.pem", readWholeFile(answer.key), 0600);
  r = request("/security/certdstore.cgi", "");
  r->uploadFd = upload(answer.cert, "");
  EXPECT_EQ(pipeText(certStoreCgi(*r)), "{./security/showforg.html}\n");
  EXPECT_EQ(root.read("/flash/cert_fpkey.pem"), readWholeFile(answer.key));
  EXPECT_NE(root.read("/flash/cert_fsrv.pem").find("BEGIN CERTIFICATE"), std::string::npos);
  EXPECT_FALSE(exists("/flash/cert_rcert.pem"));
}

TEST_F(CertPagesTest, DeleteCaTakesOnlyAStoreFileName) {
  root.write("/flash/0123abcd.0", readWholeFile(device.cert), 0700);
  root.write("/etc/victim.0", "keep", 0644);
  for (const char *hash : {"../etc/victim", "0123abc", "0123abcd.0", "0123abcx"}) {
    auto r = request("/security/certificate.html", (std::string("delete_ca=") + hash).c_str());
    EXPECT_EQ(certificatePage(*r), 1);
  }
  EXPECT_TRUE(exists("/etc/victim.0"));
  EXPECT_TRUE(exists("/flash/0123abcd.0")) << "not deleted by a name that is not exactly its hash";
  auto r = request("/security/certificate.html", "delete_ca=0123abcd");
  EXPECT_EQ(certificatePage(*r), 1);
  EXPECT_FALSE(exists("/flash/0123abcd.0"));
}

TEST_F(CertPagesTest, GenerationTakesOnlySupportedKeySizesAndOneAtATime) {
  const std::string fields =
      "sub_cert=1&self_cn=box.example&self_on=Org&self_ln=Town&self_ctry=DE&self_syear=2025&"
      "self_smon=1&self_sday=1&self_eyear=2035&self_emon=1&self_eday=1";
  for (const char *bits : {"&RSAbits=0", "&RSAbits=-1", "&RSAbits=100000", "&RSAbits=abc", "&RSAbits=2047"}) {
    auto r = request("/security/certgen.cgi", (fields + bits).c_str());
    std::string page = pipeText(certGenerateCgi(*r));
    EXPECT_STREQ(r->store.find("DisplayMsg"), kCertFieldsIncomplete) << bits;
    EXPECT_EQ(r->refreshTarget, "/security/sscert.html") << bits;
    EXPECT_EQ(maint::certGenState(), maint::CertGenIdle) << bits << ": nothing generated";
  }
  maint::setCertGenState(maint::CertGenRunning);
  auto r = request("/security/certgen.cgi", (fields + "&RSAbits=2048").c_str());
  pipeText(certGenerateCgi(*r));
  EXPECT_STREQ(r->store.find("DisplayMsg"), "The certificate is being generated.");
  EXPECT_EQ(r->refreshTarget, "/security/certgen.cgi");
}

} // namespace
} // namespace vym::web::testing
