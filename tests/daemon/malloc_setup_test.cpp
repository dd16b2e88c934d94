// The malloc arena bound: threads that allocate at the same time share the
// bounded arenas instead of mapping one each. Each case runs in a child
// process, since the bound holds for the whole process.
#include <condition_variable>
#include <gtest/gtest.h>
#include <malloc.h>
#include <mutex>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "vevevadezi/vym/daemon/malloc_setup.h"

using namespace vym::daemon;

// The sanitizers bring their own allocator (gcc names them with a macro,
// clang with a feature).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OWN_ALLOCATOR 1
#endif
#endif

namespace {

// The arenas ("heaps") the allocator reports.
int arenaCount() {
  char *text = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&text, &size);
  if (f == nullptr)
    return -1;
  malloc_info(0, f);
  fclose(f);
  int count = 0;
  for (const char *p = text; (p = strstr(p, "<heap nr=")) != nullptr; p++)
    count++;
  free(text);
  return count;
}

// Starts `threads` threads that each allocate and hold their block until all
// have done so, and prints the arena count before them and while all hold.
void allocateAtOnce(int threads) {
  int before = arenaCount();
  std::mutex lock;
  std::condition_variable changed;
  int holding = 0;
  bool release = false;
  // The blocks are kept where the caller sees them, so that no allocation is
  // optimised away.
  std::vector<void *> blocks(static_cast<size_t>(threads), nullptr);
  std::vector<std::thread> started;
  for (int i = 0; i < threads; i++)
    started.emplace_back([&, i] {
      blocks[static_cast<size_t>(i)] = malloc(1000);
      std::unique_lock<std::mutex> hold(lock);
      holding++;
      changed.notify_all();
      changed.wait(hold, [&] { return release; });
    });
  int during;
  {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return holding == threads; });
    during = arenaCount();
    release = true;
    changed.notify_all();
  }
  for (std::thread &t : started)
    t.join();
  for (void *block : blocks)
    free(block);
  printf("%d %d\n", before, during);
}

struct ArenaCase {
  const char *name;
  bool bounded;
};

class MallocArenas : public ::testing::TestWithParam<ArenaCase> {};

// Sixteen threads holding a block at once: with the bound they find no arena
// beyond it (nor beyond those the process already had); without it they map
// arenas of their own, which shows the count sees them.
TEST_P(MallocArenas, ThreadsAllocatingAtOnceShareTheBoundedArenas) {
#ifdef OWN_ALLOCATOR
  GTEST_SKIP() << "the sanitizers allocate with their own allocator, not glibc's arenas";
#endif
  if (!forkWorks())
    GTEST_SKIP() << "no forked child runs here";
  constexpr int kThreads = 16;
  ChildResult r = runInChild(
      [&] {
        if (GetParam().bounded && !limitMallocArenas())
          printf("bound refused\n");
        allocateAtOnce(kThreads);
        fflush(stdout);
      },
      10000);
  ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
  int before = -1, during = -1;
  ASSERT_EQ(sscanf(r.out.c_str(), "%d %d", &before, &during), 2) << r.out;
  ASSERT_GT(before, 0);
  if (GetParam().bounded)
    EXPECT_LE(during, std::max(before, kMallocArenas)) << r.out;
  else
    EXPECT_GT(during, std::max(before, kMallocArenas)) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Daemon, MallocArenas,
                         ::testing::Values(ArenaCase{"Bounded", true}, ArenaCase{"UnboundedMapsMore", false}),
                         [](const ::testing::TestParamInfo<ArenaCase> &info) { return info.param.name; });

} // namespace
