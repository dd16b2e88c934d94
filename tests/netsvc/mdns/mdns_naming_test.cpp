// The instance and host names: suffixes, renames and the 63-byte label limit.
#include <gtest/gtest.h>
#include <string>

#include "vevevadezi/vym/netsvc/mdns/mdns_naming.h"

namespace vym::netsvc {
namespace {

TEST(MdnsNaming, SuffixNumbers) {
  struct Case {
    const char *text;
    int number;
    const char *cut;
  };
  const Case cases[] = {
      {"Printer room (3)", 3, "Printer room"},
      {"Printer (42)", 42, "Printer"},
      {"a (2)", 2, "a"},
      {"(2)", -1, "(2)"},
      {"Printer(3)", -1, "Printer(3)"},
      {"Printer (100)", -1, "Printer (100)"},
      {"Printer (x)", -1, "Printer (x)"},
      {"", -1, ""},
  };
  for (const Case &c : cases) {
    std::string text = c.text;
    EXPECT_EQ(suffixNumber(&text, true), c.number) << c.text;
    EXPECT_EQ(text, c.cut) << c.text;
  }
}

// Every instance name is renamed on a lost conflict, whatever it was made
// from: one that kept losing without a new name would never be announced.
TEST(MdnsNaming, BuildsAndRenamesAsTheStoredNameSays) {
  struct Case {
    const char *bonjourName;
    int conflictCount;
    const char *built;
    const char *renamed;
  };
  const Case cases[] = {
      {"", 0, "Box 100@BOX-1", "Box 100@BOX-1 (2)"},
      {"", 2, "Box 100@BOX-1 (2)", "Box 100@BOX-1 (3)"},
      {"Box 100@BOX-1 (2)", 2, "Box 100@BOX-1 (2)", "Box 100@BOX-1 (3)"},
      {"Printer room", 0, "Printer room (2)", "Printer room (3)"},
      {"Printer room (3)", 3, "Printer room (3)", "Printer room (4)"},
      {"Printer room (99)", 99, "Printer room (99)", "Printer room (2)"},
      {"Hall BOX-1", 0, "Hall BOX-1", "Hall BOX-1 (2)"},
      {"Hall BOX-1 (7)", 7, "Hall BOX-1 (7)", "Hall BOX-1 (8)"},
  };
  for (const Case &c : cases) {
    MdnsNaming n;
    n.bonjourName = c.bonjourName;
    n.productName = "Box 100";
    n.defaultName = "BOX-1";
    n.conflictCount = c.conflictCount;
    n.build();
    EXPECT_EQ(n.current, c.built) << c.bonjourName;
    n.renameInstance();
    EXPECT_EQ(n.current, c.renamed) << c.bonjourName;
    // The renamed name, stored and read back at the next start, builds the
    // same name.
    MdnsNaming next = n;
    next.bonjourName = n.current;
    std::string stored = n.current;
    next.conflictCount = suffixNumber(&stored, false);
    next.build();
    EXPECT_EQ(next.current, c.renamed) << c.bonjourName;
    // The host label is not touched by an instance rename.
    EXPECT_EQ(n.hostLabel(), "BOX-1") << c.bonjourName;
  }
}

// A lost conflict for the host name gives the host label a "-N" (2 first,
// wrapping past 99), cut so that the suffix survives; the instance name
// stays.
TEST(MdnsNaming, AHostRenameNumbersTheHostLabel) {
  MdnsNaming n;
  n.productName = "Box 100";
  n.defaultName = "BOX-1";
  n.build();
  const char *labels[] = {"BOX-1-2", "BOX-1-3", "BOX-1-4"};
  for (const char *label : labels) {
    n.renameHost();
    EXPECT_EQ(n.hostLabel(), label);
  }
  EXPECT_EQ(n.current, "Box 100@BOX-1");
  n.hostConflictCount = 99;
  n.renameHost();
  EXPECT_EQ(n.hostLabel(), "BOX-1-2");
  n.defaultName = std::string(70, 'D');
  n.hostConflictCount = 12;
  EXPECT_EQ(n.hostLabel(), std::string(60, 'D') + "-12");
}

TEST(MdnsNaming, NamesFitOneLabelAndKeepTheirSuffixAndCharacters) {
  MdnsNaming n;
  // 62 bytes: 20 three-byte characters and two letters.
  std::string wide;
  for (int i = 0; i < 20; i++)
    wide += "\xE2\x82\xAC";
  n.bonjourName = wide + "ab";
  n.defaultName = std::string(100, 'D');
  n.build();
  EXPECT_LE(n.current.size(), 63u);
  EXPECT_EQ(n.current.substr(n.current.size() - 4), " (2)");
  // Cut before a whole character: 57 bytes of euro signs (19 of them).
  EXPECT_EQ(n.current, wide.substr(0, 57) + " (2)");
  EXPECT_EQ(n.hostLabel(), std::string(63, 'D'));
  n.bonjourName.clear();
  n.productName = std::string(70, 'P');
  n.build();
  EXPECT_EQ(n.current.size(), 63u);
}

} // namespace
} // namespace vym::netsvc
