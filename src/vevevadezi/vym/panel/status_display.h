// StatusDisplay: the two-character display with two dots of the display board
// (config::BoardTraits::displayBoard), and the queue of codes it shows in turn with the idle
// text (`disp_def`).
//
// Codes: E1 a power supply input is off (the dots tell which), E2 to E4 the
// memory card, E5 the network link, RS a restart and DL a firmware download
// (both lock the display: a restart until the process ends, a download until
// it fails, when the writer releases it). While locked, the queue of codes
// and the supply watch go on; only the display waits. Callers on any thread use
// show; the supervisor calls update about every 2 seconds. One display mutex
// guards the entries, `shown` and `state`; it is taken before the GPIO
// device's request lock, never after it.
#pragma once

#include <mutex>
#include <stdint.h>
#include <string>

#include "vevevadezi/vym/core/runtime/display_port.h"
#include "vevevadezi/vym/platform/gpio_requests.h"

namespace vym::panel {

// The display every layer reaches through runtime::displayPort(), which
// start-up points here.
class StatusDisplay : public runtime::DisplayPort {
public:
  // show flags (core/runtime/display_port.h).
  static constexpr unsigned kDot1 = runtime::kShowDot1;
  static constexpr unsigned kDot2 = runtime::kShowDot2;
  static constexpr unsigned kAdd = runtime::kShowAdd;       // add or update the entry
  static constexpr unsigned kRemove = runtime::kShowRemove; // remove the entry (nothing is sent)
  static constexpr unsigned kLock = runtime::kShowLock;
  static constexpr unsigned kBlinkSlow = runtime::kShowBlinkSlow;
  static constexpr unsigned kBlinkFast = runtime::kShowBlinkFast;
  // state bits; the failed supplies are the dots that show them.
  static constexpr int kSupply1Failed = kDot1;
  static constexpr int kSupply2Failed = kDot2;
  static constexpr int kLocked = 0x10;
  static constexpr int kEntries = 8;

  // The display record of two characters, the dots and the blink flags.
  static platform::DisplayRecord record(char first, char second, bool dot1, bool dot2, unsigned flags);

  // Sends or queues a code (see the flags). 0 when a removal finds no such
  // entry, a new entry finds no free slot, or the driver refused the record of
  // a plain show or of a new entry; else 1. Other boards than the display board: 1,
  // nothing done. Callers without kLock while locked: 1, nothing sent (an
  // add or remove still changes the queue).
  int show(char first, char second, unsigned flags) override;
  // Releases a lock taken by the code first, second (a download that failed)
  // and shows the idle text; 1. 0 when the display is not locked by that code
  // (a restart's lock is never released).
  int release(char first, char second) override;
  // Reads the power inputs into the dots, queues or removes E1, reports a
  // change to Notify, beeps, and shows the next queued code or the idle text
  // (that last only while not locked).
  int update();
  // One step of the port LED sweep (the display board only; -1 lights all). 0 when
  // sent, 1 on other boards, -1 when the driver refused.
  int sweepStep(int step) override;
  // Shows the idle text (`disp_def`) with no flags.
  void showIdle() override;
  // The display comes with the GPIO device: true while the device is open.
  bool exists() const override;
  // The failed-supply bits of state().
  int failedSupplies() const override;

  // The failed-supply bits and the lock bit.
  int state() const;
  // Tests only: empty, unlocked, idle.
  void resetForTesting();

private:
  int sendLocked(char first, char second, unsigned flags);
  void writeCodeList();

  struct Entry {
    char first = 0; // 0: slot free
    char second = 0;
    unsigned flags = 0;
  };
  mutable std::mutex mutex_;
  Entry entries_[kEntries];
  int state_ = 0;
  int shown_ = -1;
  char lockedBy_[2] = {0, 0}; // the code that took the lock
};

// The process-wide display.
StatusDisplay &statusDisplay();

} // namespace vym::panel
