// The SSL pages: cipher cells, the offered cipher list, the library version
// and the encryption level.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <string>

#include "form_fixture.h"
#include "support/tls_link.h"
#include "vevevadezi/vym/notify/mail_figures.h"
#include "vevevadezi/vym/params/int_param.h"
#include "vevevadezi/vym/usbsrv/server/kiv_ssl_text.h"
#include "vevevadezi/vym/web/forms/ssl_page.h"

using namespace vym::web;
using namespace vym::web::testing;

namespace {

TEST(SslCells, CipherDescriptionAsCells) {
  const std::string tls12 =
      "TLSv1.2 ECDHE-RSA-AES256-GCM-SHA384 TLSv1.2 Kx=ECDH     Au=RSA  Enc=AESGCM(256) Mac=AEAD\n";
  const std::string tls13 = "TLSv1.3 TLS_AES_128_GCM_SHA256 TLSv1.3 Kx=any Au=any Enc=AESGCM(128) Mac=AEAD\n";
  struct Case {
    const char *name;
    const std::string &described;
    bool details;
    const char *cells;
  } cases[] = {
      {"ssl page", tls12, false, "TLSv1.2 </td><td> ECDHE-RSA-AES256-GCM-SHA384"},
      {"details page", tls12, true,
       "TLSv1.2, ECDHE-RSA-AES256-GCM-SHA384, Kx=ECDH, Au=RSA, Enc=AESGCM(256), Mac=AEAD"},
      {"tls 1.3 name kept on the ssl page", tls13, false, "TLSv1.3 </td><td> TLS_AES_128_GCM_SHA256"},
      {"tls 1.3 name left out of the details", tls13, true,
       "TLSv1.3, Kx=any, Au=any, Enc=AESGCM(128), Mac=AEAD"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.cells, cipherCells(c.described, c.details)) << c.name;
  }
}

TEST(SslCells, OddCipherCountGetsARowOfItsOwn) {
  VariableStore vars;
  setCipherListVars(vars, {{"TLSv1.3", "A"}, {"TLSv1.2", "B"}, {"TLSv1.2", "C"}});
  EXPECT_STREQ("<td>TLSv1.3+A</td><td>TLSv1.2+B</td>", vars.find("Ciphers_0"));
  EXPECT_STREQ("<td>TLSv1.2+C</td>", vars.find("Ciphers_1"));
  EXPECT_EQ(1, vars.getCounter("Ciphers"));
}

TEST(SslCells, LibraryVersionAndLevels) {
  EXPECT_EQ("3.0.19, 27 Jan 2026", libraryVersionText("Lib 3.0.19 27 Jan 2026"));
  EXPECT_EQ("3.2,", libraryVersionText("Lib 3.2"));
  EXPECT_EQ(nullptr, encryptionLevelName(0));
  EXPECT_STREQ("Low", encryptionLevelName(1));
  EXPECT_STREQ("Any", encryptionLevelName(4));
  EXPECT_EQ(nullptr, encryptionLevelName(5));
}

TEST_F(FormTest, SslPagesOverPlainAndTls) {
  ASSERT_NE(0, table->find("security")->set("3"));
  auto plain = request("/security/ssl.html", "");
  ASSERT_EQ(1, sslPage(*plain, context()));
  EXPECT_STREQ("<td></td>", plain->store.find("CipherInfo"));
  EXPECT_STREQ("High", plain->store.find("EncLevel"));

  SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
  ASSERT_NE(nullptr, ctx);
  SSL *ssl = SSL_new(ctx);
  ASSERT_NE(nullptr, ssl);
  auto details = request("/security/details.html", "");
  details->tls = ssl;
  ASSERT_EQ(1, sslPage(*details, context()));
  EXPECT_EQ(nullptr, details->store.find("CipherInfo")); // no handshake, no cipher
  EXPECT_NE(nullptr, details->store.find("SSLEAY_VERSION"));
  EXPECT_GT(details->store.getCounter("Ciphers"), 0);
  const char *first = details->store.find("Ciphers_0");
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(0, std::string(first).compare(0, 7, "<td>TLS"));
  SSL_free(ssl);
  SSL_CTX_free(ctx);
}

// The TLS texts of the services: the USB server's from a real TLS link, the
// mail clients' as they store them.
class ServiceTlsTest : public TlsPairsTest {
protected:
  void SetUp() override {
    TlsPairsTest::SetUp();
    vym::usbsrv::clearKivSslText();
    vym::notify::mailStatistics().reset();
    table = vym::params::ParamTable::build();
    ASSERT_NE(nullptr, table);
    registry = std::make_unique<PageRegistry>(kDevicePages, kDevicePageCount, *table);
  }
  void TearDown() override {
    vym::usbsrv::clearKivSslText();
    vym::notify::mailStatistics().reset();
  }
  std::unique_ptr<FakeRequest> page(const char *path) {
    auto r = std::make_unique<FakeRequest>();
    r->page = registry->findPage(path);
    EXPECT_EQ(1, sslPage(*r, FormContext{*table, *registry}));
    return r;
  }

  std::unique_ptr<vym::params::ParamTable> table;
  std::unique_ptr<PageRegistry> registry;
};

TEST_F(ServiceTlsTest, NoneStoredShowsError) {
  for (const char *path : {"/security/ssl.html", "/security/details.html"}) {
    auto r = page(path);
    for (const char *name : {"KivSSL", "Pop3SSL", "SmtpSSL"}) {
      ASSERT_NE(nullptr, r->store.find(name)) << path << " " << name;
      EXPECT_STREQ(kNoTlsDescription, r->store.find(name)) << path << " " << name;
    }
  }
}

TEST_F(ServiceTlsTest, StoredDescriptionsInThePagesCells) {
  TlsLink link;
  ASSERT_TRUE(link.handshake());
  vym::usbsrv::noteKivSslText(link.server.get());
  const std::string kiv = vym::usbsrv::kivSslText();
  ASSERT_FALSE(kiv.empty());
  vym::notify::mailStatistics().setSmtpTlsText(
      "TLSv1.2 ECDHE-RSA-AES256-GCM-SHA384 TLSv1.2 Kx=ECDH     Au=RSA  Enc=AESGCM(256) Mac=AEAD\n");

  auto ssl = page("/security/ssl.html");
  EXPECT_EQ(cipherCells(kiv, false), ssl->store.find("KivSSL"));
  EXPECT_NE(std::string::npos, std::string(ssl->store.find("KivSSL")).find(" </td><td> "));
  EXPECT_STREQ("TLSv1.2 </td><td> ECDHE-RSA-AES256-GCM-SHA384", ssl->store.find("SmtpSSL"));
  EXPECT_STREQ(kNoTlsDescription, ssl->store.find("Pop3SSL"));

  auto details = page("/security/details.html");
  EXPECT_EQ(cipherCells(kiv, true), details->store.find("KivSSL"));
  EXPECT_STREQ("TLSv1.2, ECDHE-RSA-AES256-GCM-SHA384, Kx=ECDH, Au=RSA, Enc=AESGCM(256), Mac=AEAD",
               details->store.find("SmtpSSL"));
}

} // namespace
