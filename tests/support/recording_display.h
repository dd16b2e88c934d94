// A front display that records what it is asked to show ("show(E2,0x24)"),
// for tests of the code that reaches the display through runtime::displayPort.
// Installed for the life of the object.
#pragma once

#include <mutex>
#include <stdio.h>
#include <string>
#include <vector>

#include "vevevadezi/vym/core/runtime/display_port.h"

class RecordingDisplay : public vym::runtime::DisplayPort {
public:
  RecordingDisplay() { vym::runtime::setDisplayPort(this); }
  RecordingDisplay(const RecordingDisplay &) = delete;
  RecordingDisplay &operator=(const RecordingDisplay &) = delete;
  ~RecordingDisplay() override { vym::runtime::setDisplayPort(nullptr); }

  bool exists() const override { return hasDisplay; }
  int failedSupplies() const override { return supplies; }
  int show(char first, char second, unsigned flags) override {
    char buf[48];
    snprintf(buf, sizeof buf, "show(%c%c,0x%x)", first, second, flags);
    record(buf);
    return 1;
  }
  int release(char first, char second) override {
    record(std::string("release(") + first + second + ")");
    return 1;
  }
  int sweepStep(int step) override {
    record("sweep(" + std::to_string(step) + ")");
    return 0;
  }
  void showIdle() override { record("idle"); }

  std::vector<std::string> log() const {
    std::lock_guard<std::mutex> g(lock_);
    return log_;
  }
  void clearLog() {
    std::lock_guard<std::mutex> g(lock_);
    log_.clear();
  }

  // What the display answers.
  bool hasDisplay = true;
  int supplies = 0;

private:
  void record(const std::string &entry) {
    std::lock_guard<std::mutex> g(lock_);
    log_.push_back(entry);
  }
  mutable std::mutex lock_;
  std::vector<std::string> log_;
};
