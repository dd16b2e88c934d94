// ParamTable: every parameter of the daemon, sorted by the byte order of their
// names (strcmp: ..._1, ..._10 ... ..._19, ..._2, ..._20, ..._3). The order is
// also the order of the parameter file and of the web parameter list.
//
// The table is built by an explicit call (start-up does it early in main; tests
// build a fresh one per case). Once built, the set of parameters never changes,
// so code may keep references to individual parameters.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <stdint.h>
#include <stdio.h>
#include <string>
#include <vector>

#include "vevevadezi/vym/params/param.h"

namespace vym::params {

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
  // The parameter of exactly this name, also when it is Hidden: for the
  // device's own code, which reads what pages, SNMP and the file must not see.
  Param *findIncludingHidden(const char *name) const;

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

  // The parameter file (param_file.cpp). Paths are appliance paths.
  static constexpr const char *kFile = "/etc/params.dat";
  static constexpr const char *kSlotFile = "/var/slot1/params.dat";
  static constexpr const char *kSlotBackupFile = "/var/slot1/params.bup";

  // The file's lines: one per parameter that is neither Hidden nor Volatile,
  // in table order, " <name right-aligned to the longest such name> = <file
  // form>\n".
  std::string fileText() const;
  // Writes the lines to path, replacing the file atomically (mode 0600), and,
  // when the product has the SD card feature, `autoSync` is on and the card is
  // ready, the same lines to the card copy, followed by the device log there.
  // Saves are serialised: two tasks saving at once each write a complete file.
  // 0, or -1 (errno set, the old file unchanged) when the file or the card copy
  // cannot be written.
  int save(const char *path);
  // Reads a parameter file through set (Part of a batch: see change_actions.h).
  // 1 when a line changed something (its set returned action bits), else 0,
  // also when the file cannot be opened. Then applies the "plumtrek" rule.
  int load(const char *path);
  // Reads "name = value" lines: unknown, hidden and Volatile names, lines
  // without "=" and values that validate refuses are skipped. A Hashed text is
  // taken as the stored hash from a parameter file (fromUpload 0), and hashed
  // as a new password from an upload. 1 when any set returned action bits.
  int loadStream(FILE *file, int fromUpload);
  // An uploaded file's descriptor: consumed (closed) in every case but
  // *fd < 0, and *fd set to -1. The loadStream result, or -1.
  int loadFromFd(int *fd);
  // Deletes the parameter file; with `autoSync` on, the card copy is renamed
  // to the backup name so that the card does not give the settings back.
  // 1 when the file was deleted. From then on save writes nothing (and
  // returns 0): a save still running before the process ends would give the
  // old settings back.
  int resetToDefaults();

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
  std::atomic<bool> savesBlocked_{false};
};

// The table the daemon runs with, set by start-up once it is built; null before.
ParamTable *paramTable();
void setParamTable(ParamTable *table);

} // namespace vym::params
