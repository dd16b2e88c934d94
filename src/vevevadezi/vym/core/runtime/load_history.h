// The CPU and memory load history: three rings of one byte per sample that the
// supervisor fills at the interval of `cpuLoadPoll` and the device information
// page draws as the load graph (core/files/load_graph.h).
//
// A CPU sample is the busy share of the time since the previous sample on a
// scale of 0 to 128, or kNoLoadSample when the counters did not move. The
// memory samples are 128 minus the free (or available) share of the total, so
// 0 is all free and 128 none free.
//
// The counters of /proc/stat are read as 64-bit numbers and all arithmetic is
// 64-bit: on a long-running box they pass 2^32, and a 32-bit reading would then
// saturate and leave every later sample empty. The rings sit behind a mutex;
// the page draws from a snapshot.
#pragma once

#include <mutex>
#include <stdint.h>
#include <string>

namespace vym::runtime {

inline constexpr int kLoadHistoryLength = 768;
inline constexpr int kLoadScale = 128;
inline constexpr uint8_t kNoLoadSample = 255;

// The seven counters of the first line of /proc/stat, summed.
struct CpuCounters {
  uint64_t busy = 0;  // user + nice + system
  uint64_t total = 0; // the seven counters together
};

// The memory figures of /proc/meminfo in kB (available = free when the kernel
// does not give it; all 0 when they cannot be read).
struct MemoryFigures {
  uint64_t total = 0;
  uint64_t free = 0;
  uint64_t available = 0;
};

// Parses the "cpu" line at the start of a /proc/stat text; zero counters when
// it is missing or short.
CpuCounters parseCpuCounters(const std::string &statText);
// Parses "MemTotal:", "MemFree:" and "MemAvailable:" of a /proc/meminfo text.
MemoryFigures parseMemoryFigures(const std::string &meminfoText);

struct LoadRings {
  uint8_t cpu[kLoadHistoryLength];
  uint8_t memUsed[kLoadHistoryLength];
  uint8_t memAvail[kLoadHistoryLength];
  int index; // the slot written next, so also the oldest sample
};

class LoadHistory {
public:
  LoadHistory();
  // Adds one sample. The first one only records the counters (and clears the
  // CPU ring); each later one stores a sample in every ring and moves the index
  // on, back to 0 after the last slot.
  void addSample(const CpuCounters &cpu, const MemoryFigures &memory);
  // Empties the rings (a new sampling interval); the next sample is a first.
  void clear();
  // A copy of the rings and the index, taken under the lock.
  LoadRings snapshot() const;

private:
  mutable std::mutex lock_;
  LoadRings rings_;
  CpuCounters last_;
  bool started_ = false;
};

// The daemon's history.
LoadHistory &loadHistory();

// One sample of "/proc/stat" and "/proc/meminfo" into the daemon's history.
// Returns 1.
int sampleCpuLoad();

} // namespace vym::runtime
