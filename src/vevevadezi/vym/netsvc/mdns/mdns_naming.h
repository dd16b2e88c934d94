// The names the mDNS responder publishes: the instance name of its services
// (from bonjour_name, or "<product name>@<default name>") with the " (N)"
// suffix of renames, and the host label (the default name, "<name>-N" after
// a lost conflict for the host name).
//
// A DNS label holds at most 63 bytes: longer names are cut on a UTF-8
// character boundary, an instance name before its suffix, so that the suffix
// survives.
#pragma once

#include <string>

namespace vym::netsvc {

constexpr size_t kMdnsMaxLabel = 63;

// The N of a text ending in " (N)" (one or two digits, text of at least 5
// characters), else -1. With cut, *text loses the suffix and its blank.
int suffixNumber(std::string *text, bool cut);

struct MdnsNaming {
  std::string bonjourName; // the parameter's value
  std::string productName;
  std::string defaultName;
  int conflictCount = 0;     // the N of the instance's " (N)", 0 for none
  int hostConflictCount = 0; // the N of the host label's "-N", 0 for none
  std::string current;       // the instance name in use

  // The instance name from the values above. A bonjour_name that does not
  // contain the default name always carries a suffix; the name made from
  // the product and default names, and a bonjour_name that contains the
  // default name, carry one only after a rename (conflictCount not 0).
  void build();
  // A lost conflict for the instance name: the next suffix, whatever the
  // name was made from.
  void renameInstance();
  // A lost conflict for the host name: the next "-N" of the host label.
  void renameHost();
  // The host label: the default name with its "-N", cut to one label.
  std::string hostLabel() const;
};

} // namespace vym::netsvc
