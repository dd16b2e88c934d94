// The front display, as every layer reaches it: one interface.
//
// The display itself (panel/status_display.h) is built above core, so the
// code below it (the parameter changes, the storage slot, the image writer,
// "ShutDown", the GPIO set-up) shows its codes through displayPort(), which
// start-up points at the display (daemon/wiring.cpp). Until then, and in tests
// that install nothing, the stand-in has no display: exists() is false and
// every call does nothing.
#pragma once

namespace vym::runtime {

// The flags of show: the two dots, add or update the code in the queue, remove
// it (nothing is sent), lock the display until the process ends, blink slowly
// or fast. 0: write the two characters at once.
constexpr unsigned kShowDot1 = 0x1;
constexpr unsigned kShowDot2 = 0x2;
constexpr unsigned kShowAdd = 0x4;
constexpr unsigned kShowRemove = 0x8;
constexpr unsigned kShowLock = 0x10;
constexpr unsigned kShowBlinkSlow = 0x20;
constexpr unsigned kShowBlinkFast = 0x40;
// The error codes' flags: added, blinking slowly.
constexpr unsigned kShowAddBlinking = kShowAdd | kShowBlinkSlow;
// RS and DL while the box goes down or writes its flash.
constexpr unsigned kShowLockBlinking = kShowLock | kShowBlinkSlow;

class DisplayPort {
public:
  virtual ~DisplayPort() = default;

  // Whether the box has the display to show codes on.
  virtual bool exists() const = 0;
  // The failed power inputs the dots show (kShowDot1: supply 1, kShowDot2:
  // supply 2); 0 when every input is fine.
  virtual int failedSupplies() const = 0;
  // Shows or queues a code (see the flags). 0 when the display refused it,
  // else 1 (also when there is nothing to show it on).
  virtual int show(char first, char second, unsigned flags) = 0;
  // Releases a lock taken by the code first, second (a download that failed)
  // and shows the idle text; 1. 0 when the display is not locked by that code.
  virtual int release(char first, char second) = 0;
  // The display's part of the GPIO set-up: one step of the port LED sweep (-1
  // lights all; 0 sent, 1 nothing to send, -1 refused), then the idle text.
  virtual int sweepStep(int step) = 0;
  virtual void showIdle() = 0;
};

// The installed display, or the stand-in without one (never null).
DisplayPort &displayPort();
// Set by start-up before the tasks start, or by tests; null returns to the
// stand-in.
void setDisplayPort(DisplayPort *port);
bool displayPortInstalled();

} // namespace vym::runtime
