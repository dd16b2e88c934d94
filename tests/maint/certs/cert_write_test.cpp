// A key and its certificate written as one set: a process killed at any
// flush or rename of the write leaves, once the next start has mended what
// it finds, the old pair or the new one, never a key with a certificate that
// is not its own.
#include "vevevadezi/vym/maint/certs/cert_write.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "cert_suite_fixture.h"
#include "support/file_sync_trace.h"
#include "vevevadezi/vym/core/files/cert_files.h"
#include "vevevadezi/vym/maint/cert_store.h"

using namespace vym::files;
using namespace vym::maint;

namespace {

class CertPairWriteTest : public CertSuiteTest {
protected:
  static void SetUpTestSuite() {
    certs = new TestCerts();
    oldPair = certs->selfSigned("old", "rsa:1024", "/CN=old.example");
    newPair = certs->selfSigned("new", "rsa:1024", "/CN=new.example");
    request = certs->request("request", "rsa:1024", "/CN=request.example");
  }
  bool present(const std::string &path) { return access(root.host(path.c_str()).c_str(), F_OK) == 0; }

  static TestCerts::Pair oldPair, newPair, request;
};
TestCerts::Pair CertPairWriteTest::oldPair;
TestCerts::Pair CertPairWriteTest::newPair;
TestCerts::Pair CertPairWriteTest::request;

// The write is killed before its first, second, ... flush or rename, until a
// write runs to its end; after each kill the start's mend runs.
TEST_F(CertPairWriteTest, AKillAtAnyStepLeavesTheOldPairOrTheNew) {
  struct Case {
    const char *what;
    int key, cert;
    TestCerts::Pair before, after;
  } cases[] = {
      {"self-signed pair", CertPkey, CertSrv, oldPair, newPair},
      {"imported pair", CertFpkey, CertFsrv, oldPair, newPair},
      {"request", CertRpriv, CertReq, oldPair, request},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string oldKey = readWholeFile(c.before.key), oldCert = readWholeFile(c.before.cert);
    const std::string newKey = readWholeFile(c.after.key), newCert = readWholeFile(c.after.cert);
    bool sawOld = false, sawNew = false, finished = false;
    for (int killAt = 0; !finished && killAt < 40; ++killAt) {
      SCOPED_TRACE("killed before call " + std::to_string(killAt));
      root.write(certFilePath(c.key), oldKey, 0600);
      root.write(certFilePath(c.cert), oldCert, 0644);
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        FileSyncTrace trace(root.path());
        int calls = 0;
        trace.onCall = [&](const FileSyncCall &) {
          if (calls++ == killAt)
            _exit(0);
        };
        CertStoreLock lock;
        _exit(replaceKeyAndCertificate(c.key, c.cert, newKey, newCert) ? 2 : 1);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_NE(WEXITSTATUS(status), 1) << "the write failed";
      finished = WEXITSTATUS(status) == 2;
      mendCertificatePairs();
      std::string key = root.read(certFilePath(c.key)), cert = root.read(certFilePath(c.cert));
      bool isOld = key == oldKey && cert == oldCert, isNew = key == newKey && cert == newCert;
      EXPECT_TRUE(isOld || isNew) << "key "
                                  << (key == oldKey   ? "old"
                                      : key == newKey ? "new"
                                                      : "other")
                                  << ", certificate "
                                  << (cert == oldCert   ? "old"
                                      : cert == newCert ? "new"
                                                        : "other");
      EXPECT_FALSE(present(stagedCertPath(c.key))) << "nothing staged is left";
      EXPECT_FALSE(present(stagedCertPath(c.cert))) << "nothing staged is left";
      sawOld = sawOld || isOld;
      sawNew = sawNew || isNew;
    }
    EXPECT_TRUE(finished);
    EXPECT_TRUE(sawOld && sawNew) << "kills both before and after the new pair was stored";
  }
}

// A staged certificate that does not belong to the key in place (its key's
// rename never happened, and its staged key is gone) is not taken.
TEST_F(CertPairWriteTest, AStagedCertificateThatIsNotTheKeysIsDropped) {
  root.write(certFilePath(CertPkey), readWholeFile(oldPair.key), 0600);
  root.write(certFilePath(CertSrv), readWholeFile(oldPair.cert), 0644);
  root.write(stagedCertPath(CertSrv).c_str(), readWholeFile(newPair.cert), 0644);
  mendCertificatePairs();
  EXPECT_EQ(root.read(certFilePath(CertSrv)), readWholeFile(oldPair.cert));
  EXPECT_FALSE(present(stagedCertPath(CertSrv)));
}

} // namespace
