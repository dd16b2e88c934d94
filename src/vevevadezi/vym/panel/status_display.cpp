/*
 * Keeps the two-character status display and its queue of codes behind one mutex. show and the
 * supply check in update go through sendLocked, which writes a code, holds or queues it, and
 * mirrors the queue into disp_erVals; each update call also moves the display to the next queued
 * code or to disp_def. A code shown with kLock holds the display until release with the same
 * characters.
 */
#include "vevevadezi/vym/panel/status_display.h"

#include <string>

#include "vevevadezi/vym/core/board/gpio_device.h"
#include "vevevadezi/vym/core/config/product_ids.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/product_table.h"
#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/files/slot_state.h"
#include "vevevadezi/vym/notify/notify_events.h"

namespace vym::panel {

namespace {
StatusDisplay display;

constexpr int kSlotReady = 3;
constexpr uint32_t kSlowBlinkSetting[4] = {11, 15, 1, 200};
constexpr uint32_t kFastBlinkSetting[4] = {28, 31, 1, 50};
constexpr uint32_t kSweepSteps[4] = {0x1200, 0xC00, 0xC0, 0x2100};
constexpr uint32_t kSweepAll = 0x7FFF7FFF;

bool hasDisplay() {
  return config::boardTraits().displayBoard;
}

uint32_t unsignedChar(char c) {
  return static_cast<uint32_t>(static_cast<unsigned char>(c));
}
} // namespace

StatusDisplay &statusDisplay() {
  return display;
}

bool StatusDisplay::exists() const {
  return board::gpioDevice().isOpen();
}

int StatusDisplay::failedSupplies() const {
  return state() & (kSupply1Failed | kSupply2Failed);
}

platform::DisplayRecord StatusDisplay::record(char first, char second, bool dot1, bool dot2, unsigned flags) {
  platform::DisplayRecord r = {};
  // Example: 'E', '1' with only dot1 packs to 0x4500312E: first character in the top byte, then
  // the second dot, the second character and the first dot.
  r.words[0] = unsignedChar(first) << 24 | (dot2 ? uint32_t{'.'} : 0) << 16 | unsignedChar(second) << 8 |
               (dot1 ? uint32_t{'.'} : 0);
  // Fast wins when both blink flags are set; with neither, words 1 to 4 stay 0.
  const uint32_t *blink = (flags & kBlinkFast)   ? kFastBlinkSetting
                          : (flags & kBlinkSlow) ? kSlowBlinkSetting
                                                 : nullptr;
  for (int i = 0; blink != nullptr && i < 4; ++i)
    r.words[i + 1] = blink[i];
  return r;
}

int StatusDisplay::show(char first, char second, unsigned flags) {
  std::lock_guard<std::mutex> guard(mutex_);
  return sendLocked(first, second, flags);
}

// show with the display mutex held.
int StatusDisplay::sendLocked(char first, char second, unsigned flags) {
  if (!hasDisplay())
    return 1;
  // Locked: nothing reaches the display but the lock's holder, yet the queue
  // keeps up, so that the codes are right again once the lock is released.
  bool silent = (state_ & kLocked) && !(flags & kLock);
  // While another code holds the lock, a plain show is dropped with 1; adds and removes still
  // change the queue but write nothing.
  if (silent && !(flags & (kAdd | kRemove)))
    return 1;
  int result = 1;
  if (!silent && !(flags & kRemove)) {
    platform::DisplayRecord r = record(first, second, (state_ & kSupply1Failed) || (flags & kDot1),
                                       (state_ & kSupply2Failed) || (flags & kDot2), flags);
    result =
        board::gpioDevice().ioctl(platform::GpioRequest::Display, reinterpret_cast<long>(&r)) == 0 ? 1 : 0;
  }
  if (flags & kLock) {
    // shown_ -1 makes the rotation start again at slot 0 after the release.
    shown_ = -1;
    state_ |= kLocked;
    lockedBy_[0] = first;
    lockedBy_[1] = second;
  }
  if (flags & (kAdd | kRemove)) {
    int freeSlot = -1;
    int found = -1;
    // The search stops at the first matching code; freeSlot is the first empty slot seen, and a
    // first character of 0 marks an empty slot.
    for (int i = 0; i < kEntries && found < 0; ++i) {
      if (entries_[i].first == 0) {
        if (freeSlot < 0)
          freeSlot = i;
      } else if (entries_[i].first == first && entries_[i].second == second) {
        found = i;
      }
    }
    if (found >= 0) {
      if (flags & kRemove)
        entries_[found] = Entry();
      else
        entries_[found].flags = flags & ~(kAdd | kRemove);
      // The list changed: the parameter must not keep a removed code.
      writeCodeList();
      return 1;
    }
    // Removing an absent code, or adding to a full queue, gives 0 unless silent.
    if ((flags & kRemove) || freeSlot < 0)
      return silent ? 1 : 0;
    entries_[freeSlot] = Entry{first, second, flags & ~(kAdd | kRemove)};
  }
  // Also reached by a show without kAdd or kRemove, so every code sent rewrites disp_erVals.
  writeCodeList();
  return result;
}

int StatusDisplay::release(char first, char second) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Only the holder, matching both characters, can release; anyone else gets 0 and the lock stays.
  if (!(state_ & kLocked) || lockedBy_[0] != first || lockedBy_[1] != second)
    return 0;
  state_ &= ~kLocked;
  lockedBy_[0] = lockedBy_[1] = 0;
  shown_ = -1;
  // The padding keeps idle[0] and idle[1] valid: disp_def "A" shows 'A' and a space, an empty one
  // two spaces.
  std::string idle = config::settings().text("disp_def") + "  ";
  sendLocked(idle[0], idle[1], 0);
  return 1;
}

// `disp_erVals`: the queued codes in slot order, joined by ", ".
void StatusDisplay::writeCodeList() {
  std::string list;
  for (const Entry &e : entries_) {
    if (e.first == 0)
      continue;
    if (!list.empty())
      list += ", ";
    list += e.first;
    list += e.second;
  }
  config::settings().record("disp_erVals", list.c_str());
}

int StatusDisplay::update() {
  uint32_t inputs = 0;
  bool changed = false;
  int failed = 0;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // The supplies are watched and reported also while a restart or a
    // download holds the display; only what it shows waits for the lock.
    if (!board::gpioDevice().powerInputs(&inputs))
      inputs = 0;
    // A set bit 0 means supply 1 is up, bit 1 supply 2; a failed read counts as 0, so both report
    // as failed.
    int next = (inputs & 0x1 ? 0 : kSupply1Failed) | (inputs & 0x2 ? 0 : kSupply2Failed);
    failed = next;
    changed = next != (state_ & (kSupply1Failed | kSupply2Failed));
    state_ = (state_ & ~(kSupply1Failed | kSupply2Failed)) | next;
    if (changed && config::settings().isOn("disp_pwr")) {
      if (next != 0)
        sendLocked('E', '1', static_cast<unsigned>(next) | kAdd | kBlinkSlow);
      else
        sendLocked('E', '1', kRemove);
    }
    // With codes in slots 0 and 2, successive calls show slot 0, slot 2, then the idle text with
    // shown_ -1, and start over.
    int i = shown_ + 1;
    while (i < kEntries && entries_[i].first == 0)
      ++i;
    if (state_ & kLocked) {
      // The lock's holder keeps the display.
    } else if (i < kEntries) {
      sendLocked(entries_[i].first, entries_[i].second, entries_[i].flags);
      shown_ = i;
    } else {
      std::string idle = config::settings().text("disp_def") + "  ";
      sendLocked(idle[0], idle[1], 0);
      shown_ = -1;
    }
  }
  // Producers reach Notify holding no lock of their own.
  if (changed && notify::notifyQueue(notify::kEventPower, static_cast<int>(inputs)))
    notify::postNotifyEvent(notify::kEventPower);
  if (config::productHas(config::kFeatureBeeper)) {
    // Beeps for a failed supply when beepPwr is on, or, with both supplies up, when the storage
    // slot is not ready and beepSDc is on.
    if ((failed != 0 && config::settings().isOn("beepPwr")) ||
        (failed == 0 && files::storageSlotState() != kSlotReady && config::settings().isOn("beepSDc")))
      board::gpioDevice().beep(0);
  }
  return 1;
}

int StatusDisplay::sweepStep(int step) {
  if (!hasDisplay())
    return 1;
  platform::PortLedMaskRecord r = {};
  r.masks[2] = kSweepAll;
  if (step == -1) {
    r.values[2] = kSweepAll;
  } else {
    uint32_t t = kSweepSteps[static_cast<unsigned>(step) % 4];
    // The step is taken modulo 4, its value set in both 16-bit halves and inverted: step 0 gives
    // 0xEDFFEDFF; step -1 sets every bit instead.
    r.values[2] = ~(t | t << 16);
  }
  std::lock_guard<std::mutex> guard(mutex_);
  // Unlike show, this returns 0 on success and -1 on failure.
  return board::gpioDevice().ioctl(platform::GpioRequest::PortLedMasks, reinterpret_cast<long>(&r)) == 0 ? 0
                                                                                                         : -1;
}

void StatusDisplay::showIdle() {
  std::string idle = config::settings().text("disp_def") + "  ";
  show(idle[0], idle[1], 0);
}

int StatusDisplay::state() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return state_;
}

void StatusDisplay::resetForTesting() {
  std::lock_guard<std::mutex> guard(mutex_);
  for (Entry &e : entries_)
    e = Entry();
  state_ = 0;
  shown_ = -1;
  lockedBy_[0] = lockedBy_[1] = 0;
}

} // namespace vym::panel
