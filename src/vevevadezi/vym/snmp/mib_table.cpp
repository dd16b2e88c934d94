/*
 * Builds the sorted list of objects served below the enterprise subtree and answers lookups on it.
 * Each family of the definitions file and each identity object becomes records whose identifier
 * ends in the instance 0, and the list is then sorted by identifier. Exact lookup, wrong-instance
 * lookup and next-record lookup are all binary searches over that one order. The list is built on
 * the first call to mibRecords and is not changed afterwards.
 */
#include "vevevadezi/vym/snmp/mib_table.h"

#include <algorithm>
#include <stdio.h>
#include <stdlib.h>

namespace vym::snmp {

const uint32_t kEnterpriseOid[7] = {1, 3, 6, 1, 4, 1, 32473};

namespace {

// One row of the definitions file: a single object when first is 0, otherwise one object per row
// number from first to last.
struct Family {
  const char *oid;
  const char *key; // null: a constant
  int first, last; // 0, 0: a single object
  int32_t value;   // the constant of a single constant object
};

// Each macro of the definitions file expands to one Family initializer, so the file's order sets
// the order of rows here.
const Family kFamilies[] = {
#define PARAM(oid, key) {oid, key, 0, 0, 0},
#define PARAMS(oid, key, first, last) {oid, key, first, last, 0},
#define CONST(oid, value) {oid, nullptr, 0, 0, value},
#define ROWS(oid, first, last) {oid, nullptr, first, last, 0},
#include "vevevadezi/vym/snmp/mib_families.def"
#undef PARAM
#undef PARAMS
#undef CONST
#undef ROWS
};

struct IdentityObject {
  const char *oid;
  MibIdentity what;
};

const IdentityObject kIdentity[] = {
    {"1.1", MibIdentity::Text},          {"2.1.2", MibIdentity::DefaultName},
    {"2.1.3", MibIdentity::MacAddress},  {"2.1.4", MibIdentity::HwProject},
    {"2.1.5", MibIdentity::ProductId},   {"2.1.6", MibIdentity::FirmwareVersion},
    {"2.1.7", MibIdentity::CompatId},    {"2.1.8", MibIdentity::CompatLevel},
    {"2.1.9", MibIdentity::SerialNo},    {"2.1.10", MibIdentity::Year},
    {"2.1.11", MibIdentity::Month},      {"2.1.12", MibIdentity::SwVersion},
    {"2.1.13", MibIdentity::SwRelease},  {"2.1.14", MibIdentity::SwSubrelease},
    {"2.1.16", MibIdentity::HwMajor},    {"2.1.17", MibIdentity::HwMinor},
    {"2.1.33", MibIdentity::SoftwareId}, {"2.2.1", MibIdentity::PortCount},
    {"2.8.1", MibIdentity::DeviceReset},
};

// Splits dotted decimal text into sub-identifiers, so "2.1.10" gives {2, 1, 10}.
std::vector<uint32_t> parseOid(const char *text) {
  std::vector<uint32_t> oid;
  const char *p = text;
  while (*p != '\0') {
    char *end = nullptr;
    oid.push_back(static_cast<uint32_t>(strtoul(p, &end, 10)));
    p = *end == '.' ? end + 1 : end;
  }
  return oid;
}

// The row number n, when positive, goes between the family identifier and the instance 0. For
// example, oid "3.4" with n 2 gives {3, 4, 2, 0}.
void add(std::vector<MibRecord> &out, const char *oid, int n, MibKind kind, std::string key, int32_t value) {
  MibRecord r{parseOid(oid), kind, std::move(key), value};
  if (n > 0)
    r.oid.push_back(static_cast<uint32_t>(n));
  r.oid.push_back(0);
  out.push_back(std::move(r));
}

std::vector<MibRecord> buildRecords() {
  std::vector<MibRecord> out;
  for (const Family &f : kFamilies) {
    if (f.first == 0) {
      if (f.key != nullptr)
        add(out, f.oid, 0, MibKind::Param, f.key, 0);
      else
        add(out, f.oid, 0, MibKind::Constant, std::string(), f.value);
      continue;
    }
    // A range family gives one record per row. A parameter's key gets the row number appended, so
    // key "port" and row 3 give "port3". A constant's value is the row number itself.
    for (int n = f.first; n <= f.last; ++n) {
      if (f.key != nullptr)
        add(out, f.oid, n, MibKind::Param, f.key + std::to_string(n), 0);
      else
        add(out, f.oid, n, MibKind::Constant, std::string(), n);
    }
  }
  for (const IdentityObject &i : kIdentity)
    add(out, i.oid, 0, MibKind::Identity, std::string(), static_cast<int32_t>(i.what));
  // Vectors compare lexicographically, so a prefix sorts before any longer name. The lower_bound
  // and upper_bound searches below depend on this order.
  std::sort(out.begin(), out.end(), [](const MibRecord &a, const MibRecord &b) { return a.oid < b.oid; });
  return out;
}

bool lessThan(const std::vector<uint32_t> &a, const uint32_t *sub, size_t len) {
  return std::lexicographical_compare(a.begin(), a.end(), sub, sub + len);
}

} // namespace

const std::vector<MibRecord> &mibRecords() {
  // A function-local static, so the list is built once, on first use.
  static const std::vector<MibRecord> records = buildRecords();
  return records;
}

const MibRecord *findMibRecord(const uint32_t *sub, size_t len) {
  const std::vector<MibRecord> &all = mibRecords();
  // Finds the first record not less than sub. Only an exact length and value match counts as
  // found.
  auto it = std::lower_bound(all.begin(), all.end(), 0,
                             [&](const MibRecord &r, int) { return lessThan(r.oid, sub, len); });
  if (it == all.end() || it->oid.size() != len || !std::equal(it->oid.begin(), it->oid.end(), sub))
    return nullptr;
  return &*it;
}

const MibRecord *findMibObjectOf(const uint32_t *sub, size_t len) {
  std::vector<uint32_t> name(sub, sub + len);
  // The object is a proper prefix of the name; the longest one that is the
  // name of a record without its instance wins.
  for (size_t k = len; k-- > 1;) {
    name.resize(k);
    name.push_back(0);
    // Skips the name sub itself, which the exact lookup already handled. For example, sub
    // {2,1,6,5} reaches k 3 and tries {2,1,6,0}, finding that object.
    if (!std::equal(name.begin(), name.end(), sub, sub + len))
      if (const MibRecord *r = findMibRecord(name.data(), name.size()))
        return r;
    name.pop_back();
  }
  return nullptr;
}

size_t firstMibRecordAfter(const uint32_t *sub, size_t len) {
  const std::vector<MibRecord> &all = mibRecords();
  // Finds the first record strictly greater than sub. Given sub {2,1}, that is the first record
  // under 2.1, such as {2,1,2,0}.
  auto it = std::upper_bound(all.begin(), all.end(), 0, [&](int, const MibRecord &r) {
    return std::lexicographical_compare(sub, sub + len, r.oid.begin(), r.oid.end());
  });
  return static_cast<size_t>(it - all.begin());
}

std::string oidText(const std::vector<uint32_t> &oid) {
  std::string text;
  for (uint32_t part : oid) {
    if (!text.empty())
      text += '.';
    text += std::to_string(part);
  }
  return text;
}

} // namespace vym::snmp
