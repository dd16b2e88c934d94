#include "vevevadezi/vym/core/runtime/load_history.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

namespace vym::runtime {

namespace {

// /proc/stat and /proc/meminfo are a few kB; a longer text is cut, which
// loses nothing the sample reads.
constexpr size_t kProcTextLimit = 64 * 1024;

// The value of "name: <n> kB" in a /proc/meminfo text; false when missing.
bool meminfoValue(const std::string &text, const char *name, uint64_t *value) {
  size_t at = 0;
  size_t length = strlen(name);
  while (at < text.size()) {
    if (text.compare(at, length, name) == 0)
      return sscanf(text.c_str() + at + length, " %" SCNu64, value) == 1;
    size_t next = text.find('\n', at);
    if (next == std::string::npos)
      break;
    at = next + 1;
  }
  return false;
}

uint8_t scaledShare(uint64_t part, uint64_t whole) {
  if (whole == 0)
    return 0;
  if (part > whole)
    part = whole;
  // part x 128 fits in 64 bits for any counter below 2^57.
  return static_cast<uint8_t>(part * kLoadScale / whole);
}

uint8_t usedShare(uint64_t freeKb, uint64_t totalKb) {
  if (totalKb == 0)
    return kLoadScale;
  return static_cast<uint8_t>(kLoadScale - scaledShare(freeKb, totalKb));
}

// The whole of a /proc file; "" when it cannot be read.
std::string procText(const char *path) {
  std::string text;
  FILE *file = fopen(path, "re");
  if (file == nullptr)
    return text;
  char buf[4096];
  size_t n;
  while (text.size() < kProcTextLimit && (n = fread(buf, 1, sizeof(buf), file)) > 0)
    text.append(buf, n);
  fclose(file);
  return text;
}

} // namespace

CpuCounters parseCpuCounters(const std::string &statText) {
  CpuCounters counters;
  uint64_t v[7];
  if (sscanf(statText.c_str(),
             "cpu %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64, &v[0],
             &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]) != 7)
    return counters;
  counters.busy = v[0] + v[1] + v[2];
  for (uint64_t value : v)
    counters.total += value;
  return counters;
}

MemoryFigures parseMemoryFigures(const std::string &meminfoText) {
  MemoryFigures figures;
  if (!meminfoValue(meminfoText, "MemTotal:", &figures.total) ||
      !meminfoValue(meminfoText, "MemFree:", &figures.free))
    return MemoryFigures{};
  if (!meminfoValue(meminfoText, "MemAvailable:", &figures.available))
    figures.available = figures.free;
  return figures;
}

LoadHistory::LoadHistory() {
  memset(&rings_, 0, sizeof(rings_));
}

void LoadHistory::addSample(const CpuCounters &cpu, const MemoryFigures &memory) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!started_) {
    rings_.index = 0;
    memset(rings_.cpu, 0, sizeof(rings_.cpu));
    started_ = true;
  } else {
    int i = rings_.index;
    // Counters that went back (a reset) count like counters that did not move.
    bool moved = cpu.total > last_.total;
    uint64_t busy = cpu.busy > last_.busy ? cpu.busy - last_.busy : 0;
    rings_.cpu[i] = moved ? scaledShare(busy, cpu.total - last_.total) : kNoLoadSample;
    rings_.memUsed[i] = usedShare(memory.free, memory.total);
    rings_.memAvail[i] = usedShare(memory.available, memory.total);
    rings_.index = (i + 1) % kLoadHistoryLength;
  }
  last_ = cpu;
}

void LoadHistory::clear() {
  std::lock_guard<std::mutex> hold(lock_);
  memset(&rings_, 0, sizeof(rings_));
  started_ = false;
}

LoadRings LoadHistory::snapshot() const {
  std::lock_guard<std::mutex> hold(lock_);
  return rings_;
}

LoadHistory &loadHistory() {
  static LoadHistory history;
  return history;
}

int sampleCpuLoad() {
  CpuCounters cpu = parseCpuCounters(procText("/proc/stat"));
  MemoryFigures memory = parseMemoryFigures(procText("/proc/meminfo"));
  loadHistory().addSample(cpu, memory);
  return 1;
}

} // namespace vym::runtime
