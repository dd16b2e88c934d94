/*
 * Routes every side effect of a parameter change through one process-wide ChangeEffects pointer:
 * changeEffects() loads the atomic installed pointer and falls back to a file-local
 * RecordingChangeEffects when none is installed. The recording implementation keeps an output bit
 * mask and relay state under its mutex, and appends one text entry per call to a bounded log.
 */
#include "vevevadezi/vym/params/change_effects.h"

#include <atomic>
#include <stdio.h>

#include "vevevadezi/vym/core/files/slot_state.h"

namespace vym::params {

namespace {
RecordingChangeEffects standIn;
std::atomic<ChangeEffects *> installedEffects{nullptr};

// A negative b or c means that argument is absent, so setRelay(1) logs "setRelay(1)" and
// setOutput(3, 1) logs "setOutput(3,1)".
std::string callText(const char *name, int a, int b = -1, int c = -1) {
  char buf[64];
  if (c >= 0)
    snprintf(buf, sizeof buf, "%s(%d,%d,0x%x)", name, a, b, c);
  else if (b >= 0)
    snprintf(buf, sizeof buf, "%s(%d,%d)", name, a, b);
  else
    snprintf(buf, sizeof buf, "%s(%d)", name, a);
  return buf;
}
} // namespace

void RecordingChangeEffects::record(const std::string &entry) {
  // Called with lock_ held by the setters; at kLogLimit (256) entries the oldest is erased first,
  // so the log keeps the latest 256 calls.
  if (log_.size() >= kLogLimit)
    log_.erase(log_.begin());
  log_.push_back(entry);
}

void RecordingChangeEffects::setOutput(int index, int value) {
  std::lock_guard<std::mutex> g(lock_);
  // Indices outside 0..31 would shift past the 32-bit mask, so they change no bit but are still
  // logged.
  if (index >= 0 && index < 32) {
    if (value)
      outputs_ |= 1u << index;
    else
      outputs_ &= ~(1u << index);
  }
  record(callText("setOutput", index, value ? 1 : 0));
}

void RecordingChangeEffects::setRelay(int on) {
  std::lock_guard<std::mutex> g(lock_);
  relay_ = on ? 1 : 0;
  record(callText("setRelay", relay_));
}

int RecordingChangeEffects::slotState() {
  // A slot of -1 defers to the state published by the storage slot code; any other value is
  // returned as set.
  return slot >= 0 ? slot : files::storageSlotState();
}

bool RecordingChangeEffects::readLinkState(uint32_t *word) {
  if (!hasInterface)
    return false;
  *word = linkWord;
  return true;
}

uint32_t RecordingChangeEffects::outputs() const {
  std::lock_guard<std::mutex> g(lock_);
  return outputs_;
}

int RecordingChangeEffects::relay() const {
  std::lock_guard<std::mutex> g(lock_);
  return relay_;
}

std::vector<std::string> RecordingChangeEffects::log() const {
  std::lock_guard<std::mutex> g(lock_);
  return log_;
}

void RecordingChangeEffects::clearLog() {
  std::lock_guard<std::mutex> g(lock_);
  log_.clear();
}

ChangeEffects &changeEffects() {
  ChangeEffects *e = installedEffects.load();
  return e != nullptr ? *e : standIn;
}

void setChangeEffects(ChangeEffects *effects) {
  installedEffects.store(effects);
}

bool changeEffectsInstalled() {
  return installedEffects.load() != nullptr;
}

} // namespace vym::params
