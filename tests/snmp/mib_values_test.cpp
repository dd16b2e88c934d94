#include "vevevadezi/vym/snmp/mib_values.h"

#include <gtest/gtest.h>
#include <set>
#include <string.h>
#include <string>

#include "support/case_name.h"
#include "vevevadezi/vym/params/param_flags.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/params/snmp_set.h"

using namespace vym::snmp;
using vym::params::ParamTable;
using vym::params::SnmpError;
using vym::params::SnmpSetMode;
using vym::params::SnmpSetRequest;
using vym::params::SnmpType;

namespace {

const MibRecord &record(std::initializer_list<uint32_t> oid) {
  std::vector<uint32_t> v(oid);
  const MibRecord *r = findMibRecord(v.data(), v.size());
  EXPECT_NE(r, nullptr);
  static MibRecord none{{}, MibKind::Constant, "", 0};
  return r != nullptr ? *r : none;
}

std::vector<bool> restarts;
void recordRestart(bool factoryReset) {
  restarts.push_back(factoryReset);
}

// Runs the phases of a successful SET on one binding; the first error.
int setAll(const MibRecord &r, SnmpSetRequest &request, const void *value, int type, size_t len) {
  for (int mode : {SnmpSetMode::Reserve1, SnmpSetMode::Reserve2, SnmpSetMode::Action, SnmpSetMode::Commit}) {
    int rc = mibSet(r, request, mode, value, type, len);
    if (rc != SnmpError::NoError)
      return rc;
  }
  return SnmpError::NoError;
}

class MibValues : public ::testing::Test {
protected:
  void SetUp() override {
    restarts.clear();
    setDeviceRestartHook(recordRestart);
  }
  void TearDown() override { setDeviceRestartHook(nullptr); }
  std::unique_ptr<ParamTable> table = ParamTable::build();
};

TEST_F(MibValues, ValuesFollowTheParameterClass) {
  MibValue v;
  ASSERT_TRUE(table->find("ip_addr")->set("192.0.2.10") != 0);
  ASSERT_TRUE(mibValue(record({2, 4, 1, 0}), *table, v));
  EXPECT_EQ(v.type, SnmpType::IpAddress);
  EXPECT_EQ(v.bytes, std::string("\xc0\x00\x02\x0a", 4));

  ASSERT_TRUE(table->find("admin_pwd")->set("secret123") != 0);
  ASSERT_TRUE(mibValue(record({2, 41, 12, 0}), *table, v));
  EXPECT_EQ(v.type, SnmpType::OctetString);
  EXPECT_EQ(v.bytes, "****");

  ASSERT_TRUE(mibValue(record({2, 21, 5, 0}), *table, v));
  EXPECT_EQ(v.type, SnmpType::OctetString);
  EXPECT_EQ(v.bytes, "CET/CEST (EU)");

  ASSERT_TRUE(table->find("kiv_port")->set("9300") != 0);
  ASSERT_TRUE(mibValue(record({2, 1, 35, 0}), *table, v));
  EXPECT_EQ(v.type, SnmpType::Integer);
  EXPECT_EQ(v.number, 9300);

  ASSERT_TRUE(mibValue(record({2, 40, 10, 1, 0}), *table, v));
  EXPECT_EQ(v.number, 8);
}

// Every object over a Secret parameter reads the mask, never the stored
// text: the passwords and the network keys of the Wi-Fi, the WPA key and the
// four WEP keys alike.
TEST_F(MibValues, EverySecretReadsTheMask) {
  std::set<std::string> masked;
  for (const MibRecord &r : mibRecords()) {
    vym::params::Param *p = r.kind == MibKind::Param ? table->find(r.key.c_str()) : nullptr;
    if (p == nullptr || !p->hasAnyFlag(vym::params::ParamFlags::Secret))
      continue;
    SCOPED_TRACE(r.key);
    ASSERT_NE(0, p->store(("Clear-" + r.key).c_str(), -1));
    MibValue v;
    ASSERT_TRUE(mibValue(r, *table, v));
    EXPECT_EQ(v.bytes, "****");
    masked.insert(oidText(r.oid));
  }
  for (const char *oid : {"2.11.6.0", "2.11.15.0", "2.11.16.0", "2.11.17.0", "2.11.20.0", "2.11.21.0",
                          "2.41.12.0", "2.41.16.0"})
    EXPECT_EQ(1u, masked.count(oid)) << oid;
}

TEST_F(MibValues, HiddenAndUnservedParametersGiveNothingAndAreNotWritable) {
  table->find("kiv_sec_3")->setHidden(true);
  struct {
    const MibRecord &r;
    const char *what;
  } const cases[] = {{record({2, 50, 2, 1, 2, 3, 0}), "hidden"},
                     {record({2, 1, 22, 0}), "never served"},
                     {record({2, 1, 40, 0}), "read-only"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    long one = 1;
    SnmpSetRequest request(*table);
    EXPECT_EQ(mibSet(c.r, request, SnmpSetMode::Reserve1, &one, SnmpType::Integer, sizeof one),
              kSnmpNotWritable);
  }
  MibValue v;
  EXPECT_FALSE(mibValue(record({2, 50, 2, 1, 2, 3, 0}), *table, v));
  EXPECT_FALSE(mibValue(record({2, 1, 22, 0}), *table, v));
}

TEST_F(MibValues, SetStoresTheValueAsTheHostsLong) {
  long port = 8080;
  SnmpSetRequest request(*table);
  EXPECT_EQ(setAll(record({2, 1, 35, 0}), request, &port, SnmpType::Integer, sizeof port),
            SnmpError::NoError);
  EXPECT_EQ(table->find("kiv_port")->toText(), "8080");
}

// Two bindings of one request: the second fails in ACTION, so the first is
// undone, and each parameter gets back its own old value.
TEST_F(MibValues, UndoRestoresEveryBindingOfTheRequest) {
  const std::string nameBefore = table->find("sys_name")->fileText();
  const std::string contactBefore = table->find("sys_contact")->fileText();
  SnmpSetRequest request(*table);
  const MibRecord &name = record({2, 5, 1, 0}), &contact = record({2, 1, 21, 0});
  for (int mode : {SnmpSetMode::Reserve1, SnmpSetMode::Reserve2}) {
    EXPECT_EQ(mibSet(name, request, mode, "new-name", SnmpType::OctetString, 8), SnmpError::NoError);
    EXPECT_EQ(mibSet(contact, request, mode, "new-contact", SnmpType::OctetString, 11), SnmpError::NoError);
  }
  EXPECT_EQ(mibSet(name, request, SnmpSetMode::Action, "new-name", SnmpType::OctetString, 8),
            SnmpError::NoError);
  EXPECT_EQ(mibSet(contact, request, SnmpSetMode::Action, "new-contact", SnmpType::OctetString, 11),
            SnmpError::NoError);
  EXPECT_EQ(table->find("sys_name")->fileText(), "new-name");
  EXPECT_EQ(mibSet(name, request, SnmpSetMode::Undo, nullptr, 0, 0), SnmpError::NoError);
  EXPECT_EQ(mibSet(contact, request, SnmpSetMode::Undo, nullptr, 0, 0), SnmpError::NoError);
  EXPECT_EQ(table->find("sys_name")->fileText(), nameBefore);
  EXPECT_EQ(table->find("sys_contact")->fileText(), contactBefore);
}

struct ResetCase {
  const char *what;
  int type;
  long value;
  size_t len;
  int reserveError;
  std::vector<bool> restarts;
};

class DeviceReset : public MibValues, public ::testing::WithParamInterface<ResetCase> {};

// The reset checks its value in RESERVE1 and acts only in COMMIT.
TEST_P(DeviceReset, ActsOnlyInCommitOnAValidInteger) {
  const ResetCase &c = GetParam();
  const MibRecord &reset = record({2, 8, 1, 0});
  SnmpSetRequest request(*table);
  EXPECT_EQ(mibSet(reset, request, SnmpSetMode::Reserve1, &c.value, c.type, c.len), c.reserveError);
  if (c.reserveError != SnmpError::NoError)
    return;
  for (int mode : {SnmpSetMode::Reserve2, SnmpSetMode::Action}) {
    EXPECT_EQ(mibSet(reset, request, mode, &c.value, c.type, c.len), SnmpError::NoError);
    EXPECT_TRUE(restarts.empty());
  }
  EXPECT_EQ(mibSet(reset, request, SnmpSetMode::Commit, &c.value, c.type, c.len), SnmpError::NoError);
  EXPECT_EQ(restarts, c.restarts);
}

INSTANTIATE_TEST_SUITE_P(
    Values, DeviceReset,
    ::testing::Values(ResetCase{"restart", SnmpType::Integer, 10, sizeof(long), SnmpError::NoError, {false}},
                      ResetCase{
                          "factory reset", SnmpType::Integer, 9, sizeof(long), SnmpError::NoError, {true}},
                      ResetCase{"other value", SnmpType::Integer, 5, sizeof(long), SnmpError::NoError, {}},
                      ResetCase{"octet string", SnmpType::OctetString, 10, 2, SnmpError::WrongType, {}},
                      ResetCase{"empty integer", SnmpType::Integer, 10, 0, SnmpError::WrongLength, {}}),
    [](const ::testing::TestParamInfo<ResetCase> &info) {
      return readableCaseName(info.index, info.param.what);
    });

TEST(IdentityText, IsCutTo63Characters) {
  EXPECT_EQ(formatIdentityText("Server", 4, 12, 3), "QEL Server; version 4.12.3");
  std::string text = formatIdentityText(std::string(100, 'n').c_str(), 4, 12, 3);
  EXPECT_EQ(text.size(), kMaxIdentityText);
  EXPECT_EQ(text.rfind("QEL nnn", 0), 0u);
}

} // namespace
