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

TEST(MdnsNaming, BuildsAndRenamesAsTheStoredNameSays) {
  struct Case {
    const char *bonjourName;
    int conflictCount;
    const char *built;
    const char *renamed; // null: no rename
  };
  const Case cases[] = {
      {"", 0, "Box 100@BOX-1", nullptr},
      {"Printer room", 0, "Printer room (2)", "Printer room (3)"},
      {"Printer room (3)", 3, "Printer room (3)", "Printer room (4)"},
      {"Printer room (99)", 99, "Printer room (99)", "Printer room (2)"},
      {"Hall BOX-1", 0, "Hall BOX-1", nullptr},
  };
  for (const Case &c : cases) {
    MdnsNaming n;
    n.bonjourName = c.bonjourName;
    n.productName = "Box 100";
    n.defaultName = "BOX-1";
    n.conflictCount = c.conflictCount;
    n.build();
    EXPECT_EQ(n.current, c.built) << c.bonjourName;
    EXPECT_EQ(n.rename(), c.renamed != nullptr) << c.bonjourName;
    if (c.renamed != nullptr) {
      EXPECT_EQ(n.current, c.renamed) << c.bonjourName;
    }
  }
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
