// libip6tc drives the kernel's legacy IPv6 x_tables interface (read back with
// ip6tables-legacy-save). A build without the library has no table: every
// change fails as an unopenable table does. Apart from ip_filter_table.cpp:
// the IPv4 and IPv6 library headers are not meant for one unit.
#include "vevevadezi/vym/netsvc/ipfilter/ip_filter_table.h"

#include <errno.h>
#include <stdio.h>

#if VYM_HAVE_IP6TC
// Unlike libiptc.h, the IPv6 header declares its functions without C linkage
// for C++ callers.
extern "C" {
#include <libiptc/libip6tc.h>
}
#endif

namespace vym::netsvc {

#if VYM_HAVE_IP6TC

bool appendInput6Rules(const std::vector<RuleEntry> &entries) {
  if (entries.empty())
    return false;
  struct xtc_handle *h = ip6tc_init(kFilterTable);
  if (h == nullptr) {
    fprintf(stderr, "IPv6 filter: %s\n", ip6tc_strerror(errno));
    return false;
  }
  bool ok = true;
  for (const RuleEntry &entry : entries)
    if (!ip6tc_append_entry(kInputChain, static_cast<const struct ip6t_entry *>(entryBytes(entry)), h)) {
      fprintf(stderr, "IPv6 filter: append: %s\n", ip6tc_strerror(errno));
      ok = false;
      break;
    }
  if (ok && !ip6tc_commit(h)) {
    fprintf(stderr, "IPv6 filter: commit: %s\n", ip6tc_strerror(errno));
    ok = false;
  }
  ip6tc_free(h);
  return ok;
}

bool flushInput6Rules() {
  struct xtc_handle *h = ip6tc_init(kFilterTable);
  if (h == nullptr)
    return false;
  bool ok = ip6tc_flush_entries(kInputChain, h) && ip6tc_commit(h);
  ip6tc_free(h);
  return ok;
}

#else

bool appendInput6Rules(const std::vector<RuleEntry> &) {
  return false;
}

bool flushInput6Rules() {
  return false;
}

#endif

} // namespace vym::netsvc
