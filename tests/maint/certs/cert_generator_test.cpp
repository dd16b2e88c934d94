// The key generator: the subject, alternative names, validity and serial
// number of what it makes as the openssl command line reads them, requests
// that verify, the key sizes it accepts, the modes of its files, and the old
// pair kept whole when the new one cannot be written.
#include "vevevadezi/vym/maint/cert_generator.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "support/task_test_support.h"
#include "support/temp_root.h"
#include "support/test_certs.h"
#include "vevevadezi/vym/core/files/cert_files.h"
#include "vevevadezi/vym/maint/cert_fields.h"
#include "vevevadezi/vym/maint/certs/cert_request.h"

using namespace vym::files;
using namespace vym::maint;

namespace {

TEST(CertRequestText, AltNamesAreCutAtCommasAndBlanksAndTyped) {
  struct Case {
    const char *san;
    const char *text;
  };
  const Case cases[] = {
      {"host1 ,10.0.0.1, intranet", "DNS:host1, IP:10.0.0.1, DNS:intranet"},
      {"  2001:db8::1  ", "IP:2001:db8::1"},
      // Not a host address: the network and broadcast forms are names.
      {"192.0.2.0,192.0.2.255", "DNS:192.0.2.0, DNS:192.0.2.255"},
      {"", ""},
      {" , ,", ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(altNameText(c.san), c.text) << c.san;
}

TEST(CertRequestText, AltNamesStopAtTheItemThatPassesTheLimit) {
  std::string name(120, 'a');
  std::string text = altNameText(name + " " + name + " " + name);
  EXPECT_EQ(text, "DNS:" + name + ", DNS:" + name);
  EXPECT_LE(text.size(), static_cast<size_t>(kMaxAltNameText));
}

TEST(CertRequestText, ValidityIsUtcTimeBefore2050AndGeneralizedTimeFromThen) {
  EXPECT_EQ(validityText(2019, 5, 1), "190501000000Z");
  EXPECT_EQ(validityText(2049, 12, 31), "491231000000Z");
  EXPECT_EQ(validityText(2050, 1, 1), "20500101000000Z");
  EXPECT_EQ(validityText(2060, 5, 1), "20600501000000Z");
}

TEST(CertRequestText, OnlyTheFormsKeySizesAreSupported) {
  for (int bits : {1024, 2048, 4096})
    EXPECT_TRUE(isSupportedKeyBits(bits)) << bits;
  for (int bits : {-1024, 0, 512, 1023, 3000, 8192, 100000})
    EXPECT_FALSE(isSupportedKeyBits(bits)) << bits;
}

class CertGeneratorTest : public ::testing::Test {
protected:
  void SetUp() override {
    root.makeDir("/flash");
    releaseCertFields();
    fields = getCertFields();
    const std::pair<int, const char *> input[] = {
        {SlotCn, "box.example"},
        {SlotOn, "Vevevadezi"},
        {SlotOu, "Lab"},
        {SlotLn, "Musterstadt"},
        {SlotSn, "Germany"},
        {SlotCtry, "DE"},
        {SlotDc, "example/com"},
        {SlotSan, "host1 ,10.0.0.1, intranet"},
        {SlotMail, "support@vevevadezi.example"},
        {SlotSYear, "2019"},
        {SlotSMon, "5"},
        {SlotSDay, "1"},
        {SlotEYear, "2060"},
        {SlotEMon, "5"},
        {SlotEDay, "1"},
    };
    for (const auto &f : input)
      fields->setField(f.first, f.second, -1, 0, nullptr, false);
  }
  void TearDown() override {
    setCertGenState(CertGenIdle);
    releaseCertFields();
  }
  std::string host(int index) const { return root.host(certFilePath(index)); }
  mode_t modeOf(int index) const {
    struct stat st {};
    return stat(host(index).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  TempRoot root;
  CertFields *fields = nullptr;
};

TEST_F(CertGeneratorTest, SelfSignedCertificateCarriesTheFieldsAsOpensslReadsThem) {
  ASSERT_EQ(fields->validateFor(CertSrv), 1);
  ASSERT_EQ(generateKeyAndCertificate(fields, CertFields::kInitialKeyBits), 1);
  EXPECT_EQ(certGenerationDone(), 1);
  std::string cert = host(CertSrv);
  // Subject in the order C, ST, L, O, OU, CN, DC..., emailAddress.
  EXPECT_EQ(TestCerts::x509(cert, "-subject -nameopt compat"),
            "subject=/C=DE/ST=Germany/L=Musterstadt/O=Vevevadezi/OU=Lab/CN=box.example/DC=example/DC=com/"
            "emailAddress=support@vevevadezi.example\n");
  std::string text = TestCerts::x509(cert, "-text");
  EXPECT_NE(text.find("Version: 3"), std::string::npos) << text;
  EXPECT_NE(text.find("DNS:host1, IP Address:10.0.0.1, DNS:intranet"), std::string::npos) << text;
  EXPECT_NE(text.find("Not Before: May  1 00:00:00 2019 GMT"), std::string::npos) << text;
  EXPECT_NE(text.find("Not After : May  1 00:00:00 2060 GMT"), std::string::npos) << text;
  EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos) << "the size the box chooses" << text;
  EXPECT_NE(text.find("sha256WithRSAEncryption"), std::string::npos) << text;
  // It verifies as its own issuer, and the key belongs to it.
  CliResult verify = runCli("openssl verify -CAfile " + cert + " " + cert);
  EXPECT_EQ(verify.status, 0) << verify.out;
  EXPECT_EQ(runCli("openssl pkey -in " + host(CertPkey) + " -pubout").out,
            runCli("openssl x509 -in " + cert + " -noout -pubkey").out);
  // The key is the owner's alone.
  EXPECT_EQ(modeOf(CertPkey) & 077, 0u);
}

TEST_F(CertGeneratorTest, EveryCertificateHasAPositiveSerialOfItsOwn) {
  std::vector<std::string> serials;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(fields->validateFor(CertSrv), 1);
    ASSERT_EQ(generateKeyAndCertificate(fields, CertFields::kInitialKeyBits), 1);
    serials.push_back(TestCerts::x509(host(CertSrv), "-serial"));
    EXPECT_NE(serials.back(), "serial=00\n");
    EXPECT_EQ(serials.back().find("serial=-"), std::string::npos) << serials.back();
  }
  EXPECT_NE(serials[0], serials[1]);
}

TEST_F(CertGeneratorTest, RequestVerifiesAndReplacesTheCertificateOfTheOldRequest) {
  root.write(certFilePath(CertRcert), "issued for an older request");
  ASSERT_EQ(fields->validateFor(CertReq), 1);
  ASSERT_EQ(generateKeyAndCertificate(fields, 2048), 1);
  CliResult verify = runCli("openssl req -verify -noout -text -in " + host(CertReq));
  EXPECT_EQ(verify.status, 0) << verify.out;
  EXPECT_NE(verify.out.find("verify OK"), std::string::npos) << verify.out;
  EXPECT_NE(verify.out.find("Public-Key: (2048 bit)"), std::string::npos) << verify.out;
  EXPECT_NE(verify.out.find("DNS:host1, IP Address:10.0.0.1, DNS:intranet"), std::string::npos) << verify.out;
  EXPECT_NE(verify.out.find("DC = example, DC = com"), std::string::npos) << verify.out;
  EXPECT_EQ(modeOf(CertRpriv) & 077, 0u);
  EXPECT_EQ(modeOf(CertRcert), 0u) << "the old issued certificate stays";
  // The self-signed pair is not touched by a request.
  EXPECT_EQ(modeOf(CertPkey), 0u);
}

TEST_F(CertGeneratorTest, EmptyFieldsGiveNoNameEntries) {
  fields->setField(SlotOu, "", 0, 0, nullptr, false);
  fields->setField(SlotDc, "", 0, 0, nullptr, false);
  fields->setField(SlotMail, "", 0, 0, nullptr, false);
  ASSERT_EQ(fields->validateFor(CertSrv), 1);
  ASSERT_EQ(generateKeyAndCertificate(fields, CertFields::kInitialKeyBits), 1);
  EXPECT_EQ(TestCerts::x509(host(CertSrv), "-subject -nameopt compat"),
            "subject=/C=DE/ST=Germany/L=Musterstadt/O=Vevevadezi/CN=box.example\n");
}

TEST_F(CertGeneratorTest, ACountryOfOtherThanTwoLettersIsRefused) {
  for (const char *country : {"D", "DEU", "1E"}) {
    fields->setField(SlotCtry, country, -1, 0, nullptr, false);
    EXPECT_EQ(fields->validateFor(CertSrv), 0) << country;
  }
}

TEST_F(CertGeneratorTest, AFailedWriteKeepsTheOldPairWhole) {
  root.write(certFilePath(CertPkey), "old key");
  // The certificate cannot replace a directory.
  ASSERT_EQ(mkdir(host(CertSrv).c_str(), 0755), 0);
  ASSERT_EQ(fields->validateFor(CertSrv), 1);
  EXPECT_EQ(generateKeyAndCertificate(fields, CertFields::kInitialKeyBits), 0);
  EXPECT_EQ(certGenerationDone(), 1) << "the pages stop waiting";
  EXPECT_EQ(readWholeFile(host(CertPkey)), "old key");
}

TEST_F(CertGeneratorTest, KeySizesOutsideTheFormsChoicesStartNothing) {
  for (int bits : {0, -1, 100000}) {
    ASSERT_EQ(fields->validateFor(CertSrv), 1);
    EXPECT_EQ(startCertGenerator(bits), -1) << bits;
    EXPECT_EQ(certGenState(), CertGenIdle) << bits;
    // Straight into the generation: refused there too, nothing written.
    EXPECT_EQ(generateKeyAndCertificate(fields, bits), 0) << bits;
    EXPECT_EQ(modeOf(CertPkey), 0u);
  }
}

TEST_F(CertGeneratorTest, TheTaskGeneratesAndLoadsTheNewCertificate) {
  // Not validated: nothing starts.
  EXPECT_EQ(startCertGenerator(2048), 2048);
  ASSERT_EQ(fields->validateFor(CertSrv), 1);
  ASSERT_GT(startCertGenerator(2048), 0);
  for (int i = 0; i < 6000 && !certGenerationDone(); ++i)
    usleep(10000);
  ASSERT_EQ(certGenerationDone(), 1);
  ASSERT_TRUE(waitForTaskCount(0, 60000));
  EXPECT_EQ(certField(SlotSha2), TestCerts::x509(host(CertSrv), "-fingerprint -sha256").substr(19, 95));
}

} // namespace
