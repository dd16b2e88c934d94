// UpdateState: the one process-wide record of the update in progress, which
// the image writer sets and the update pages read.
//
// The words are atomics. Only one writer may own an update: it claims the
// state with a compare-exchange from 0 (Prenatal) to 2 (Alive), so two
// images started at once (by the web page and by a mail) never both write.
#pragma once

#include <string>

namespace vym::maint {

enum UpdateStateValue : int {
  UpdatePrenatal = 0,
  UpdateError = 1,
  UpdateAlive = 2,
  UpdateVerifying = 3,
  UpdateWorking = 4,
  UpdateWaitingForRestart = 5,
  UpdateRestart = 6,
};

enum UpdateErrorCode : int {
  UpdateErrNone = 0,
  UpdateErrBadImage = 7,        // header or checksum bad
  UpdateErrNotAccessible = 101, // file not accessible, or not written
  UpdateErrIncompatible = 255,
};

// The size of the result text, its NUL included.
constexpr int kUpdateResultTextSize = 128;

int updateState();
int updateErrorCode();
int updatePercentDone();
// The compatibility text of the last check.
std::string updateResultText();

void setUpdateState(int state);
void setUpdateErrorCode(int code);
void setUpdatePercentDone(int percent);
void setUpdateResultText(const std::string &text);

// Resets state (0 or 1 before) to 0 with error code, percent and result
// text: true. False, and nothing changed, while a writer owns the update
// (state above 1), also one that claimed it during this call.
bool resetUpdateState();
// The writer's claim: 0 -> 2. False when the state was not 0.
bool claimUpdate();
// 5 -> 6, when the writer that finished is destroyed.
void markUpdateRestart();

// The state's text ("Prenatal" ... "Restart", "Unexpected!?"; for 1
// "Error:<code> Done:<percent>", written only when size is above 32). A
// text that does not fit leaves buf empty. Null buf: null.
char *updateStateText(char *buf, int size);

} // namespace vym::maint
