// ParamTable lookups: by position, by name, by family name and index, the
// visible-parameter walk and the highest index of a family.
#include <string.h>

#include "params_fixture.h"

namespace {

// Hides the per-port parameters above `ports`, as the product set-up does.
void limitPorts(ParamTable &t, int ports) {
  for (int i = 0; i < t.count(); ++i) {
    Param *p = t.at(i);
    if (!p->hasAnyFlag(ParamFlags::PerPort))
      continue;
    const char *underscore = strrchr(p->name(), '_');
    p->setHidden(atoi(underscore + 1) > ports);
  }
}

int position(const ParamTable &t, const char *name) {
  for (int i = 0; i < t.count(); ++i)
    if (strcmp(t.at(i)->name(), name) == 0)
      return i;
  return -1;
}

struct FindCase {
  const char *name;
  int len;
  int index;
  const char *found; // null: not found
};

const FindCase kFinds[] = {
    {"kiv_sec_", 8, 3, "kiv_sec_3"},
    {"kiv_sec_3", 9, ParamTable::kExactName, "kiv_sec_3"},
    {"kiv_sec_", 8, 0, nullptr},
    {"kiv_sec_", 8, 21, nullptr},
    {"kiv_sec_", 8, 65536 + 3, "kiv_sec_3"}, // the index is taken as 16 bits
    {"kiv_sec_", 8, -1, nullptr},            // 65535
    {"kiv_sec_9999", 8, 12, "kiv_sec_12"},   // only the first len characters
    {"wifi_wkey", 9, 4, "wifi_wkey4"},
    {"ip_addr", 7, ParamTable::kExactName, "ip_addr"},
    {"ip_addr", 40, ParamTable::kExactName, "ip_addr"}, // stops at the NUL
    {"ip_add", 6, ParamTable::kExactName, nullptr},
    {"IP_ADDR", 7, ParamTable::kExactName, nullptr}, // case matters
    {"ip_addr", -1, ParamTable::kExactName, nullptr},
    {"ip_addr", 61, ParamTable::kExactName, nullptr}, // longer than a name may be
    {"", 0, ParamTable::kExactName, nullptr},
    {"usb_vendid_", 11, 40, "usb_vendid_40"},
    {"admin_cipher", 12, ParamTable::kExactName, "admin_cipher"}, // first
    {"wifi_wkey4", 10, ParamTable::kExactName, "wifi_wkey4"},     // last
    {"zzz", 3, ParamTable::kExactName, nullptr},                  // beyond the last
    {"a", 1, ParamTable::kExactName, nullptr},                    // before the first
};

TEST_F(ParamsTest, Find) {
  for (const FindCase &c : kFinds) {
    Param *p = table->find(c.name, c.len, c.index);
    if (c.found == nullptr) {
      EXPECT_EQ(p, nullptr) << c.name << " " << c.len << " " << c.index;
      continue;
    }
    EXPECT_NE(p, nullptr) << c.name << " " << c.len << " " << c.index;
    if (p != nullptr) {
      EXPECT_STREQ(p->name(), c.found) << c.name << " " << c.len << " " << c.index;
    }
  }
  EXPECT_EQ(table->find("kiv_sec_", 8, 3), table->find("kiv_sec_3", 9, ParamTable::kExactName));
  EXPECT_EQ(table->find(nullptr), nullptr);
  std::string sixty(60, 'a');
  EXPECT_EQ(table->find(sixty.c_str()), nullptr);
}

TEST_F(ParamsTest, HiddenCountsAsNotFound) {
  limitPorts(*table, 4);
  EXPECT_NE(table->find("kiv_sec_", 8, 4), nullptr);
  EXPECT_EQ(table->find("kiv_sec_", 8, 5), nullptr);
  EXPECT_EQ(table->find("kiv_sec_5"), nullptr);
  // Still in the table by position.
  EXPECT_STREQ(table->at(position(*table, "kiv_sec_5"))->name(), "kiv_sec_5");
}

TEST_F(ParamsTest, ByteOrderAroundNumericSuffixes) {
  const char *order[] = {"ip4vlan_addr_1",  "ip4vlan_addr_10", "ip4vlan_addr_11", "ip4vlan_addr_12",
                         "ip4vlan_addr_13", "ip4vlan_addr_14", "ip4vlan_addr_15", "ip4vlan_addr_16",
                         "ip4vlan_addr_17", "ip4vlan_addr_18", "ip4vlan_addr_19", "ip4vlan_addr_2",
                         "ip4vlan_addr_20", "ip4vlan_addr_3"};
  int first = position(*table, order[0]);
  ASSERT_GE(first, 0);
  for (size_t i = 0; i < sizeof order / sizeof order[0]; ++i)
    EXPECT_STREQ(table->at(first + static_cast<int>(i))->name(), order[i]);
  // Upper case sorts before "_": kivPortNumber opens the kiv block, right after
  // ipv6_plen, and the block ends before language.
  EXPECT_EQ(position(*table, "kivPortNumber"), position(*table, "ipv6_plen") + 1);
  EXPECT_EQ(position(*table, "kiv_vendprodIDs_9") + 1, position(*table, "language"));
}

TEST_F(ParamsTest, PositionAndItems) {
  int n = 0;
  Param *const *items = table->getItems(&n);
  ASSERT_EQ(n, 785);
  EXPECT_EQ(items[0], table->at(0));
  EXPECT_EQ(items[784], table->at(784));
  EXPECT_EQ(table->at(-1), nullptr);
  EXPECT_EQ(table->at(785), nullptr);
}

struct MaxIndexCase {
  const char *prefix;
  int len;
  int expected;
};

TEST_F(ParamsTest, MaxIndex) {
  const MaxIndexCase all[] = {
      {"ip_filter_", 10, 8}, // ip_filter_on_<n> read as 0
      {"IP4VLAN_ID_", 11, 20}, {"usb_slot_", 9, 40}, {"wifi_wkey", 9, 4},
      {"trapto_", 7, 2},       {"trapto_1", 7, 2}, // only len characters count
      {"language", 8, 0},                          // NoSnmp
      {"nothing_", 8, 0},      {"kiv_sec_", -1, 0},
  };
  for (const MaxIndexCase &c : all)
    EXPECT_EQ(table->maxIndex(c.prefix, c.len), c.expected) << c.prefix << " " << c.len;

  limitPorts(*table, 4);
  EXPECT_EQ(table->maxIndex("IP4VLAN_ID_", 11), 4);
  EXPECT_EQ(table->maxIndex("kiv_sec_", 8), 4);
  limitPorts(*table, 0);
  EXPECT_EQ(table->maxIndex("ip4vlan_id_", 11), 0);
}

TEST_F(ParamsTest, VisibleWalk) {
  EXPECT_EQ(table->countVisible(0), 785);
  int listed = table->countVisible(ParamFlags::ReadOnly | ParamFlags::NoSnmp);
  EXPECT_EQ(listed, 785 - 294 - 5); // 294 ReadOnly, 5 more NoSnmp
  EXPECT_EQ(table->nthVisible(listed, 3), nullptr);
  EXPECT_EQ(table->nthVisible(-1, 3), nullptr);
  ASSERT_NE(table->nthVisible(listed - 1, 3), nullptr);
  EXPECT_STREQ(table->nthVisible(listed - 1, 3)->name(), "wifi_wkey4");
  EXPECT_STREQ(table->nthVisible(0, 3)->name(), "admin_cipher");

  limitPorts(*table, 4); // hides 16 ports of every per-port family
  int perPortFamilies = 0;
  for (int i = 0; i < table->count(); ++i)
    perPortFamilies += table->at(i)->hasAnyFlag(ParamFlags::PerPort) && strstr(table->at(i)->name(), "_20");
  EXPECT_EQ(table->countVisible(0), 785 - 16 * perPortFamilies);
  // The walk skips hidden parameters.
  for (int i = 0; i < table->countVisible(0); ++i)
    EXPECT_FALSE(table->nthVisible(i, 0)->isHidden());
}

TEST_F(ParamsTest, DeleteAllEmptiesTheTable) {
  table->deleteAll();
  EXPECT_EQ(table->count(), 0);
  EXPECT_EQ(table->find("ip_addr"), nullptr);
  EXPECT_EQ(table->nthVisible(0, 0), nullptr);
  EXPECT_EQ(table->maxIndex("kiv_sec_", 8), 0);
}

TEST_F(ParamsTest, CommitWithoutHandlerDoesNothing) {
  EXPECT_EQ(table->commit(), 0);
}

} // namespace
