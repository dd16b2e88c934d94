// The fixture of the certificate file tests: test certificates made once for
// the suite (its SetUpTestSuite makes certs and the pairs it needs), and for
// each test a fresh root with /flash.
#pragma once

#include <gtest/gtest.h>

#include "support/temp_root.h"
#include "support/test_certs.h"

class CertSuiteTest : public ::testing::Test {
protected:
  static void TearDownTestSuite() {
    delete certs;
    certs = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(certs->ok()) << certs->failures();
    root.makeDir("/flash");
  }

  static inline TestCerts *certs = nullptr;
  TempRoot root;
};
