// The SSL pages: cipher cells, the offered cipher list, the library version
// and the encryption level.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <string>

#include "form_fixture.h"
#include "vevevadezi/vym/params/int_param.h"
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

} // namespace
