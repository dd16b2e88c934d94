// The names the mDNS responder publishes: the instance name of its services
// (from bonjour_name, or "<product name>@<default name>") with the " (N)"
// suffix of renames, and the host label (the default name).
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
  int conflictCount = 0;
  std::string current; // the instance name in use

  // The instance name from the values above.
  void build();
  // A lost conflict: the next suffix, for a bonjour_name that does not
  // contain the default name; false (nothing changed) otherwise.
  bool rename();
  // The host label: the default name, cut to one label.
  std::string hostLabel() const;
};

} // namespace vym::netsvc
