// libiptc drives the kernel's legacy x_tables interface (read back with
// iptables-legacy-save, not with the nft-based iptables command). A build
// without the library (a cross build whose target library is missing) has no
// table: every change fails as an unopenable table does.
#include "vevevadezi/vym/netsvc/ipfilter/ip_filter_table.h"

#include <errno.h>
#include <stdio.h>

#if VYM_HAVE_IPTC
#include <libiptc/libiptc.h>
#endif

namespace vym::netsvc {

#if VYM_HAVE_IPTC

bool appendInputRules(const std::vector<RuleEntry> &entries) {
  if (entries.empty())
    return false;
  struct xtc_handle *h = iptc_init(kFilterTable);
  if (h == nullptr) {
    fprintf(stderr, "IP filter: %s\n", iptc_strerror(errno));
    return false;
  }
  bool ok = true;
  for (const RuleEntry &entry : entries)
    if (!iptc_append_entry(kInputChain, static_cast<const struct ipt_entry *>(entryBytes(entry)), h)) {
      fprintf(stderr, "IP filter: append: %s\n", iptc_strerror(errno));
      ok = false;
      break;
    }
  if (ok && !iptc_commit(h)) {
    fprintf(stderr, "IP filter: commit: %s\n", iptc_strerror(errno));
    ok = false;
  }
  iptc_free(h);
  return ok;
}

bool flushInputRules() {
  struct xtc_handle *h = iptc_init(kFilterTable);
  if (h == nullptr)
    return false;
  bool ok = iptc_flush_entries(kInputChain, h) && iptc_commit(h);
  iptc_free(h);
  return ok;
}

#else

bool appendInputRules(const std::vector<RuleEntry> &) {
  return false;
}

bool flushInputRules() {
  return false;
}

#endif

} // namespace vym::netsvc
