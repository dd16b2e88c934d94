// A fresh catalogue per test case, and fakes for the services the parameters use.
#pragma once

#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "vevevadezi/vym/params/address_param.h"
#include "vevevadezi/vym/params/int_param.h"
#include "vevevadezi/vym/params/p3_list.h"
#include "vevevadezi/vym/params/param_hooks.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/params/string_param.h"

using namespace vym::params;

class ParamsTest : public ::testing::Test {
protected:
  void SetUp() override {
    setParamHooks(ParamHooks{});
    table = ParamTable::build();
    ASSERT_NE(table, nullptr);
  }
  void TearDown() override { setParamHooks(ParamHooks{}); }

  // The parameter of that name; fails the test when it does not exist.
  Param &param(const char *name) {
    Param *p = table->find(name);
    EXPECT_NE(p, nullptr) << name;
    if (p == nullptr)
      throw std::runtime_error(std::string("no parameter ") + name);
    return *p;
  }
  template <class T>
  T &as(const char *name) {
    T *p = paramAs<T>(&param(name));
    EXPECT_NE(p, nullptr) << name << " has another class";
    if (p == nullptr)
      throw std::runtime_error(std::string("wrong class of ") + name);
    return *p;
  }

  std::unique_ptr<ParamTable> table;
};

// The translator fake: "[text]".
inline std::string bracketTranslate(const char *msgid) {
  return std::string("[") + msgid + "]";
}
