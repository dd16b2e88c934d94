// The EAP root choice: self-issued certificates of the CA store become rows,
// broken store files go, and the "none" row shows while no root is usable.
#include <gtest/gtest.h>
#include <limits.h>
#include <string>
#include <unistd.h>

#include "../pages/page_fakes.h"
#include "support/temp_root.h"
#include "support/test_certs.h"
#include "vevevadezi/vym/web/forms/ca_root_list.h"

using namespace vym::web;
using namespace vym::web::testing;

namespace {

class CaRootListTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto ca = certs.selfSigned("ca", "rsa:1024", "/CN=Lab <Root>");
    auto leaf = certs.signedBy("leaf", ca, "/CN=leaf");
    root.write("/flash/0a0a0a0a.0", readWholeFile(ca.cert));
    root.write("/flash/0b0b0b0b.0", readWholeFile(leaf.cert));
    root.write("/flash/0c0c0c0c.0", "not a certificate\n");
    root.write("/flash/cert_srv.pem", readWholeFile(ca.cert));
  }
  void link(const char *target) { ASSERT_EQ(0, symlink(target, root.host("/flash/cert_root.pem").c_str())); }
  bool exists(const char *path) { return access(root.host(path).c_str(), F_OK) == 0; }
  bool isLink(const char *path) {
    char buf[PATH_MAX];
    return readlink(root.host(path).c_str(), buf, sizeof buf) > 0;
  }

  TempRoot root;
  TestCerts certs;
  FakeRequest request;
};

TEST_F(CaRootListTest, NoRootGivesTheNoneRowFirst) {
  caRootList(request);
  EXPECT_STREQ("2", request.store.find("Root#"));
  EXPECT_STREQ("---", request.store.find("Root_1"));
  EXPECT_STREQ("1", request.store.find("EAProot_1"));
  EXPECT_STREQ("Lab &lt;Root&gt;", request.store.find("Root_2"));
  const char *hash = request.store.find("OHash_2");
  ASSERT_NE(nullptr, hash);
  EXPECT_EQ(8u, strlen(hash));
  EXPECT_EQ(nullptr, request.store.find("EAProot_2"));
  EXPECT_FALSE(exists("/flash/0c0c0c0c.0"));
  EXPECT_TRUE(exists("/flash/0b0b0b0b.0"));
}

TEST_F(CaRootListTest, TheLinkedRootIsChosen) {
  link("0a0a0a0a.0");
  caRootList(request);
  EXPECT_STREQ("1", request.store.find("Root#"));
  EXPECT_STREQ("Lab &lt;Root&gt;", request.store.find("Root_1"));
  EXPECT_STREQ("1", request.store.find("EAProot_1"));
}

TEST_F(CaRootListTest, ALinkToABrokenFileGoesWithIt) {
  link("0c0c0c0c.0");
  caRootList(request);
  EXPECT_FALSE(exists("/flash/0c0c0c0c.0"));
  EXPECT_FALSE(isLink("/flash/cert_root.pem"));
  EXPECT_STREQ("---", request.store.find("Root_1"));
}

} // namespace
