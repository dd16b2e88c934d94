// Builds the ParamTable from the catalogue rows (catalogue.def), the row tables
// of the list parameters (catalogue_rows.def) and the time-zone list
// (time_zones.def).
#include <algorithm>
#include <deque>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include "vevevadezi/vym/params/address_param.h"
#include "vevevadezi/vym/params/int_param.h"
#include "vevevadezi/vym/params/p3_list.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/params/string_param.h"

namespace vym::params {

namespace {

// The flag and default names the catalogue rows are written with.
constexpr uint32_t ReadOnly = ParamFlags::ReadOnly;
// These short names let catalogue.def rows write flags such as ReadOnly | NoSnmp as bare words; On
// and Off stand for a boolean default.
constexpr uint32_t NoSnmp = ParamFlags::NoSnmp;
constexpr uint32_t Secret = ParamFlags::Secret;
constexpr uint32_t Translate = ParamFlags::Translate;
constexpr uint32_t Volatile = ParamFlags::Volatile;
constexpr uint32_t FeatMail = ParamFlags::FeatMail;
constexpr uint32_t FeatAccessControl = ParamFlags::FeatAccessControl;
constexpr uint32_t FeatWlan = ParamFlags::FeatWlan;
constexpr uint32_t FeatPortPower = ParamFlags::FeatPortPower;
constexpr uint32_t FeatCompression = ParamFlags::FeatCompression;
constexpr uint32_t FeatDisplay = ParamFlags::FeatDisplay;
constexpr uint32_t FeatPowerLink = ParamFlags::FeatPowerLink;
constexpr uint32_t FeatBeeper = ParamFlags::FeatBeeper;
constexpr uint32_t FeatSdCard = ParamFlags::FeatSdCard;
constexpr uint32_t FeatRelay = ParamFlags::FeatRelay;
constexpr uint32_t PerPort = ParamFlags::PerPort;
constexpr uint32_t DeviceSlot = ParamFlags::DeviceSlot;
constexpr uint32_t ApplyNow = ParamFlags::ApplyNow;
constexpr uint32_t SnmpByKey = ParamFlags::SnmpByKey;
constexpr uint32_t NeedsRestart = ParamFlags::NeedsRestart;
constexpr bool On = true;
constexpr bool Off = false;

// These macros turn each ROW_TABLE block of catalogue_rows.def into a constexpr P3ListRow array
// with one {key, display, extra} row per ROW, and they are undefined right after the include.
#define ROW_TABLE(name) constexpr P3ListRow name[] = {
#define ROW(key, display, extra) {key, display, extra},
#define END_ROW_TABLE                                                                                        \
  }                                                                                                          \
  ;
#include "vevevadezi/vym/params/catalogue_rows.def"
#undef ROW_TABLE
#undef ROW
#undef END_ROW_TABLE

struct TimeZoneGroup {
  const char *label;
  // A group holds at most 16 zones, and unused slots are value-initialised to null, which ends the
  // zone loop in TimeZoneRows.
  const char *zones[16];
};

#define TZ_GROUP(label, ...) {label, {__VA_ARGS__}},
constexpr TimeZoneGroup timeZoneGroups[] = {
#include "vevevadezi/vym/params/time_zones.def"
};
#undef TZ_GROUP

// The time-zone rows, expanded from the groups once and kept for the process:
// list rows must outlive every table that points at them.
struct TimeZoneRows {
  // Rows keep c_str() pointers into extras, and a deque's push_back does not move its existing
  // elements, where a vector's could.
  std::deque<std::string> extras; // a deque keeps the texts in place as it grows
  std::vector<P3ListRow> rows;

  // Each group yields a header row (key kGroupKey, display set to the label, empty extra) followed
  // by one row per zone whose key and display are both the zone text.
  TimeZoneRows() {
    for (const TimeZoneGroup &g : timeZoneGroups) {
      rows.push_back({P3List::kGroupKey, g.label, ""});
      for (const char *zone : g.zones) {
        if (zone == nullptr)
          break;
        std::string extra = g.label;
        size_t n = strlen(zone);
        // The extra is the group label plus, when the zone ends in a parenthesised part, the text
        // inside the last "(": zone "Alpha (Beta)" in group "G" gives extra "G Beta".
        const char *open = strrchr(zone, '(');
        if (open != nullptr && n > 0 && zone[n - 1] == ')')
          extra += " " + std::string(open + 1, zone + n - 1);
        extras.push_back(extra);
        rows.push_back({zone, zone, extras.back().c_str()});
      }
    }
  }
};

// A pointer and a count, so addList takes a fixed array and the time-zone vector alike.
struct RowSpan {
  const P3ListRow *rows;
  size_t count;
};

template <size_t N>
RowSpan rowsOf(const P3ListRow (&rows)[N]) {
  return {rows, N};
}
RowSpan rowsOf(const std::vector<P3ListRow> &rows) {
  return {rows.data(), rows.size()};
}

const std::vector<P3ListRow> &timeZoneRowTable() {
  // Built on the first call, with thread-safe static initialisation, and kept until exit so that
  // P3List pointers into its rows stay valid.
  static const TimeZoneRows rows;
  return rows.rows;
}

} // namespace

// Creates the parameters of one catalogue row, one per family member.
struct CatalogueBuilder {
  // The builder fills the table's items_ and familyNames_ directly.
  ParamTable &table;

  // The names of a row: the key itself, or key + number for a family.
  template <class Make>
  void each(const char *key, int first, int last, Make make) {
    // A first of 0 means a single parameter whose name is the key pointer itself.
    if (first == 0) {
      table.items_.push_back(make(key));
      return;
    }
    // A family runs from first to last inclusive: key "k" with 1 and 3 gives k1, k2 and k3, and
    // first greater than last creates nothing.
    for (int n = first; n <= last; ++n) {
      table.familyNames_.push_back(std::string(key) + std::to_string(n));
      table.items_.push_back(make(table.familyNames_.back().c_str()));
    }
  }

  void addBool(const char *key, int first, int last, bool on, uint32_t flags) {
    each(key, first, last, [&](const char *name) { return new BoolParam(name, on, flags); });
  }
  void addInt(const char *key, int first, int last, int32_t value, bool hasLimits, ParamLimits limits,
              uint32_t flags) {
    // Without limits the parameter gets a null limits pointer rather than {0, 0}.
    each(key, first, last,
         [&](const char *name) { return new IntParam(name, value, hasLimits ? &limits : nullptr, flags); });
  }
  void addString(const char *key, int first, int last, const char *value, ParamLimits limits,
                 uint32_t flags) {
    each(key, first, last, [&](const char *name) { return new StringParam(name, value, &limits, flags); });
  }
  void addList(const char *key, int first, int last, const char *value, RowSpan rows, size_t declared,
               uint32_t flags) {
    // The count written in catalogue.def must equal the row table's length; any mismatch stops the
    // process while the table is built.
    if (rows.count != declared) {
      // The compiled-in tables disagree with themselves: nothing sensible can run.
      fprintf(stderr, "catalogue: %s has %zu rows, not %zu\n", key, rows.count, declared);
      abort();
    }
    each(key, first, last, [&](const char *name) {
      return new P3List(name, value, static_cast<int>(rows.count), rows.rows, flags);
    });
  }
  void addIp4(const char *key, int first, int last, const char *text, uint32_t flags) {
    net::SockAddress a;
    // A bad or non-IPv4 text is only reported; the parameters are still created from a, and the
    // Ip4Address constructor turns a non-IPv4 value into the any-address.
    if (!a.initText(text) || a.family() != AF_INET)
      fprintf(stderr, "catalogue: %s: bad address %s\n", key, text);
    each(key, first, last, [&](const char *name) { return new Ip4Address(name, a, flags); });
  }
  void addIp6(const char *key, int first, int last, const char *text, uint32_t flags) {
    // Each family member parses the text on its own in the Ip6Address constructor.
    each(key, first, last, [&](const char *name) { return new Ip6Address(name, text, flags); });
  }
  void addMac(const char *key, int first, int last, const char *text, uint32_t flags) {
    net::EtherAddress e;
    // The parse result is ignored; every member gets e as parse left it.
    e.parse(text);
    each(key, first, last, [&](const char *name) { return new MacAddress(name, e, flags); });
  }
};

std::unique_ptr<ParamTable> ParamTable::build() {
  std::unique_ptr<ParamTable> table(new ParamTable());
  const std::vector<P3ListRow> &timeZoneRows = timeZoneRowTable();
  CatalogueBuilder b{*table};
  // Room for 800 pointers is reserved ahead; more rows still work, and the vector simply grows.
  table->items_.reserve(800);

// Each row macro of catalogue.def becomes one builder call, so the catalogue's order is the order
// in which parameters are created.
#define BOOL_PARAM(key, first, last, on, flags) b.addBool(key, first, last, on, flags);
#define INT_PARAM(key, first, last, value, min, max, flags)                                                  \
  b.addInt(key, first, last, value, true, ParamLimits{min, max}, flags);
#define INT_PARAM_NO_LIMITS(key, first, last, value, flags)                                                  \
  b.addInt(key, first, last, value, false, ParamLimits{0, 0}, flags);
#define STRING_PARAM(key, first, last, value, min, max, flags)                                               \
  b.addString(key, first, last, value, ParamLimits{min, max}, flags);
#define LIST_PARAM(key, first, last, value, rows, count, flags)                                              \
  b.addList(key, first, last, value, rowsOf(rows), count, flags);
#define IP4_PARAM(key, first, last, text, flags) b.addIp4(key, first, last, text, flags);
#define IP6_PARAM(key, first, last, text, flags) b.addIp6(key, first, last, text, flags);
#define MAC_PARAM(key, first, last, text, flags) b.addMac(key, first, last, text, flags);
#include "vevevadezi/vym/params/catalogue.def"
#undef BOOL_PARAM
#undef INT_PARAM
#undef INT_PARAM_NO_LIMITS
#undef STRING_PARAM
#undef LIST_PARAM
#undef IP4_PARAM
#undef IP6_PARAM
#undef MAC_PARAM

  // Items end up in strcmp order of their names, whatever order catalogue.def lists them in.
  std::sort(table->items_.begin(), table->items_.end(),
            [](const Param *a, const Param *c) { return strcmp(a->name(), c->name()) < 0; });
  // After sorting, equal names are neighbours, so one pass finds every duplicate; duplicates are
  // only reported, and both stay in the table.
  for (size_t i = 1; i < table->items_.size(); ++i)
    if (strcmp(table->items_[i - 1]->name(), table->items_[i]->name()) == 0)
      fprintf(stderr, "catalogue: %s appears twice\n", table->items_[i]->name());
  return table;
}

} // namespace vym::params
