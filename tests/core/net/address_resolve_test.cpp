/*
 * Tests how SockAddress resolves host text. Literals parse without a lookup, names go through a
 * lookup hook replaced here by a scripted fake, and two setting callbacks turn name lookup and
 * IPv6 on or off. Further cases cover which bytes survive, one-at-a-time lookups, a waiting task
 * serving messages, and a real localhost lookup.
 */
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <string.h>
#include <string>
#include <thread>
#include <vector>

#include "support/task_test_support.h"
#include "vevevadezi/vym/core/net/sock_address.h"

using namespace vym::net;
using namespace vym::runtime;

namespace {

// A scripted name service: what it was asked, and what it answers.
struct FakeLookup {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> hosts;
  std::vector<bool> ipv6Asked;
  const char *answer = nullptr; // null: not found
  bool hold = false;            // lookups wait until released
  // running counts the lookups inside fakeLookup now, and maxRunning the highest count seen, which
  // shows whether lookups ever overlapped.
  int running = 0;
  int maxRunning = 0;
};
// The hook is a plain function with no context, so it reaches the test's FakeLookup through this
// pointer, set in SetUp and cleared in TearDown.
FakeLookup *fake = nullptr;

bool fakeLookup(const char *host, bool ipv6, SockAddress *out) {
  std::unique_lock<std::mutex> guard(fake->lock);
  fake->hosts.push_back(host);
  fake->ipv6Asked.push_back(ipv6);
  fake->running++;
  fake->maxRunning = std::max(fake->maxRunning, fake->running);
  // The notify lets a test waiting for running == 1 see that a lookup has begun.
  fake->changed.notify_all();
  // Blocks while hold is set, for at most 10 seconds so a broken test cannot hang; a wait that
  // times out still returns the answer.
  fake->changed.wait_for(guard, std::chrono::seconds(10), [] { return !fake->hold; });
  fake->running--;
  if (fake->answer == nullptr)
    return false;
  return out->initText(fake->answer);
}

bool settingOff() {
  return false;
}
bool settingOn() {
  return true;
}

class Resolve : public ::testing::Test {
protected:
  void SetUp() override {
    fake = &lookup;
    setHostLookupForTesting(&fakeLookup);
    // The first callback allows name lookups and the second allows IPv6, so each test starts with
    // lookups on and IPv6 off.
    setResolverSettings(&settingOn, &settingOff);
  }
  void TearDown() override {
    setHostLookupForTesting(nullptr);
    setResolverSettings(nullptr, nullptr);
    fake = nullptr;
  }
  FakeLookup lookup;
};

// Checks that every raw byte from offset from onward is zero. From 8 skips an IPv4 address's
// 2-byte family, 2-byte port and 4-byte address; from 2 skips only the family.
bool allZeroFrom(const SockAddress &s, size_t from) {
  for (size_t i = from; i < SockAddress::kSize; ++i)
    if (s.raw()[i] != 0)
      return false;
  return true;
}

TEST_F(Resolve, EmptyHostIsRefusedAndChangesNothing) {
  SockAddress s;
  s.initText("192.0.2.1");
  s.setPort(25);
  SockAddress before = s;
  EXPECT_FALSE(s.resolve(""));
  EXPECT_FALSE(s.resolve(nullptr));
  EXPECT_EQ(memcmp(s.raw(), before.raw(), SockAddress::kSize), 0);
  EXPECT_TRUE(lookup.hosts.empty());
}

TEST_F(Resolve, UsableLiteralsNeedNoLookupAndKeepThePort) {
  struct {
    const char *text;
    uint16_t family;
  } cases[] = {{"192.0.2.7", AF_INET}, {"2001:db8::7", AF_INET6}, {"::", AF_INET6}};
  for (const auto &c : cases) {
    SockAddress s;
    s.initText("fe80::99");
    s.setPort(587);
    EXPECT_TRUE(s.resolve(c.text)) << c.text;
    // The family follows the literal, so an address set from an IPv6 text becomes IPv4 for
    // 192.0.2.7.
    EXPECT_EQ(s.family(), c.family);
    EXPECT_EQ(s.text(), c.text);
    EXPECT_EQ(s.port(), 587);
  }
  EXPECT_TRUE(lookup.hosts.empty());
}

TEST_F(Resolve, TextsThatAreNoUsableLiteralGoToTheLookup) {
  lookup.answer = nullptr;
  // "host:25" holds a ':' but is no address: it is a name whose lookup fails,
  // not the address "::". Network and broadcast literals are looked up too.
  for (const char *text : {"host:25", "10.0.0.0", "10.0.0.255", "mail.example"}) {
    SockAddress s;
    s.initText("192.0.2.1");
    EXPECT_FALSE(s.resolve(text)) << text;
  }
  EXPECT_EQ(lookup.hosts, (std::vector<std::string>{"host:25", "10.0.0.0", "10.0.0.255", "mail.example"}));
}

TEST_F(Resolve, DnsOffRefusesNamesWithoutLookup) {
  setResolverSettings(&settingOff, &settingOn);
  SockAddress s;
  s.initText("192.0.2.1");
  EXPECT_FALSE(s.resolve("mail.example"));
  EXPECT_FALSE(s.resolve("host:25"));
  EXPECT_EQ(s.text(), "192.0.2.1");
  EXPECT_TRUE(s.resolve("192.0.2.2")); // literals still work
  EXPECT_TRUE(lookup.hosts.empty());
}

TEST_F(Resolve, PassesTheIPv6Setting) {
  lookup.answer = "192.0.2.8";
  SockAddress s;
  setResolverSettings(&settingOn, &settingOff);
  EXPECT_TRUE(s.resolve("a.example"));
  setResolverSettings(&settingOn, &settingOn);
  EXPECT_TRUE(s.resolve("b.example"));
  setResolverSettings(nullptr, nullptr); // the defaults: both on
  EXPECT_TRUE(s.resolve("c.example"));
  EXPECT_EQ(lookup.ipv6Asked, (std::vector<bool>{false, true, true}));
}

TEST_F(Resolve, IPv4LookupAsksForIPv4AndRefusesIPv6Results) {
  setResolverSettings(&settingOn, &settingOn);
  SockAddress s;
  lookup.answer = "192.0.2.9";
  EXPECT_TRUE(s.resolveIPv4("ntp.example"));
  EXPECT_EQ(s.text(), "192.0.2.9");
  lookup.answer = "2001:db8::9";
  // The lookup is asked without IPv6 even with the setting on, and an IPv6 answer makes
  // resolveIPv4 fail.
  EXPECT_FALSE(s.resolveIPv4("six.example"));
  EXPECT_EQ(lookup.ipv6Asked, (std::vector<bool>{false, false}));
  EXPECT_FALSE(s.resolveIPv4("2001:db8::1")); // an IPv6 literal is no IPv4 address
  EXPECT_TRUE(s.resolveIPv4("192.0.2.10"));
  EXPECT_EQ(s.text(), "192.0.2.10");
}

TEST_F(Resolve, FoundAddressReplacesStaleBytesButKeepsThePort) {
  SockAddress s;
  s.initText("2001:db8::1:2:3");
  // A scope id of 5 is written into the IPv6 address so the test can see it cleared when an IPv4
  // result replaces it.
  reinterpret_cast<sockaddr_in6 *>(s.sockaddrPtr())->sin6_scope_id = 5;
  s.setPort(123);
  lookup.answer = "192.0.2.33";
  EXPECT_TRUE(s.resolve("ntp.example"));
  EXPECT_EQ(s.family(), AF_INET);
  EXPECT_EQ(s.text(), "192.0.2.33");
  EXPECT_EQ(s.port(), 123);
  EXPECT_TRUE(allZeroFrom(s, 8)); // no IPv6 leftovers behind the IPv4 word
}

TEST_F(Resolve, NameNotFoundKeepsOnlyTheFamily) {
  SockAddress s;
  s.initText("2001:db8::1:2:3");
  s.setPort(123);
  lookup.answer = nullptr;
  EXPECT_FALSE(s.resolve("missing.example"));
  EXPECT_EQ(s.family(), AF_INET6);
  // Unlike a found address, a failed lookup does not keep the port: it drops to 0.
  EXPECT_EQ(s.port(), 0);
  EXPECT_FALSE(s.isSet());
  EXPECT_TRUE(allZeroFrom(s, 2));
}

TEST_F(Resolve, LookupsOfConcurrentThreadsRunOneAtATime) {
  lookup.answer = "192.0.2.44";
  lookup.hold = true;
  std::atomic<int> found{0};
  auto resolver = [&found](const char *host) {
    SockAddress s;
    if (s.resolve(host) && s.text() == "192.0.2.44")
      found++;
  };
  std::thread first(resolver, "one.example");
  {
    std::unique_lock<std::mutex> guard(lookup.lock);
    // Waits until the first thread is inside the fake lookup before starting the second.
    ASSERT_TRUE(
        lookup.changed.wait_for(guard, std::chrono::seconds(10), [&] { return lookup.running == 1; }));
  }
  std::thread second(resolver, "two.example");
  {
    // The second thread cannot start its lookup while the first one runs.
    std::unique_lock<std::mutex> guard(lookup.lock);
    // This wait is expected to time out: for 100 ms no second lookup may start while the first is
    // held. Releasing hold afterwards lets both finish, and maxRunning of 1 confirms they never
    // overlapped.
    EXPECT_FALSE(
        lookup.changed.wait_for(guard, std::chrono::milliseconds(100), [&] { return lookup.running > 1; }));
    lookup.hold = false;
    lookup.changed.notify_all();
  }
  first.join();
  second.join();
  EXPECT_EQ(found.load(), 2);
  EXPECT_EQ(lookup.maxRunning, 1);
  EXPECT_EQ(lookup.hosts.size(), 2u);
}

// A task that finds the resolver busy keeps serving its messages.
TEST_F(Resolve, TaskWaitingForTheResolverServesItsMessages) {
  lookup.answer = "192.0.2.55";
  lookup.hold = true;
  std::thread holder([] {
    SockAddress s;
    s.resolve("holder.example");
  });
  {
    std::unique_lock<std::mutex> guard(lookup.lock);
    ASSERT_TRUE(
        lookup.changed.wait_for(guard, std::chrono::seconds(10), [&] { return lookup.running == 1; }));
  }

  auto probe = std::make_shared<TaskProbe>();
  auto *task = new LambdaTask(
      "Resolver", probe,
      [](LambdaTask &self) {
        SockAddress s;
        // The lookup blocks behind the holder thread, so result stays -1 until it returns; the
        // endless poll afterwards is why stopAllTasks ends the test.
        self.probe->setResult(s.resolve("task.example") ? 1 : 0);
        for (;;)
          self.pollEvents(-1);
      },
      [](uint32_t code) { return code & ~MsgEvent; });
  int id = task->start(Task::kDefaultStack);
  ASSERT_GT(id, 0);
  TaskMessage event = {0, MsgEvent, 0, 0};
  ASSERT_EQ(TaskRegistry::postById(id, &event), 0);
  // The posted event shows up in handled while result is still -1, so the task served it while
  // waiting for the resolver.
  EXPECT_TRUE(probe->waitFor([&] { return !probe->handled.empty(); }));
  EXPECT_EQ(probe->result, -1); // still waiting for the resolver

  {
    std::lock_guard<std::mutex> guard(lookup.lock);
    lookup.hold = false;
    lookup.changed.notify_all();
  }
  holder.join();
  EXPECT_TRUE(probe->waitFor([&] { return probe->result != -1; }));
  EXPECT_EQ(probe->result, 1);
  EXPECT_TRUE(stopAllTasks());
}

// The system lookup, on a name every host file holds: no network involved.
TEST(ResolveSystem, LooksUpLocalhostFromTheHostsFile) {
  SockAddress s;
  ASSERT_TRUE(lookupHostAddress("localhost", false, &s));
  EXPECT_EQ(s.family(), AF_INET);
  EXPECT_EQ(s.text(), "127.0.0.1");
}

} // namespace
