#include "vevevadezi/vym/maint/update_state.h"

#include <atomic>
#include <mutex>
#include <stdio.h>
#include <string.h>

namespace vym::maint {

namespace {

std::atomic<int> state{UpdatePrenatal};
std::atomic<int> errorCode{UpdateErrNone};
std::atomic<int> percentDone{0};
std::mutex textLock;
std::string resultText;

const char *const kStateTexts[] = {
    "Prenatal", nullptr, "Alive", "Verifying", "Working", "Waiting for Restart", "Restart",
};

// Room for "Error:%d Done:%d" with any two values.
constexpr int kMinErrorTextSize = 33;

} // namespace

int updateState() {
  return state.load();
}

int updateErrorCode() {
  return errorCode.load();
}

int updatePercentDone() {
  return percentDone.load();
}

std::string updateResultText() {
  std::lock_guard<std::mutex> guard(textLock);
  return resultText;
}

void setUpdateState(int value) {
  state.store(value);
}

void setUpdateErrorCode(int code) {
  errorCode.store(code);
}

void setUpdatePercentDone(int percent) {
  percentDone.store(percent);
}

void setUpdateResultText(const std::string &text) {
  std::lock_guard<std::mutex> guard(textLock);
  resultText = text.substr(0, kUpdateResultTextSize - 1);
}

bool resetUpdateState() {
  int seen = state.load();
  if (seen > UpdateError || !state.compare_exchange_strong(seen, UpdatePrenatal))
    return false;
  errorCode.store(UpdateErrNone);
  percentDone.store(0);
  setUpdateResultText("");
  return true;
}

bool claimUpdate() {
  int expected = UpdatePrenatal;
  return state.compare_exchange_strong(expected, UpdateAlive);
}

void markUpdateRestart() {
  int expected = UpdateWaitingForRestart;
  state.compare_exchange_strong(expected, UpdateRestart);
}

char *updateStateText(char *buf, int size) {
  if (buf == nullptr)
    return nullptr;
  if (size > 0)
    buf[0] = '\0';
  int s = state.load();
  if (s == UpdateError) {
    if (size >= kMinErrorTextSize)
      snprintf(buf, static_cast<size_t>(size), "Error:%d Done:%d", errorCode.load(), percentDone.load());
    return buf;
  }
  const char *text = s >= 0 && s <= UpdateRestart ? kStateTexts[s] : "Unexpected!?";
  if (static_cast<int>(strlen(text)) < size)
    memcpy(buf, text, strlen(text) + 1);
  return buf;
}

} // namespace vym::maint
