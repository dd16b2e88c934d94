/*
 * Tests the load history: parsing cpu and meminfo text into 64-bit counters, the scaled shares
 * LoadHistory stores from the change between consecutive samples, the wrap of its fixed-length
 * rings, and the global sampler on the live system. A LoadHistory stores nothing for its first
 * sample, which only records the counters.
 */
#include <gtest/gtest.h>
#include <stdint.h>
#include <string>

#include "vevevadezi/vym/core/runtime/load_history.h"

using namespace vym::runtime;

namespace {

constexpr uint64_t k2p32 = 1ull << 32;

TEST(LoadCounters, ParsesTheCpuLineAndMeminfo) {
  // Busy is the sum of the first three fields (10+2+3 = 15) and total the sum of all fields (122);
  // the per-core cpu0 line is not counted.
  CpuCounters c = parseCpuCounters("cpu  10 2 3 100 5 1 1 0 0 0\ncpu0 1 1 1 1 1 1 1\n");
  EXPECT_EQ(c.busy, 15u);
  EXPECT_EQ(c.total, 122u);
  // Counters past 2^32 stay whole.
  c = parseCpuCounters("cpu  4294967396 0 0 8589934592 0 0 0\n");
  EXPECT_EQ(c.busy, k2p32 + 100);
  EXPECT_EQ(c.total, 3 * k2p32 + 100);
  // Empty text, a cpu line with too few fields and text with no cpu line all give a zero total.
  for (const char *bad : {"", "cpu  1 2 3\n", "intr 1 2 3 4 5 6 7\n"})
    EXPECT_EQ(parseCpuCounters(bad).total, 0u) << bad;

  MemoryFigures m = parseMemoryFigures("MemTotal:  1000 kB\nMemFree:  250 kB\nMemAvailable:  500 kB\n");
  EXPECT_EQ(m.total, 1000u);
  EXPECT_EQ(m.free, 250u);
  EXPECT_EQ(m.available, 500u);
  m = parseMemoryFigures("MemTotal:  1000 kB\nMemFree:  250 kB\nBuffers: 3 kB\n");
  EXPECT_EQ(m.available, 250u); // an old kernel: available = free
  EXPECT_EQ(parseMemoryFigures("garbage").total, 0u);
}

struct SampleCase {
  const char *name;
  CpuCounters previous;
  CpuCounters now;
  MemoryFigures memory;
  uint8_t cpu, memUsed, memAvail;
};

TEST(LoadHistory, StoresScaledSharesAfterTheFirstSample) {
  // On a scale of 128, half busy (50 of 100 ticks) gives 64. memUsed is (total - free) / total, so
  // 750 of 1000 gives 96. memAvail grows as MemAvailable shrinks: 500 of 1000 gives 64, 0 gives
  // 128. A zero memory total gives 128 for both.
  const SampleCase cases[] = {
      {"half busy", {100, 1000}, {150, 1100}, {1000, 250, 500}, 64, 96, 64},
      {"fully busy", {0, 10}, {90, 100}, {1000, 0, 0}, 128, 128, 128},
      {"counters did not move", {100, 1000}, {100, 1000}, {1000, 1000, 1000}, kNoLoadSample, 0, 0},
      {"counters went back", {100, 1000}, {50, 500}, {1000, 1000, 1000}, kNoLoadSample, 0, 0},
      {"no memory figures", {0, 0}, {1, 4}, {0, 0, 0}, 32, 128, 128},
      // Across 2^32: a 32-bit reading would saturate here.
      {"counters pass 2^32",
       {k2p32 - 64, k2p32 - 64},
       {k2p32 + 64, k2p32 + 192},
       {1000, 500, 500},
       64,
       64,
       64},
  };
  for (const SampleCase &c : cases) {
    LoadHistory history;
    history.addSample(c.previous, {1000, 1000, 1000});
    LoadRings rings = history.snapshot();
    EXPECT_EQ(rings.index, 0) << c.name << ": the first sample only records the counters";
    EXPECT_EQ(rings.cpu[0], 0) << c.name;
    history.addSample(c.now, c.memory);
    rings = history.snapshot();
    EXPECT_EQ(rings.index, 1) << c.name;
    EXPECT_EQ(rings.cpu[0], c.cpu) << c.name;
    EXPECT_EQ(rings.memUsed[0], c.memUsed) << c.name;
    EXPECT_EQ(rings.memAvail[0], c.memAvail) << c.name;
  }
}

TEST(LoadHistory, WrapsAfterTheLastSlot) {
  LoadHistory history;
  uint64_t busy = 0, total = 0;
  history.addSample({busy, total + 1}, {});
  for (int i = 0; i < kLoadHistoryLength + 3; ++i) {
    // Each step adds i % 100 busy ticks out of 128, so the sample from step i stores cpu = i % 100
    // in slot i % kLoadHistoryLength.
    busy += static_cast<uint64_t>(i % 100);
    total += 128;
    history.addSample({busy, total + 1}, {100, 50, 50});
  }
  LoadRings rings = history.snapshot();
  EXPECT_EQ(rings.index, 3);
  // Slots 0..2 hold the newest samples, slot 3 the oldest still kept.
  EXPECT_EQ(rings.cpu[0], kLoadHistoryLength % 100);
  EXPECT_EQ(rings.cpu[2], (kLoadHistoryLength + 2) % 100);
  EXPECT_EQ(rings.cpu[3], 3);
}

TEST(LoadHistory, TheDaemonSamplerReadsProc) {
  LoadHistory &history = loadHistory();
  int before = history.snapshot().index;
  // Two calls, so at least one sample has a previous reading and is stored even if the global
  // history was fresh.
  EXPECT_EQ(sampleCpuLoad(), 1);
  EXPECT_EQ(sampleCpuLoad(), 1);
  LoadRings rings = history.snapshot();
  EXPECT_NE(rings.index, before);
  // index is the next slot to write, so the newest sample sits one before it, wrapping to the last
  // slot.
  int last = (rings.index + kLoadHistoryLength - 1) % kLoadHistoryLength;
  EXPECT_TRUE(rings.cpu[last] <= kLoadScale || rings.cpu[last] == kNoLoadSample);
  EXPECT_GT(rings.memUsed[last], 0); // a running system uses some memory
  EXPECT_LT(rings.memUsed[last], kLoadScale);
}

} // namespace
