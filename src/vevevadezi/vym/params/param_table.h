// ParamTable: every parameter of the daemon, sorted by the byte order of their
// names (strcmp: ..._1, ..._10 ... ..._19, ..._2, ..._20, ..._3). The order is
// also the order of the parameter file and of the web parameter list.
//
// The table is built by an explicit call (start-up does it early in main; tests
// build a fresh one per case). Once built, the set of parameters never changes,
// so code may keep references to individual parameters.
#pragma once

#include <deque>
#include <memory>
#include <stdint.h>
#include <string>
#include <vector>

#include "vevevadezi/vym/params/param.h"

class ParamTable {
public:
  // The index value that makes find use the name as it is.
  static constexpr int kExactName = -0x7fffffff - 1; // 0x80000000
  // Longest name text find accepts.
  static constexpr int kMaxNameLength = 60;

  // Builds the catalogue: every parameter with its default value.
  static std::unique_ptr<ParamTable> build();

  ParamTable(const ParamTable &) = delete;
  ParamTable &operator=(const ParamTable &) = delete;
  ~ParamTable();

  int count() const { return static_cast<int>(items_.size()); }
  // By position in table order; null outside 0..count()-1.
  Param *at(int position) const;
  Param *const *getItems(int *count) const;

  // The first len characters of name (stopping at a NUL), followed by the
  // decimal text of index taken as an unsigned 16-bit number, or by nothing when
  // index is kExactName. Null when len is negative or above kMaxNameLength, when
  // index is 0, when no parameter has that name, and when it is Hidden.
  Param *find(const char *name, int len, int index) const;
  // The parameter of exactly this name (null when none or Hidden).
  Param *find(const char *name) const;

  // Parameters whose flags have no bit of (mask | Hidden).
  int countVisible(uint32_t mask) const;
  // The n-th of them (from 0, table order); null when n < 0 or none.
  Param *nthVisible(int n, uint32_t mask) const;
  // The highest decimal index among the parameters that are neither Hidden nor
  // NoSnmp and whose name begins with the first len characters of prefix, case
  // ignored. The index is the number the rest of the name starts with (0 when
  // it does not start with a digit); 0 when none matches.
  int maxIndex(const char *prefix, int len) const;

  // Deletes every parameter and empties the table.
  void deleteAll();

  // Applies and saves a batch of changes. The change actions install the
  // handler; without one, commit does nothing and returns 0.
  using CommitHandler = int (*)(ParamTable &table);
  void setCommitHandler(CommitHandler handler) { commitHandler_ = handler; }
  int commit();

private:
  ParamTable() = default;
  friend struct CatalogueBuilder;

  std::vector<Param *> items_;
  // Names of the family members (kiv_sec_1 ...); the other names are literals.
  // A deque keeps each text in place while it grows.
  std::deque<std::string> familyNames_;
  CommitHandler commitHandler_ = nullptr;
};

// The table the daemon runs with, set by start-up once it is built; null before.
ParamTable *paramTable();
void setParamTable(ParamTable *table);
