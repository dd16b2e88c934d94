// The EAP root certificate chosen on a page: only a file of the CA store.
#include <gtest/gtest.h>
#include <limits.h>
#include <string>
#include <unistd.h>

#include "../pages/page_fakes.h"
#include "support/temp_root.h"
#include "vevevadezi/vym/web/forms/eap_root.h"

using namespace vym::web;
using namespace vym::web::testing;

namespace {

std::string linkTarget(const TempRoot &root) {
  char target[PATH_MAX];
  ssize_t n = readlink(root.host("/flash/cert_root.pem").c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : "<none>";
}

TEST(EapRoot, OnlyAnExistingCaStoreFileBecomesTheRoot) {
  struct Case {
    const char *name;
    const char *form;
    int result;
    const char *link;
  } cases[] = {
      {"store file", "EAProot=0123abcd.0", 1, "0123abcd.0"},
      {"first ten characters", "EAProot=0123abcd.0%2Fx", 1, "0123abcd.0"},
      {"no field", "action=set", 0, "<none>"},
      {"climbing path", "EAProot=..%2Fetc%2Fxy", 0, "<none>"},
      {"missing store file", "EAProot=89abcdef.0", 0, "<none>"},
      {"not a store name", "EAProot=cert_self.pem", 0, "<none>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    root.write("/flash/0123abcd.0", "ca");
    root.write("/flash/cert_self.pem", "self");
    root.write("/etc/xy", "elsewhere");
    FakeRequest request;
    request.fields = FormFields(c.form);
    EXPECT_EQ(c.result, chooseEapRoot(request));
    EXPECT_EQ(c.link, linkTarget(root));
  }
}

} // namespace
