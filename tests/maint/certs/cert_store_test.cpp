// The certificate files below "/flash": uploads (parsed before anything is
// replaced, the CA store by subject hash, the size limit, explicit modes),
// deletion with the card copies and unsafe names, status and reads, and the
// CA link at start and the restore from the card.
#include "vevevadezi/vym/maint/cert_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <stdio.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_root.h"
#include "support/test_certs.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/files/cert_files.h"
#include "vevevadezi/vym/core/files/file_utils.h"
#include "vevevadezi/vym/core/files/slot_state.h"
#include "vevevadezi/vym/core/net/tls_session.h"
#include "vevevadezi/vym/core/text/byte_buffer.h"
#include "vevevadezi/vym/params/param_hooks.h"
#include "vevevadezi/vym/params/param_settings_source.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/params/product_features.h"

using namespace vym::config;
using namespace vym::files;
using namespace vym::maint;
using namespace vym::params;

namespace {

// The card copy of a file below "/flash".
std::string cardCopy(const char *flashPath) {
  return std::string("/var/slot1") + (flashPath + strlen("/flash"));
}

class CertStoreTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    certs = new TestCerts();
    ca = certs->selfSigned("ca", "rsa:1024", "/C=DE/O=Store CA/CN=Store Root");
    // Same subject, another key: the same CA store name, other content.
    caAgain = certs->selfSigned("ca2", "rsa:1024", "/C=DE/O=Store CA/CN=Store Root");
    other = certs->selfSigned("other", "rsa:1024", "/C=DE/O=Other/CN=Other Root");
    mime = certs->selfSigned("mime", "rsa:2048", "/CN=mail.example/O=Mail");
    ecMail = certs->selfSigned("mime-ec", "ec -pkeyopt ec_paramgen_curve:P-256", "/CN=ec.example/O=Mail");
    weakMail = certs->selfSigned("mime-weak", "rsa:512", "/CN=weak.example/O=Mail");
  }
  static void TearDownTestSuite() {
    delete certs;
    certs = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(certs->ok()) << certs->failures();
    setParamHooks(ParamHooks{});
    table = ParamTable::build();
    ASSERT_NE(table, nullptr);
    saved = productInfo();
    ProductInfo p{};
    p.product_id = 353; // a product with the SD card feature
    p.usb_ports_phy = 8;
    strcpy(p.default_name, "nus-store");
    productInfo() = p;
    setRuntimeEnv(*table, productInfo());
    setParamTable(table.get());
    installParamSettingsSource();
    root.makeDir("/flash");
    root.makeDir("/var/slot1");
    setCertGenState(CertGenIdle);
    releaseCertFields();
  }
  void TearDown() override {
    vym::config::setSettingsSource(nullptr);
    setParamTable(nullptr);
    productInfo() = saved;
    publishStorageSlotState(SlotNoCard);
    setCertGenState(CertGenIdle);
    releaseCertFields();
  }

  // Uploads text as the file of index, through a descriptor whose offset is
  // at its end (as a receiver leaves it).
  int upload(int index, const std::string &text, const char **refusal = nullptr) {
    std::string path = root.host("/tmp-upload");
    FILE *f = fopen(path.c_str(), "w+");
    fwrite(text.data(), 1, text.size(), f);
    fflush(f);
    int rc = CertRdWrite(getCertFields(), index, fileno(f), refusal);
    fclose(f);
    unlink(path.c_str());
    return rc;
  }
  static std::string caName(const TestCerts::Pair &pair) {
    std::string hash = TestCerts::x509(pair.cert, "-subject_hash");
    return "/flash/" + hash.substr(0, 8) + ".0";
  }
  mode_t modeOf(const char *appliancePath) {
    struct stat st;
    return stat(root.host(appliancePath).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  static TestCerts *certs;
  static TestCerts::Pair ca, caAgain, other, mime, ecMail, weakMail;
  TempRoot root;
  std::unique_ptr<ParamTable> table;
  ProductInfo saved;
};
TestCerts *CertStoreTest::certs = nullptr;
TestCerts::Pair CertStoreTest::ca, CertStoreTest::caAgain, CertStoreTest::other, CertStoreTest::mime,
    CertStoreTest::ecMail, CertStoreTest::weakMail;

TEST_F(CertStoreTest, CaUploadIsStoredUnderItsHashAndReplaced) {
  std::string name = caName(ca);
  ASSERT_EQ(upload(CertTmp, readWholeFile(ca.cert)), 1);
  EXPECT_EQ(root.read(name.c_str()), readWholeFile(ca.cert));
  EXPECT_EQ(modeOf(name.c_str()), 0700u);
  EXPECT_EQ(certField(SlotCn), "Store Root") << "the upload's fields";
  ASSERT_EQ(upload(CertTmp, readWholeFile(caAgain.cert)), 1);
  EXPECT_EQ(root.read(name.c_str()), readWholeFile(caAgain.cert)) << "the same subject replaces it";
  EXPECT_EQ(root.read("/flash/cert.tmp"), "<missing>");
}

TEST_F(CertStoreTest, UploadsThatMustNotReplaceTheGoodFile) {
  struct Case {
    const char *what;
    int index;
    std::string text;
  };
  std::string pem = readWholeFile(mime.cert);
  // Text before the PEM block is allowed; a line of it pads the upload.
  std::string padded = std::string(kMaxCertUpload - pem.size(), '#') + "\n" + pem;
  const Case cases[] = {
      {"not a certificate", CertMime, "hello, this is no certificate\n"},
      {"empty", CertMime, ""},
      {"a key for a certificate", CertMime, readWholeFile(mime.key)},
      {"a certificate for a request", CertReq, pem},
      {"one byte over the limit", CertMime, padded},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const char *target = certFilePath(c.index);
    root.write(target, "the good file\n", 0744);
    EXPECT_EQ(upload(c.index, c.text), 0);
    EXPECT_EQ(root.read(target), "the good file\n");
  }
  // At the limit exactly it is taken.
  std::string fits = std::string(kMaxCertUpload - pem.size() - 1, '#') + "\n" + pem;
  EXPECT_EQ(upload(CertMime, fits), 1);
  EXPECT_EQ(root.read("/flash/cert_mime.pem"), fits);
}

// The mails are encrypted for the S/MIME recipient's key: a key other than
// RSA (EC, Ed25519) cannot take their content key and an RSA key shorter
// than 1024 bits would not protect it (by its own size: the library rates
// keys from 930 bits as high as 1024-bit ones). Either is refused with its
// reason, by upload and from the card, and the installed certificate stays;
// an RSA key of 1024 bits is taken.
TEST_F(CertStoreTest, AnSmimeRecipientWhoseKeyCannotProtectTheMailsIsRefused) {
  TestCerts::Pair floor = certs->selfSigned("mime-1024", "rsa:1024", "/CN=floor.example/O=Mail");
  TestCerts::Pair rsa930 = certs->selfSigned("mime-930", "rsa:930", "/CN=930.example/O=Mail");
  TestCerts::Pair rsa1023 = certs->selfSigned("mime-1023", "rsa:1023", "/CN=1023.example/O=Mail");
  TestCerts::Pair ed25519 = certs->selfSigned("mime-ed25519", "ed25519", "/CN=ed.example/O=Mail");
  ASSERT_TRUE(certs->ok()) << certs->failures();
  struct Case {
    const char *what;
    const TestCerts::Pair &pair;
    const char *refusal; // null: taken
  } cases[] = {
      {"an EC key", ecMail, kRecipientFaultNotRsa},
      {"an Ed25519 key", ed25519, kRecipientFaultNotRsa},
      {"a 512-bit RSA key", weakMail, vym::net::kPairFaultBelowFloor},
      {"a 930-bit RSA key", rsa930, vym::net::kPairFaultBelowFloor},
      {"a 1023-bit RSA key", rsa1023, vym::net::kPairFaultBelowFloor},
      {"a 1024-bit RSA key", floor, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string installed = readWholeFile(mime.cert), offered = readWholeFile(c.pair.cert);
    root.write("/flash/cert_mime.pem", installed, 0700);
    const char *refusal = "not set";
    EXPECT_EQ(upload(CertMime, offered, &refusal), c.refusal == nullptr ? 1 : 0);
    EXPECT_EQ(refusal, c.refusal);
    EXPECT_EQ(root.read("/flash/cert_mime.pem"), c.refusal == nullptr ? offered : installed);

    root.write("/flash/cert_mime.pem", installed, 0700);
    root.write("/var/slot1/cert_mime.pem", offered);
    restoreCertFiles("/var/slot1");
    EXPECT_EQ(root.read("/flash/cert_mime.pem"), c.refusal == nullptr ? offered : installed)
        << "from the card";
  }
}

// The certificates the box shows and the request are readable by others
// (0744); keys and the S/MIME recipient are not (0700). The mode does not
// depend on the umask.
TEST_F(CertStoreTest, UploadModesAndFieldsOfTheNewFile) {
  TestCerts::Pair request = certs->request("req", "rsa:1024", "/C=DE/O=Req/CN=req.example");
  ASSERT_TRUE(certs->ok()) << certs->failures();
  struct Case {
    int index;
    const char *path;
    std::string text;
    mode_t mode;
    const char *cn;
  };
  const Case cases[] = {
      {CertSrv, "/flash/cert_srv.pem", readWholeFile(other.cert), 0744, "Other Root"},
      {CertFsrv, "/flash/cert_fsrv.pem", readWholeFile(ca.cert), 0744, "Store Root"},
      {CertRcert, "/flash/cert_rcert.pem", readWholeFile(other.cert), 0744, "Other Root"},
      {CertReq, "/flash/cert_req.pem", readWholeFile(request.cert), 0744, "req.example"},
      {CertMime, "/flash/cert_mime.pem", readWholeFile(mime.cert), 0700, "mail.example"},
  };
  for (mode_t mask : {mode_t{0}, mode_t{077}}) {
    umask(mask);
    for (const Case &c : cases) {
      SCOPED_TRACE(c.path);
      ASSERT_EQ(upload(c.index, c.text), 1);
      EXPECT_EQ(modeOf(c.path), c.mode) << "umask " << mask;
      EXPECT_EQ(certField(SlotCn), c.cn);
      EXPECT_EQ(lastCertFile(), c.index);
    }
  }
  umask(077);
}

TEST_F(CertStoreTest, UploadsAreCopiedToTheReadyCard) {
  table->find("autoSync")->set("on");
  publishStorageSlotState(SlotReady);
  ASSERT_EQ(upload(CertTmp, readWholeFile(ca.cert)), 1);
  std::string name = caName(ca);
  EXPECT_EQ(root.read(cardCopy(name.c_str()).c_str()), readWholeFile(ca.cert));
}

TEST_F(CertStoreTest, DeleteRemovesTheFileAndItsCardCopy) {
  table->find("autoSync")->set("on");
  publishStorageSlotState(SlotReady);
  root.write("/flash/cert_mime.pem", "m");
  root.write("/var/slot1/cert_mime.pem", "m");
  root.write("/flash/0a1b2c3d.0", "ca");
  root.write("/var/slot1/0a1b2c3d.0", "ca");
  root.write("/flash/cert.tmp", "t");
  deleteCertFile(CertMime, nullptr);
  deleteCertFile(CertTmp, "/flash/0a1b2c3d.0");
  deleteCertFile(CertTmp, "");
  for (const char *gone : {"/flash/cert_mime.pem", "/var/slot1/cert_mime.pem", "/flash/0a1b2c3d.0",
                           "/var/slot1/0a1b2c3d.0", "/flash/cert.tmp"})
    EXPECT_EQ(root.read(gone), "<missing>") << gone;
}

TEST_F(CertStoreTest, DeleteRefusesNamesOutsideTheCaStore) {
  root.write("/etc/params.dat", "keep\n");
  root.write("/flash/cert_srv.pem", "keep\n");
  root.write("/flash/abcdefgh.0", "keep\n");
  const char *refused[] = {"/flash/../etc/params.dat", "/flash/cert_srv.pem", "/flash/abcdefgh.0",
                           "/flash/0a1b2c3.0",         "/flash/0a1b2c3d.0/x", "/etc/params.dat"};
  for (const char *path : refused)
    deleteCertFile(CertTmp, path);
  deleteCertFile(10, nullptr);
  deleteCertFile(-1, nullptr);
  EXPECT_EQ(root.read("/etc/params.dat"), "keep\n");
  EXPECT_EQ(root.read("/flash/cert_srv.pem"), "keep\n");
  EXPECT_EQ(root.read("/flash/abcdefgh.0"), "keep\n");
}

TEST_F(CertStoreTest, StatusReadsAndRequestText) {
  // Keys are present without being parsed (no key parses as a certificate).
  for (int key : {CertPkey, CertFpkey, CertRpriv}) {
    SCOPED_TRACE(certFilePath(key));
    EXPECT_EQ(certFileStatus(key), 0);
    root.write(certFilePath(key), readWholeFile(mime.key));
    EXPECT_EQ(certFileStatus(key), 1);
  }
  root.write("/flash/cert_fsrv.pem", readWholeFile(other.cert));
  EXPECT_EQ(certFileStatus(CertFsrv), 1);
  EXPECT_EQ(certField(SlotCn), "Other Root");
  root.write("/flash/cert_mime.pem", "garbage");
  EXPECT_EQ(certFileStatus(CertMime), 0) << "present, but no certificate";
  EXPECT_EQ(certFileStatus(42), 0);

  vym::text::ByteBuffer buffer;
  ASSERT_EQ(buffer.reserve(64), 1);
  buffer.length = 3;
  memcpy(buffer.data, "ab:", 3);
  root.write("/flash/cert_req.pem", "REQ");
  EXPECT_EQ(readCertFile(CertReq, buffer), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer.data), buffer.length), "ab:REQ");
  EXPECT_EQ(readCertFile(CertRoot, buffer), 0);

  releaseCertFields();
  EXPECT_EQ(loadRequestText(), 0) << "no store";
  getCertFields();
  EXPECT_EQ(loadRequestText(), 1);
  EXPECT_EQ(requestText(), "REQ");
}

TEST_F(CertStoreTest, MigrateRootCertificate) {
  std::string name = caName(ca);
  // A regular file moves into the CA store and is linked back.
  root.write("/flash/cert_root.pem", readWholeFile(ca.cert));
  EXPECT_EQ(migrateRootCert(), 0);
  EXPECT_EQ(root.read(name.c_str()), readWholeFile(ca.cert));
  EXPECT_EQ(isSymlinkTo("/flash/cert_root.pem", name.c_str()), 1);
  // A good link stays.
  EXPECT_EQ(migrateRootCert(), 1);
  EXPECT_EQ(isSymlinkTo("/flash/cert_root.pem", name.c_str()), 1);
  // A link under a name that is not its certificate's hash goes.
  std::string wrong = root.host("/flash/00000000.0");
  ASSERT_EQ(rename(root.host(name.c_str()).c_str(), wrong.c_str()), 0);
  ASSERT_EQ(unlink(root.host("/flash/cert_root.pem").c_str()), 0);
  ASSERT_EQ(symlink("00000000.0", root.host("/flash/cert_root.pem").c_str()), 0);
  EXPECT_EQ(migrateRootCert(), 0);
  struct stat st;
  EXPECT_NE(lstat(root.host("/flash/cert_root.pem").c_str(), &st), 0);
  // A dangling link goes.
  ASSERT_EQ(symlink("ffffffff.0", root.host("/flash/cert_root.pem").c_str()), 0);
  EXPECT_EQ(migrateRootCert(), 0);
  EXPECT_NE(lstat(root.host("/flash/cert_root.pem").c_str(), &st), 0);
  // No file at all.
  EXPECT_EQ(migrateRootCert(), 1);
  // A file that is no certificate goes.
  root.write("/flash/cert_root.pem", "garbage");
  EXPECT_EQ(migrateRootCert(), 0);
  EXPECT_NE(lstat(root.host("/flash/cert_root.pem").c_str(), &st), 0);
}

TEST_F(CertStoreTest, LinkRootCertOnlyIntoTheCaStore) {
  root.write("/flash/0a1b2c3d.0", "ca");
  root.write("/etc/params.dat", "p");
  EXPECT_EQ(linkRootCert("/flash/../etc/params.dat"), 0);
  EXPECT_EQ(linkRootCert("/flash/cert_srv.pem"), 0);
  EXPECT_EQ(linkRootCert("/flash/0a1b2c3d.0"), 1);
  EXPECT_EQ(isSymlinkTo("/flash/cert_root.pem", "/flash/0a1b2c3d.0"), 1);
}

// Every file the card keeps comes back, with the mode of an upload; the
// self-signed pair stays the device's own.
TEST_F(CertStoreTest, RestoreFromTheCard) {
  std::string caFile = caName(ca);
  std::string caOnCard = "/var/slot1" + caFile.substr(caFile.rfind('/'));
  root.write("/flash/cert_pkey.pem", "own key");
  root.write("/flash/cert_fpkey.pem", "old key");
  root.write("/flash/cert_rpriv.pem", "old request key");
  root.write("/var/slot1/cert_pkey.pem", "card's own key");
  root.write("/var/slot1/cert_srv.pem", "card's own cert");
  // Every file of the list, each with content that loads as what its name
  // holds, comes back with the mode of an upload.
  const struct {
    const char *name;
    std::string content;
    mode_t mode;
  } restored[] = {
      {"cert_fpkey.pem", readWholeFile(other.key), 0700}, {"cert_rpriv.pem", readWholeFile(mime.key), 0700},
      {"cert_fsrv.pem", readWholeFile(other.cert), 0744}, {"cert_rcert.pem", readWholeFile(other.cert), 0744},
      {"cert_mime.pem", readWholeFile(mime.cert), 0700},  {"cert_root.pem", readWholeFile(ca.cert), 0700},
  };
  for (const auto &r : restored)
    root.write(("/var/slot1/" + std::string(r.name)).c_str(), r.content, 0644);
  root.write(caOnCard.c_str(), readWholeFile(ca.cert), 0644);
  restoreCertFiles("/var/slot1");
  EXPECT_EQ(root.read("/flash/cert_pkey.pem"), "own key") << "the self-signed pair stays the device's";
  EXPECT_EQ(root.read("/flash/cert_srv.pem"), "<missing>");
  for (const auto &r : restored) {
    std::string path = "/flash/" + std::string(r.name);
    EXPECT_EQ(root.read(path.c_str()), r.content) << path;
    EXPECT_EQ(modeOf(path.c_str()), r.mode) << path << ": a key never becomes readable by others";
  }
  EXPECT_EQ(root.read(caFile.c_str()), readWholeFile(ca.cert));
  EXPECT_EQ(root.read("/flash/cert_req.pem"), "<missing>");
}

// The card is outside input: a file that does not load as what its name
// holds, one too large, or a CA file under another certificate's hash
// replaces nothing.
TEST_F(CertStoreTest, RestoreRefusesWhatDoesNotLoad) {
  root.write("/flash/cert_fpkey.pem", "old key");
  root.write("/flash/cert_fsrv.pem", "old cert");
  root.write("/flash/cert_mime.pem", "old mime");
  root.write("/var/slot1/cert_fpkey.pem", readWholeFile(other.cert)); // a certificate, not a key
  root.write("/var/slot1/cert_fsrv.pem", "-----BEGIN CERTIFICATE-----\nbroken\n-----END CERTIFICATE-----\n");
  root.write("/var/slot1/cert_mime.pem", readWholeFile(mime.cert) + std::string(kMaxCertUpload, '\n'));
  root.write("/var/slot1/1234abcd.0", readWholeFile(ca.cert));
  restoreCertFiles("/var/slot1");
  EXPECT_EQ(root.read("/flash/cert_fpkey.pem"), "old key");
  EXPECT_EQ(root.read("/flash/cert_fsrv.pem"), "old cert");
  EXPECT_EQ(root.read("/flash/cert_mime.pem"), "old mime");
  EXPECT_EQ(root.read("/flash/1234abcd.0"), "<missing>");
}

} // namespace
