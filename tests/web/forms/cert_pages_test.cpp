#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "form_fixture.h"
#include "support/task_test_support.h"
#include "support/test_certs.h"
#include "vevevadezi/vym/maint/cert_fields.h"
#include "vevevadezi/vym/maint/cert_generator.h"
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

// A PKCS#12 file whose key is below the floor: refused on the page with the
// reason, and the imported pair that worked stays in place.
TEST_F(CertPagesTest, APkcs12FileWithAWeakKeyIsRefusedWithTheReason) {
  TestCerts::Pair weak = certs->selfSigned("weak", "rsa:512", "/C=DE/O=Weak/CN=weak.example");
  std::string file = certs->path("weak.p12");
  ASSERT_EQ(runCli("openssl pkcs12 -export -inkey " + weak.key + " -in " + weak.cert +
                   " -passout pass:s3cret -out " + file)
                .status,
            0);
  root.write("/flash/cert_fpkey.pem", readWholeFile(device.key), 0600);
  root.write("/flash/cert_fsrv.pem", readWholeFile(device.cert), 0644);
  auto r = request("/security/certpstore.cgi", "");
  r->uploadFd = upload(file, "s3cret");
  EXPECT_EQ(pipeText(certStoreCgi(*r)), "{./wait4.html}\n");
  EXPECT_STREQ(r->store.find("DisplayMsg"), kCertKeyTooShort);
  EXPECT_EQ(r->refreshTarget, "/security/certificate.html");
  EXPECT_EQ(root.read("/flash/cert_fpkey.pem"), readWholeFile(device.key));
  EXPECT_EQ(root.read("/flash/cert_fsrv.pem"), readWholeFile(device.cert));
}

// An S/MIME recipient certificate whose key could not protect the mails:
// refused on the page with the reason, the installed one kept.
TEST_F(CertPagesTest, AnSmimeRecipientThatCannotProtectTheMailsIsRefusedWithTheReason) {
  struct Case {
    const char *what, *name, *keySpec, *message;
  } cases[] = {
      {"an EC key", "mime-ec", "ec -pkeyopt ec_paramgen_curve:P-256", kCertKeyNotRsa},
      {"a 512-bit RSA key", "mime-weak", "rsa:512", kCertKeyTooShort},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestCerts::Pair offered = certs->selfSigned(c.name, c.keySpec, "/CN=mail.example");
    ASSERT_TRUE(certs->ok()) << certs->failures();
    root.write("/flash/cert_mime.pem", readWholeFile(device.cert), 0700);
    auto r = request("/security/certmstore.cgi", "");
    r->uploadFd = upload(offered.cert, "");
    EXPECT_EQ(pipeText(certStoreCgi(*r)), "{./wait4.html}\n");
    EXPECT_STREQ(r->store.find("DisplayMsg"), c.message);
    EXPECT_EQ(r->refreshTarget, "/security/certificate.html");
    EXPECT_EQ(root.read("/flash/cert_mime.pem"), readWholeFile(device.cert));
  }
  // An RSA key is taken.
  auto r = request("/security/certmstore.cgi", "");
  r->uploadFd = upload(device.cert, "");
  EXPECT_EQ(pipeText(certStoreCgi(*r)), "{./security/showmime.html}\n");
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

// The key size chosen on the form is the one generated, whatever certificate
// a page loaded into the store before (the store's size follows the last
// one loaded).
TEST_F(CertPagesTest, TheFormsKeySizeIsTheGeneratedOne) {
  const std::string fields =
      "sub_cert=1&self_cn=box.example&self_on=Org&self_ln=Town&self_ctry=DE&self_syear=2025&"
      "self_smon=1&self_sday=1&self_eyear=2035&self_emon=1&self_eday=1";
  TestCerts::Pair small = certs->selfSigned("mime1024", "rsa:1024", "/CN=mime1024.example");
  TestCerts::Pair large = certs->selfSigned("mime4096", "rsa:4096", "/CN=mime4096.example");
  struct Case {
    const char *bits; // the form's field
    const TestCerts::Pair &viewed;
    int expected;
  } cases[] = {
      {"&RSAbits=1024", large, 1024},
      {"&RSAbits=4096", small, 4096},
      {"", large, 1024}, // no choice: 1024
      {"&RSAbits=2048", small, 2048},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("RSAbits ") + c.bits);
    maint::setCertGenState(maint::CertGenIdle);
    // A page shows the S/MIME certificate of another size first.
    root.write("/flash/cert_mime.pem", readWholeFile(c.viewed.cert), 0644);
    ASSERT_TRUE(maint::loadCertFields(7, nullptr, -1));
    ASSERT_NE(maint::certKeyBits(), c.expected);
    auto r = request("/security/certgen.cgi", (fields + c.bits).c_str());
    pipeText(certGenerateCgi(*r));
    ASSERT_STREQ(r->store.find("DisplayMsg"), "Starting to generate a new certificate.");
    for (int i = 0; i < 12000 && !maint::certGenerationDone(); ++i)
      usleep(10000);
    ASSERT_EQ(maint::certGenerationDone(), 1);
    ASSERT_TRUE(waitForTaskCount(0, 60000));
    std::string text = TestCerts::x509(root.host("/flash/cert_srv.pem"), "-text");
    EXPECT_NE(text.find("Public-Key: (" + std::to_string(c.expected) + " bit)"), std::string::npos) << text;
    // The store now shows the new certificate's size.
    EXPECT_EQ(maint::certKeyBits(), c.expected);
  }
}

} // namespace
} // namespace vym::web::testing
