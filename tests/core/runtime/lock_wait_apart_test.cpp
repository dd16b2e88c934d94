// Bounded lock waits against a wall clock that was stepped back: the waits
// count on the monotonic clock, so the step does not stretch them.
//
// clock_gettime is replaced for this test's own program (it builds apart):
// while a skew is set, CLOCK_REALTIME reads that much ahead, as a deadline
// taken just before the time was set an hour back would stand; every other
// reading passes through to the kernel.
#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <ostream>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "vevevadezi/vym/core/runtime/mutex_wait.h"
#include "vevevadezi/vym/core/runtime/task_registry.h"

namespace {
std::atomic<long> realtimeSkewSeconds{0};
} // namespace

extern "C" int clock_gettime(clockid_t id, struct timespec *ts) noexcept {
#ifdef SYS_clock_gettime64
  long rc =
      sizeof ts->tv_sec == 8 ? syscall(SYS_clock_gettime64, id, ts) : syscall(SYS_clock_gettime, id, ts);
#else
  long rc = syscall(SYS_clock_gettime, id, ts);
#endif
  if (rc == 0 && id == CLOCK_REALTIME)
    ts->tv_sec += realtimeSkewSeconds.load();
  return static_cast<int>(rc);
}

using namespace vym::runtime;

namespace {

constexpr int kWaitMs = 200;
// Far beyond kWaitMs, far below the hour of the step.
constexpr auto kGiveUp = std::chrono::seconds(20);

pthread_mutex_t testMutex = PTHREAD_MUTEX_INITIALIZER;

struct LockWaitCase {
  const char *name;
  void (*hold)();    // takes the lock on the calling thread
  void (*release)(); // and gives it back
  bool (*tryWithin)(int waitMs);
};

const LockWaitCase kCases[] = {
    {"lockWithin", [] { pthread_mutex_lock(&testMutex); }, [] { pthread_mutex_unlock(&testMutex); },
     [](int ms) {
       bool taken = lockWithin(&testMutex, ms);
       if (taken)
         pthread_mutex_unlock(&testMutex);
       return taken;
     }},
    {"TLOCK_count", [] { TaskRegistry::lock(); }, [] { TaskRegistry::unlock(); },
     [](int ms) { return TaskRegistry::countWithin(ms) >= 0; }},
};

void PrintTo(const LockWaitCase &c, std::ostream *os) {
  *os << c.name;
}

class BoundedLockWait : public ::testing::TestWithParam<LockWaitCase> {
protected:
  void TearDown() override { realtimeSkewSeconds.store(0); }
};

TEST_P(BoundedLockWait, EndsInTimeAfterTheWallClockWasSetBack) {
  const LockWaitCase &c = GetParam();
  c.hold();
  realtimeSkewSeconds.store(3600);
  std::future<bool> waiter = std::async(std::launch::async, [&] { return c.tryWithin(kWaitMs); });
  bool ended = waiter.wait_for(kGiveUp) == std::future_status::ready;
  realtimeSkewSeconds.store(0);
  c.release(); // a waiter still stuck takes the lock now and ends
  EXPECT_TRUE(ended) << "the wait followed the wall clock";
  EXPECT_FALSE(waiter.get()) << "the lock was held throughout";
  // A free lock is taken at once.
  EXPECT_TRUE(std::async(std::launch::async, [&] { return c.tryWithin(0); }).get());
}

INSTANTIATE_TEST_SUITE_P(Locks, BoundedLockWait, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LockWaitCase> &info) { return info.param.name; });

} // namespace
