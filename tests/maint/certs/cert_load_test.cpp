// Certificates and requests made with the openssl command line, loaded into
// the field store and compared with what the command line reads from them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdint.h>
#include <stdio.h>
#include <string>
#include <time.h>
#include <vector>

#include "support/temp_root.h"
#include "support/test_certs.h"
#include "vevevadezi/vym/core/files/cert_files.h"
#include "vevevadezi/vym/maint/cert_fields.h"

using namespace vym::files;
using namespace vym::maint;

namespace {

// Loads a file of the test's own directory (outside the root) through its
// descriptor.
int loadHostFile(int index, const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return fd < 0 ? 0 : loadCertFields(index, nullptr, fd);
}

// Days since 1970-01-01 of a civil date, without time_t (32 bits on the
// target, where 2050 does not fit).
int64_t daysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Days from now to the middle of June of a year (for an end date in it).
int daysUntilJune(int year) {
  return static_cast<int>(daysFromCivil(year, 6, 15) - static_cast<int64_t>(time(nullptr)) / 86400);
}

// "notAfter=2050-06-15 12:00:00Z" -> {"2050", "06", "15"}.
std::vector<std::string> cliDate(const std::string &cert, const char *which) {
  std::string text = TestCerts::x509(cert, std::string("-") + which + " -dateopt iso_8601");
  size_t eq = text.find('=');
  if (eq == std::string::npos || text.size() < eq + 11)
    return {};
  return {text.substr(eq + 1, 4), text.substr(eq + 6, 2), text.substr(eq + 9, 2)};
}

// What follows "<label>=" in the command line's output, up to the line end.
std::string cliValue(const std::string &text, const std::string &label) {
  size_t at = text.find(label + "=");
  if (at == std::string::npos)
    return "<none>";
  size_t start = at + label.size() + 1;
  return text.substr(start, text.find('\n', start) - start);
}

std::string cliKeyBits(const std::string &file, bool request = false) {
  std::string text =
      runCli(std::string("openssl ") + (request ? "req" : "x509") + " -in " + file + " -noout -text").out;
  size_t at = text.find("Public-Key: (");
  return at == std::string::npos ? "<none>" : text.substr(at + 13, text.find(' ', at + 13) - at - 13);
}

std::string joined(const std::vector<std::string> &values, const char *separator) {
  std::string text;
  for (const std::string &v : values)
    text += (text.empty() ? "" : separator) + v;
  return text;
}

class CertLoadTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    certs = new TestCerts();
    ca = certs->selfSigned("ca", "rsa:1024", "/C=DE/O=Test CA/CN=Test Root/DC=corp/DC=example");
    std::string far = "-days " + std::to_string(daysUntilJune(2050));
    made = {
        {"DC pair", certs->selfSigned("dc", "rsa:1024", "/CN=dc-host/O=Org/DC=example/DC=com")},
        {"SAN names and an address",
         certs->selfSigned("san", "rsa:1024", "/CN=host1/O=Org",
                           "-days 30 -addext subjectAltName=DNS:host1,DNS:host2,IP:10.0.0.1")},
        {"GeneralizedTime end in 2050", certs->selfSigned("far", "rsa:2048", "/CN=far/O=Org", far)},
        {"EC key", certs->selfSigned("ec", "ec -pkeyopt ec_paramgen_curve:P-256", "/CN=ec-host/O=EC Org")},
        {"slash and non-ASCII values",
         certs->selfSigned("utf8", "rsa:1024",
                           "/C=DE/ST=Bayern/L=M\xC3\xBCnchen/O=A\\/B GmbH/OU=Entwicklung \xE2\x80\x93 Labor/"
                           "CN=Stra\xC3\x9F"
                           "e/emailAddress=admin@box.example")},
        {"issued by a CA",
         certs->signedBy("leaf", ca,
                         "/C=DE/L=Town/O=Leaf Org/OU=Unit/CN=leaf.example/emailAddress=l@x.example")},
    };
  }
  static void TearDownTestSuite() {
    delete certs;
    certs = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(certs->ok()) << certs->failures();
    setCertGenState(CertGenIdle);
    releaseCertFields();
  }

  static TestCerts *certs;
  static TestCerts::Pair ca;
  static std::vector<std::pair<const char *, TestCerts::Pair>> made;
  TempRoot root;
};
TestCerts *CertLoadTest::certs = nullptr;
TestCerts::Pair CertLoadTest::ca;
std::vector<std::pair<const char *, TestCerts::Pair>> CertLoadTest::made;

// Each name field against the command line's reading of the same name.
void expectNameFields(const std::string &file, const char *which, int offset, bool request = false) {
  auto cli = TestCerts::nameFields(file, which, request);
  struct Key {
    const char *cliName;
    int slot;
  };
  const Key keys[] = {
      {"commonName", SlotCn},    {"organizationName", SlotOn},    {"organizationalUnitName", SlotOu},
      {"localityName", SlotLn},  {"stateOrProvinceName", SlotSn}, {"countryName", SlotCtry},
      {"emailAddress", SlotMail}};
  for (const Key &k : keys) {
    auto it = cli.find(k.cliName);
    EXPECT_EQ(certField(k.slot + offset), it == cli.end() ? "" : it->second.front())
        << which << " " << k.cliName;
  }
  auto dc = cli.find("domainComponent");
  EXPECT_EQ(certField(SlotDc + offset), dc == cli.end() ? "" : joined(dc->second, "/")) << which << " DC";
}

TEST_F(CertLoadTest, FieldsMatchTheCommandLine) {
  for (const auto &[what, pair] : made) {
    SCOPED_TRACE(what);
    ASSERT_EQ(loadHostFile(CertFsrv, pair.cert), 1);
    expectNameFields(pair.cert, "-subject", 0);
    expectNameFields(pair.cert, "-issuer", CertFields::kIssuerOffset);
    std::vector<std::string> start = cliDate(pair.cert, "startdate"), end = cliDate(pair.cert, "enddate");
    ASSERT_EQ(start.size(), 3u);
    ASSERT_EQ(end.size(), 3u);
    EXPECT_EQ(certField(SlotSYear) + "-" + certField(SlotSMon) + "-" + certField(SlotSDay),
              joined(start, "-"));
    EXPECT_EQ(certField(SlotEYear) + "-" + certField(SlotEMon) + "-" + certField(SlotEDay), joined(end, "-"));
    EXPECT_EQ(certField(SlotSha1),
              cliValue(TestCerts::x509(pair.cert, "-fingerprint -sha1"), "sha1 Fingerprint"));
    EXPECT_EQ(certField(SlotSha2),
              cliValue(TestCerts::x509(pair.cert, "-fingerprint -sha256"), "sha256 Fingerprint"));
    EXPECT_EQ(std::to_string(certKeyBits()), cliKeyBits(pair.cert));
    char hash[16];
    snprintf(hash, sizeof hash, "%08lx\n", certSubjectHash());
    EXPECT_EQ(hash, TestCerts::x509(pair.cert, "-subject_hash"));
    snprintf(hash, sizeof hash, "%08lx\n", certIssuerHash());
    EXPECT_EQ(hash, TestCerts::x509(pair.cert, "-issuer_hash"));
    EXPECT_EQ(lastCertFile(), CertFsrv);
  }
}

TEST_F(CertLoadTest, TheCasesThatNeedCare) {
  struct Case {
    size_t cert;
    int slot;
    const char *value;
  };
  const Case cases[] = {
      {0, SlotDc, "example/com"},
      {1, SlotSan, "DNS:host1, DNS:host2, IP:10.0.0.1"},
      {2, SlotEYear, "2050"},
      {2, SlotEMon, "06"},
      {3, SlotCn, "ec-host"},
      {4, SlotOn, "A/B GmbH"},
      {4, SlotLn, "M\xC3\xBCnchen"},
      {4, SlotOu, "Entwicklung \xE2\x80\x93 Labor"},
      {4, SlotCn,
       "Stra\xC3\x9F"
       "e"},
      {5, SlotIssuer + SlotDc, "corp/example"},
      {5, SlotIssuer + SlotCn, "Test Root"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(made[c.cert].first);
    ASSERT_EQ(loadHostFile(CertFsrv, made[c.cert].second.cert), 1);
    EXPECT_EQ(certField(c.slot), c.value) << "slot " << c.slot;
  }
  ASSERT_EQ(loadHostFile(CertFsrv, made[3].second.cert), 1);
  EXPECT_EQ(certKeyBits(), 256) << "an EC key counts its curve's bits";
}

// Names too long for the field store's text area: the load still succeeds,
// and says which fields the pages will show empty.
TEST_F(CertLoadTest, FieldsThatDoNotFitAreReportedAtLoad) {
  std::string subject = "/CN=long-name/O=Org";
  for (int i = 0; i < 40; ++i)
    subject += "/DC=" + std::string(60, static_cast<char>('a' + i % 26));
  TestCerts::Pair longName = certs->selfSigned("long", "rsa:1024", subject);
  ASSERT_TRUE(certs->ok()) << certs->failures();
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(loadHostFile(CertFsrv, longName.cert), 1);
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(certField(SlotCn), "long-name");
  EXPECT_NE(said.find("Certificate fields too long to show (/flash/cert_fsrv.pem): "), std::string::npos)
      << said;
  EXPECT_NE(said.find("dc"), std::string::npos) << said;
  EXPECT_NE(said.find("sha1"), std::string::npos) << "the fields after the long one are gone too: " << said;

  ::testing::internal::CaptureStderr();
  ASSERT_EQ(loadHostFile(CertFsrv, made[0].second.cert), 1);
  said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "") << "a certificate that fits says nothing";
}

TEST_F(CertLoadTest, RequestsGiveSubjectNamesAndKeyButNoIssuer) {
  TestCerts::Pair req = certs->request("req", "rsa:1024", "/C=DE/L=Town/O=Org/CN=box.example/DC=a/DC=b",
                                       "-addext subjectAltName=DNS:box.example,IP:2001:db8::1");
  ASSERT_TRUE(certs->ok()) << certs->failures();
  // A certificate first, so that the request's load must clear its issuer.
  ASSERT_EQ(loadHostFile(CertFsrv, made[5].second.cert), 1);
  ASSERT_EQ(loadHostFile(CertReq, req.cert), 1);
  expectNameFields(req.cert, "-subject", 0, true);
  EXPECT_EQ(certField(SlotSan), "DNS:box.example, IP:2001:db8::1");
  EXPECT_EQ(certField(SlotIssuer + SlotCn), "");
  EXPECT_EQ(certField(SlotSha1), "");
  EXPECT_EQ(certField(SlotEYear), "");
  EXPECT_EQ(std::to_string(certKeyBits()), cliKeyBits(req.cert, true));
  EXPECT_EQ(lastCertFile(), CertReq);
}

TEST_F(CertLoadTest, WhatIsNotACertificateLeavesTheStoreAlone) {
  ASSERT_EQ(loadHostFile(CertFsrv, made[0].second.cert), 1);
  root.write("/flash/cert_fsrv.pem",
             "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n-----END CERTIFICATE-----\n");
  EXPECT_EQ(loadCertFields(CertFsrv, nullptr, -1), 0);
  EXPECT_EQ(loadCertFields(CertFsrv, "/flash/missing.pem", -1), 0);
  EXPECT_EQ(loadHostFile(CertReq, made[0].second.cert), 0) << "a certificate is no request";
  EXPECT_EQ(certField(SlotCn), "dc-host");
}

// A certificate from before 2000 (UTCTime "98..."): its start year is 1998.
TEST_F(CertLoadTest, UtcTimeYearsBefore2000) {
  EVP_PKEY *key = EVP_EC_gen("P-256");
  X509 *cert = X509_new();
  ASSERT_NE(key, nullptr);
  X509_set_version(cert, 2);
  ASN1_TIME_set_string(X509_getm_notBefore(cert), "980101000000Z");
  ASN1_TIME_set_string(X509_getm_notAfter(cert), "490630000000Z");
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>("old"), -1, -1, 0);
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  X509_set_pubkey(cert, key);
  X509_sign(cert, key, EVP_sha256());
  std::string path = certs->path("old.crt");
  FILE *f = fopen(path.c_str(), "w");
  PEM_write_X509(f, cert);
  fclose(f);
  X509_free(cert);
  EVP_PKEY_free(key);
  ASSERT_EQ(loadHostFile(CertFsrv, path), 1);
  EXPECT_EQ(certField(SlotSYear), "1998");
  EXPECT_EQ(certField(SlotEYear), "2049");
  EXPECT_EQ(certField(SlotEMon), "06");
  EXPECT_EQ(certField(SlotEDay), "30");
}

} // namespace
