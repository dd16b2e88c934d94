// The table of certificate files, the CA store names, and "cert::mtx": how a
// task and a plain thread wait for it, and that its holder may take it again.
#include "vevevadezi/vym/core/files/cert_files.h"

#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>

#include "support/task_test_support.h"

using namespace vym::files;
using namespace vym::runtime;

namespace {

TEST(CertFiles, TheTableOfFiles) {
  const char *expected[] = {"/flash/cert_pkey.pem", "/flash/cert_fpkey.pem", "/flash/cert_rpriv.pem",
                            "/flash/cert_srv.pem",  "/flash/cert_fsrv.pem",  "/flash/cert_rcert.pem",
                            "/flash/cert_req.pem",  "/flash/cert_mime.pem",  "/flash/cert_root.pem",
                            "/flash/cert.tmp"};
  for (int i = 0; i < kCertFileCount; ++i)
    EXPECT_STREQ(certFilePath(i), expected[i]) << i;
  EXPECT_EQ(certFilePath(-1), nullptr);
  EXPECT_EQ(certFilePath(kCertFileCount), nullptr);
  EXPECT_EQ(caStorePath(0xb8e5a3c1ul), "/flash/b8e5a3c1.0");
  EXPECT_EQ(caStorePath(0x12ul), "/flash/00000012.0");
}

TEST(CertFiles, CaStoreNames) {
  const std::pair<const char *, bool> cases[] = {
      {"/flash/0a1b2c3d.0", true},   {"/flash/0A1B2C3D.0", true},  {"/flash/0a1b2c3.0", false},
      {"/flash/0a1b2c3d0.0", false}, {"/flash/0a1b2c3d.1", false}, {"/flash/0a1b2c3d.0/", false},
      {"/flash/0a1b2c3g.0", false},  {"/flash/../etc/p.0", false}, {"/flash/../../a.0", false},
      {"/var/0a1b2c3d.0", false},    {"flash/0a1b2c3d.0", false},  {"", false},
  };
  for (const auto &[path, valid] : cases)
    EXPECT_EQ(isCaStorePath(path), valid) << path;
  EXPECT_FALSE(isCaStorePath(nullptr));
}

TEST(CertStoreLock, TheHolderMayTakeItAgainOthersWait) {
  lockCertStore();
  lockCertStore();
  std::future<int> other = std::async(std::launch::async, [] {
    int rc = lockCertStore();
    unlockCertStore();
    return rc;
  });
  EXPECT_EQ(other.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_EQ(unlockCertStore(), 1);
  EXPECT_EQ(other.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "held once more";
  EXPECT_EQ(unlockCertStore(), 1);
  EXPECT_EQ(other.get(), 1);
}

TEST(CertStoreLock, ReleasingWhatOneDoesNotHoldIsReported) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "the thread sanitizer stops at the release of a mutex nobody holds";
#endif
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(unlockCertStore(), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("unlock unlock cert::mtx failed?!:", 0), 0u);
}

// A task that waits for the lock keeps handling its messages.
TEST(CertStoreLock, AWaitingTaskServesItsMessages) {
  lockCertStore();
  auto probe = std::make_shared<TaskProbe>();
  auto *task = new LambdaTask("CertWait", probe, [](LambdaTask &self) {
    lockCertStore();
    unlockCertStore();
    self.probe->setResult(1);
  });
  int id = task->start(Task::kDefaultStack);
  ASSERT_GT(id, 0);
  TaskMessage m = {0, 0x100, 0, 0};
  ASSERT_EQ(TaskRegistry::postById(id, &m), 0);
  EXPECT_TRUE(probe->waitFor([&] { return !probe->handled.empty(); }));
  EXPECT_EQ(probe->result, -1) << "still waiting";
  unlockCertStore();
  EXPECT_TRUE(probe->waitFor([&] { return probe->result == 1; }));
  EXPECT_TRUE(probe->waitFinished());
}

} // namespace
