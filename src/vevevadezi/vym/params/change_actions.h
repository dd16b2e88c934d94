// Applying a batch of parameter changes.
//
// Whoever sets parameters (a web form, an upload, SNMP, mail commands, the
// DHCP client, start-up) ends the batch with resetModified or commit: the
// modified marks are taken, the immediate side effects run (port power, relay,
// front display, through changeEffects()), and the caller learns what the
// changes need (ParamAction: Save, Restart, Reboot, Changed).
//
// Batches of different tasks must not take each other's marks: a task would
// otherwise save, or fail to act on, changes another task made. A writer holds
// a ParamBatch from its first set to its resetModified/commit; the lock is
// recursive and process-wide, and resetModified and commit take it too.
#pragma once

#include <mutex>

namespace vym::params {

class ParamTable;

// The process-wide batch lock, held for one scope.
class ParamBatch {
public:
  ParamBatch();
  ~ParamBatch();
  ParamBatch(const ParamBatch &) = delete;
  ParamBatch &operator=(const ParamBatch &) = delete;
};

// Takes every modified mark in table order and returns the ParamAction bits:
// Changed for any mark; Hidden and Volatile parameters add nothing more; the
// others add Save, and Restart (NeedsRestart) or Reboot (neither NeedsRestart
// nor ApplyNow), and run their side effects.
int resetModified(ParamTable &table);

// resetModified, then the parameter file is saved when the result has Save.
// Returns the bits. Start-up installs it as the table's commit handler
// (ParamTable::setCommitHandler), so ParamTable::commit runs it.
int commitChanges(ParamTable &table);

// Stores a run-time value (one the daemon reports or keeps for itself, not a
// user's change) by name through Param::storeUnmarked, so that no batch saves
// it or acts on it as if the user had changed it. Nothing when the table has
// no such parameter.
void storeQuietly(ParamTable &table, const char *name, const char *value);

} // namespace vym::params
