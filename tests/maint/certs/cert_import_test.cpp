// PKCS#12 import (current and legacy algorithms, wrong passwords, files
// without a matching pair), the device pair, S/MIME signing and encryption
// as the openssl command line reads them, and the certificate template
// values.
#include "vevevadezi/vym/maint/cert_import.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <string>
#include <unistd.h>

#include "cert_suite_fixture.h"
#include "support/fake_settings.h"
#include "support/temp_root.h"
#include "support/test_certs.h"
#include "vevevadezi/vym/core/files/cert_files.h"
#include "vevevadezi/vym/core/net/tls_session.h"
#include "vevevadezi/vym/core/text/byte_buffer.h"
#include "vevevadezi/vym/maint/cert_fields.h"
#include "vevevadezi/vym/maint/cert_template.h"
#include "vevevadezi/vym/maint/certs/smime_wrap.h"

using namespace vym::files;
using namespace vym::maint;

namespace {

class CertImportTest : public CertSuiteTest {
protected:
  static void SetUpTestSuite() {
    certs = new TestCerts();
    device = certs->selfSigned("device", "rsa:2048", "/C=DE/O=Device/CN=device.example");
    other = certs->selfSigned("other", "rsa:2048", "/C=DE/O=Other/CN=other.example");
    mime = certs->selfSigned("mime", "rsa:2048", "/CN=recipient.example");
  }
  void SetUp() override {
    CertSuiteTest::SetUp();
    root.makeDir("/tmp");
  }
  std::string host(int index) const { return root.host(certFilePath(index)); }
  // A PKCS#12 file of the openssl command line.
  std::string p12(const std::string &name, const std::string &options) {
    std::string out = certs->path(name + ".p12");
    CliResult r = runCli("openssl pkcs12 -export " + options + " -passout pass:s3cret -out " + out);
    EXPECT_EQ(r.status, 0) << r.out;
    return out;
  }
  int import(const std::string &file, const char *password) {
    int fd = open(file.c_str(), O_RDONLY);
    int result = importPkcs12(&fd, password);
    EXPECT_EQ(fd, -1);
    return result;
  }
  std::string signedMail(const std::string &body) {
    vym::text::ByteBuffer in, out;
    in.setView(const_cast<char *>(body.data()), static_cast<int>(body.size()));
    EXPECT_EQ(smimeWrapMail(nullptr, &in, &out, nullptr), 1);
    std::string text(reinterpret_cast<const char *>(out.data), static_cast<size_t>(out.length));
    std::string path = certs->path("mail.txt");
    FILE *f = fopen(path.c_str(), "w");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    return path;
  }

  static TestCerts::Pair device, other, mime;
};
TestCerts::Pair CertImportTest::device, CertImportTest::other, CertImportTest::mime;

TEST_F(CertImportTest, CurrentAndLegacyPkcs12FilesAreImported) {
  for (const char *algorithms : {"", "-legacy"}) {
    std::string file = p12(std::string("device") + algorithms,
                           std::string(algorithms) + " -inkey " + device.key + " -in " + device.cert);
    ASSERT_EQ(import(file, "s3cret"), 1) << algorithms;
    EXPECT_EQ(readWholeFile(host(CertFsrv)), readWholeFile(device.cert)) << algorithms;
    EXPECT_EQ(runCli("openssl pkey -pubout -in " + host(CertFpkey)).out,
              runCli("openssl x509 -noout -pubkey -in " + device.cert).out);
    struct stat st {};
    ASSERT_EQ(stat(host(CertFpkey).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "the key is the owner's alone";
    unlink(host(CertFsrv).c_str());
  }
}

TEST_F(CertImportTest, AFileThatDoesNotYieldAMatchingPairWritesNothing) {
  root.write(certFilePath(CertFpkey), "old key");
  root.write(certFilePath(CertFsrv), "old certificate");
  std::string good = p12("good", "-inkey " + device.key + " -in " + device.cert);
  std::string noKey = p12("nokey", "-nokeys -in " + device.cert);
  std::string garbage = certs->path("garbage.p12");
  FILE *f = fopen(garbage.c_str(), "w");
  fputs("not a PKCS#12 file", f);
  fclose(f);
  EXPECT_EQ(import(good, "wrong"), 0);
  EXPECT_EQ(import(noKey, "s3cret"), 0);
  EXPECT_EQ(import(garbage, "s3cret"), 0);
  int bad = -1;
  EXPECT_EQ(importPkcs12(&bad, "s3cret"), 0);
  EXPECT_EQ(readWholeFile(host(CertFpkey)), "old key");
  EXPECT_EQ(readWholeFile(host(CertFsrv)), "old certificate");
}

TEST_F(CertImportTest, TheImportedPairWinsOverTheSelfSignedOne) {
  EVP_PKEY *key;
  X509 *cert;
  EXPECT_EQ(loadDevicePair(&key, &cert), 0);
  EXPECT_EQ(key, nullptr);
  root.write(certFilePath(CertPkey), readWholeFile(other.key));
  root.write(certFilePath(CertSrv), readWholeFile(other.cert));
  ASSERT_EQ(loadDevicePair(&key, &cert), 1);
  EXPECT_EQ(X509_check_private_key(cert, key), 1);
  EXPECT_NE(X509_NAME_get_index_by_NID(X509_get_subject_name(cert), NID_organizationName, -1), -1);
  char name[256];
  X509_NAME_oneline(X509_get_subject_name(cert), name, sizeof name);
  EXPECT_STREQ(name, "/C=DE/O=Other/CN=other.example");
  EVP_PKEY_free(key);
  X509_free(cert);
  root.write(certFilePath(CertFpkey), readWholeFile(device.key));
  root.write(certFilePath(CertFsrv), readWholeFile(device.cert));
  ASSERT_EQ(loadDevicePair(&key, &cert), 1);
  X509_NAME_oneline(X509_get_subject_name(cert), name, sizeof name);
  EXPECT_STREQ(name, "/C=DE/O=Device/CN=device.example");
  EVP_PKEY_free(key);
  X509_free(cert);
}

// A key below the sessions' floor (512 bits) is never imported nor signed
// with: the import leaves the old pair and says why; the device pair falls
// back to the self-signed one, and with only weak pairs there is none.
TEST_F(CertImportTest, AKeyBelowTheFloorIsNeitherImportedNorUsed) {
  TestCerts::Pair weak = certs->selfSigned("weak", "rsa:512", "/C=DE/O=Weak/CN=weak.example");
  ASSERT_TRUE(certs->ok()) << certs->failures();
  root.write(certFilePath(CertFpkey), readWholeFile(device.key));
  root.write(certFilePath(CertFsrv), readWholeFile(device.cert));
  int fd = open(p12("weak", "-inkey " + weak.key + " -in " + weak.cert).c_str(), O_RDONLY);
  const char *refusal = nullptr;
  EXPECT_EQ(importPkcs12(&fd, "s3cret", &refusal), 0);
  EXPECT_EQ(refusal, vym::net::kPairFaultBelowFloor);
  EXPECT_EQ(readWholeFile(host(CertFpkey)), readWholeFile(device.key));
  EXPECT_EQ(readWholeFile(host(CertFsrv)), readWholeFile(device.cert));

  struct Case {
    const TestCerts::Pair *imported, *selfSigned;
    const char *used; // the organisation of the pair used, or null for none
  } cases[] = {{&weak, &other, "Other"}, {&weak, &weak, nullptr}, {&device, &weak, "Device"}};
  for (const Case &c : cases) {
    root.write(certFilePath(CertFpkey), readWholeFile(c.imported->key));
    root.write(certFilePath(CertFsrv), readWholeFile(c.imported->cert));
    root.write(certFilePath(CertPkey), readWholeFile(c.selfSigned->key));
    root.write(certFilePath(CertSrv), readWholeFile(c.selfSigned->cert));
    EVP_PKEY *key;
    X509 *cert;
    int loaded = loadDevicePair(&key, &cert);
    EXPECT_EQ(loaded, c.used != nullptr ? 1 : 0) << c.used;
    if (loaded != 1)
      continue;
    char name[256];
    X509_NAME_oneline(X509_get_subject_name(cert), name, sizeof name);
    EXPECT_NE(std::string(name).find(std::string("/O=") + c.used + "/"), std::string::npos) << name;
    EVP_PKEY_free(key);
    X509_free(cert);
  }
}

TEST_F(CertImportTest, SignedMailsVerifyWholeAndCarryTheCertificateOnlyWhenAsked) {
  root.write(certFilePath(CertPkey), readWholeFile(device.key));
  root.write(certFilePath(CertSrv), readWholeFile(device.cert));
  FakeSettings settings{{"smtp_encrypt", "off"}, {"smtp_attpkey", "on"}};
  // Far past the room a buffer sized for the body would have.
  std::string body;
  for (int i = 0; body.size() < 200000; ++i)
    body += "line " + std::to_string(i) + " of the status mail\n";
  std::string mail = signedMail(body);
  CliResult verify = runCli("openssl smime -verify -noverify -in " + mail);
  EXPECT_EQ(verify.status, 0) << verify.out.substr(0, 500);
  // The last line arrived: nothing was cut.
  std::string last = body.substr(body.rfind('\n', body.size() - 2) + 1);
  EXPECT_NE(verify.out.find(last.substr(0, last.size() - 1)), std::string::npos) << last;
  EXPECT_NE(runCli("openssl cms -verify -noverify -in " + mail + " -out /dev/null").status, -1);

  settings.set("smtp_attpkey", "off");
  mail = signedMail("short body\n");
  EXPECT_NE(runCli("openssl smime -verify -noverify -in " + mail).status, 0)
      << "no certificate to verify with";
  CliResult withCert = runCli("openssl smime -verify -noverify -certfile " + device.cert + " -in " + mail);
  EXPECT_EQ(withCert.status, 0) << withCert.out;
}

TEST_F(CertImportTest, EncryptedMailsNeedTheRecipientCertificate) {
  FakeSettings settings{{"smtp_encrypt", "on"}, {"smtp_attpkey", "on"}};
  vym::text::ByteBuffer in, out;
  std::string body = "secret status\n";
  in.setView(const_cast<char *>(body.data()), static_cast<int>(body.size()));
  EXPECT_EQ(smimeWrapMail(nullptr, &in, &out, nullptr), 0);
  root.write(certFilePath(CertMime), readWholeFile(mime.cert));
  ASSERT_EQ(smimeWrapMail(nullptr, &in, nullptr, "/tmp/mail.p7m"), 1);
  CliResult plain = runCli("openssl smime -decrypt -recip " + mime.cert + " -inkey " + mime.key + " -in " +
                           root.host("/tmp/mail.p7m"));
  EXPECT_EQ(plain.status, 0) << plain.out;
  EXPECT_NE(plain.out.find("secret status"), std::string::npos) << plain.out;
  EXPECT_NE(runCli("openssl cms -cmsout -print -in " + root.host("/tmp/mail.p7m")).out.find("des-ede3-cbc"),
            std::string::npos);
}

TEST_F(CertImportTest, TemplateValues) {
  releaseCertFields();
  CertFields *fields = getCertFields();
  for (auto f : {std::make_pair(SlotSYear, "2019"), std::make_pair(SlotSMon, "5"),
                 std::make_pair(SlotSDay, "1"), std::make_pair(SlotCn, "box.example")})
    fields->setField(f.first, f.second, -1, 0, nullptr, false);
  char buf[64];
  EXPECT_EQ(certTemplateValue(CertSrv, "start", buf, 31), 0);
  EXPECT_EQ(certTemplateValue(CertSrv, "start", buf, 32), 8);
  EXPECT_STREQ(buf, "2019/5/1");
  EXPECT_EQ(certTemplateValue(CertSrv, "cn", buf, sizeof buf), 11);
  EXPECT_STREQ(buf, "box.example");
  EXPECT_EQ(certTemplateValue(CertSrv, "bits", buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "2048");
  EXPECT_EQ(certTemplateValue(CertSrv, "nonsense", buf, sizeof buf), 20);
  EXPECT_STREQ(buf, "-- internal error --");
  EXPECT_EQ(certTemplateValue(CertSrv, "state", buf, sizeof buf), 7);
  EXPECT_STREQ(buf, "MISSING");
  root.write(certFilePath(CertPkey), "key");
  EXPECT_EQ(certTemplateValue(CertSrv, "state", buf, sizeof buf), 6);
  EXPECT_STREQ(buf, "ISSUED");
  releaseCertFields();
}

} // namespace
