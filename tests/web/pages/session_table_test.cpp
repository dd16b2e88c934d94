// The session table: which slot a login takes, expiry, the saved file and its
// checks on load, and logins from many threads at once.
#include <atomic>
#include <ctype.h>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/temp_root.h"
#include "vevevadezi/vym/core/runtime/process_state.h"
#include "vevevadezi/vym/core/text/byte_order.h"
#include "vevevadezi/vym/params/param_hooks.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/web/pages/page_registry.h"
#include "vevevadezi/vym/web/pages/session_table.h"

using vym::web::Session;
using vym::web::SessionInfo;
using vym::web::SessionLookup;
using vym::web::SessionTable;

namespace {

// Atomic because ConcurrentLoginsGetDistinctSlots reads the clock from many threads; one tick is a
// hundredth of a second, so 100 * 100 ticks is 100 s.
std::atomic<int64_t> clockTicks{100000};
// Every table in these tests uses this clock, so a test moves time by changing clockTicks.
int64_t testClock() {
  return clockTicks.load();
}

constexpr int kUser = SessionTable::kUserLevel;
constexpr int kAdmin = SessionTable::kAdminLevel;

class SessionTableTest : public ::testing::Test {
protected:
  // Each test gets fresh parameters, the clock at 100000 and an empty table; /var is made for the
  // saved file.
  void SetUp() override {
    vym::params::setParamHooks(vym::params::ParamHooks{});
    params = vym::params::ParamTable::build();
    ASSERT_NE(nullptr, params);
    clockTicks = 100000;
    table = std::make_unique<SessionTable>(*params, testClock);
    root.makeDir("/var");
    // KickOff is saved for TearDown and set to 1, because load rejects a file when the start count
    // is 0.
    savedKickOff = vym::runtime::KickOff.load();
    vym::runtime::KickOff.store(1);
  }
  void TearDown() override { vym::runtime::KickOff.store(savedKickOff); }

  int login(int level) {
    // 16 key characters plus the terminating NUL.
    char key[17];
    return table->login(level, level == kAdmin ? "Admin" : "User", level, key);
  }
  // Logs in and visits each new session one tick after the last.
  std::vector<int> loginEach(int level, int count) {
    std::vector<int> slots;
    for (int i = 0; i < count; ++i) {
      // The clock moves before each login, so each session has its own visit time and "least
      // recently visited" names exactly one slot.
      ++clockTicks;
      slots.push_back(login(level));
    }
    return slots;
  }
  void set(const char *name, const char *value) {
    // The test stops if the value is rejected, rather than carrying on with the default.
    ASSERT_NE(0, params->findIncludingHidden(name)->store(value, -1)) << name;
  }

  TempRoot root;
  std::unique_ptr<vym::params::ParamTable> params;
  std::unique_ptr<SessionTable> table;
  int savedKickOff = -1;
};

TEST_F(SessionTableTest, KeysAreSixteenLettersOrDigitsAndDifferEachLogin) {
  std::set<std::string> keys;
  for (int i = 0; i < 16; ++i) {
    char key[17];
    ASSERT_GE(table->login(kUser, "User", kUser, key), 0);
    ASSERT_EQ(16u, strlen(key));
    for (int c = 0; c < 16; ++c)
      EXPECT_TRUE(isalnum(static_cast<unsigned char>(key[c]))) << key;
    keys.insert(key);
  }
  // 16 logins give 16 different keys.
  EXPECT_EQ(16u, keys.size());
}

TEST_F(SessionTableTest, WhichSlotALoginTakes) {
  // 16 user logins fill the table in slot order.
  std::vector<int> users = loginEach(kUser, 16);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(i, users[i]);
  EXPECT_EQ(Session::kFree, table->slot(16).state) << "slot 16 is never handed out";

  // Slot 0 visited last: the 17th user replaces slot 1, the least recently visited.
  clockTicks += 10;
  char key0[17];
  memcpy(key0, table->slot(0).key, 17);
  EXPECT_EQ(0, table->find(key0, true));
  ++clockTicks;
  EXPECT_EQ(1, login(kUser));
  // An administrator takes the oldest session among slots 2..15.
  ++clockTicks;
  // Slots 0 and 1 are out of reach for an administrator, so the oldest of slots 2..15 is slot 2,
  // at tick 100003.
  EXPECT_EQ(2, login(kAdmin));
}

TEST_F(SessionTableTest, AdministratorsNeverTakeTheFirstTwoSlotsAndUsersNeverReplaceThem) {
  // 14 administrators fill slots 2..15, leaving 0 and 1 free for the two users that follow.
  std::vector<int> admins = loginEach(kAdmin, 14);
  EXPECT_EQ(2, admins.front());
  EXPECT_EQ(15, admins.back());
  std::vector<int> users = loginEach(kUser, 2);
  EXPECT_EQ((std::vector<int>{0, 1}), users);
  // A further administrator replaces the oldest administrator (slot 2).
  ++clockTicks;
  EXPECT_EQ(2, login(kAdmin));
  // A user replaces the oldest user, never an administrator.
  ++clockTicks;
  EXPECT_EQ(0, login(kUser));
  ++clockTicks;
  EXPECT_EQ(1, login(kUser));
  int admins3 = 0, users2 = 0;
  // The replacements swapped like for like, so the counts stay at 14 administrators and 2 users.
  table->countLogins(&admins3, &users2);
  EXPECT_EQ(14, admins3);
  EXPECT_EQ(2, users2);
}

TEST_F(SessionTableTest, ExpiredSlotIsTakenBeforeALiveOneIsReplaced) {
  loginEach(kUser, 16);
  set("sessKeyTimeout", "120");
  char key5[17];
  memcpy(key5, table->slot(5).key, 17);
  // Every session but slot 5 is visited later.
  clockTicks += 100 * 100;
  for (int i = 0; i < 16; ++i)
    if (i != 5)
      table->find(table->slot(i).key, true);
  // Slot 5 is now idle for 130 s, above the 120 s time-out, so the new login reuses it and gives
  // it a new key.
  clockTicks += 100 * 30; // slot 5 idle 130 s, the others 30 s
  EXPECT_EQ(5, login(kUser));
  // Slot 5 now holds the new key, so the old key no longer matches.
  EXPECT_EQ(SessionLookup::kInvalidKey, table->find(key5, false));
}

TEST_F(SessionTableTest, ExpiryCountsWholeSecondsAboveTheTimeOut) {
  int slot = login(kUser);
  char key[17];
  memcpy(key, table->slot(slot).key, 17);
  // Under the default 600 s time-out, 60099 ticks make 600 whole seconds, which is not above 600,
  // so the session is still valid.
  clockTicks += 600 * 100 + 99; // 600.99 s
  EXPECT_EQ(slot, table->find(key, false));
  clockTicks += 1; // 601 s
  EXPECT_EQ(SessionLookup::kTimedOut, table->find(key, false));
  EXPECT_EQ(SessionLookup::kInvalidKey, table->find(key, false)) << "the expired slot was cleared";

  // A visit that refreshes keeps the session alive; one that does not, not.
  slot = login(kUser);
  memcpy(key, table->slot(slot).key, 17);
  clockTicks += 500 * 100;
  // The refresh restarts the idle time; the next 500 s leave it at 500 s, and the 200 s after that
  // make 700 s since the refresh, above 600.
  EXPECT_EQ(slot, table->find(key, true));
  clockTicks += 500 * 100;
  EXPECT_EQ(slot, table->find(key, false));
  clockTicks += 200 * 100;
  EXPECT_EQ(SessionLookup::kTimedOut, table->find(key, false));
}

TEST_F(SessionTableTest, WithoutTheTimerSessionsNeverExpire) {
  set("sessKeyTimer", "off");
  int slot = login(kAdmin);
  char key[17];
  memcpy(key, table->slot(slot).key, 17);
  clockTicks += 100LL * 100000;
  EXPECT_EQ(slot, table->find(key, false));
  SessionInfo info{};
  ASSERT_TRUE(table->session(slot, info));
  EXPECT_EQ(kAdmin, info.level);
  EXPECT_STREQ("Admin", info.user);
}

TEST_F(SessionTableTest, LogoutClearsTheSession) {
  int slot = login(kUser);
  char key[17];
  memcpy(key, table->slot(slot).key, 17);
  EXPECT_TRUE(table->logout(key));
  EXPECT_EQ(SessionLookup::kInvalidKey, table->find(key, false));
  EXPECT_FALSE(table->logout(key));
  EXPECT_EQ(SessionLookup::kInvalidKey, table->find("short", false));
}

// The file: 824 bytes, little-endian fields at fixed offsets, ticks relative
// to the moment of saving, mode 0600.
TEST_F(SessionTableTest, SavedFileLayout) {
  // Slot 0 logs in at tick 100001, and slot 2, the first slot open to an administrator, at 100051.
  loginEach(kUser, 1);       // slot 0 at tick 100001
  clockTicks += 50;          // 100051
  int admin = login(kAdmin); // slot 2
  ASSERT_EQ(2, admin);
  Session user = table->slot(0);
  Session adm = table->slot(2);
  clockTicks += 250; // saved at 100301
  ASSERT_EQ(1, table->save("/var/sessions.raw"));

  std::string bytes = root.read("/var/sessions.raw");
  // 8 header bytes plus 17 slots of 48 bytes each make 824.
  ASSERT_EQ(824u, bytes.size());
  const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
  using vym::text::getLe32;
  using vym::text::getLe64;
  EXPECT_EQ(0x00010030u, getLe32(p));
  EXPECT_EQ(0u, getLe32(p + 4));
  const uint8_t *s0 = p + 8;
  EXPECT_EQ(0, memcmp(s0, user.key, 17));
  EXPECT_EQ(2u, getLe32(s0 + 20));
  // Saved at 100301, the user's two tick fields both read 100001 - 100301 = -300, since slot 0 was
  // not visited after its login.
  EXPECT_EQ(static_cast<uint64_t>(-300), getLe64(s0 + 24));
  EXPECT_EQ(static_cast<uint64_t>(-300), getLe64(s0 + 32));
  EXPECT_EQ(0u, getLe32(s0 + 40)) << "no pointer is written";
  // The field at offset 44 matches the level (2 for a user, 3 for an administrator); a free slot
  // holds 0xffffffff there.
  EXPECT_EQ(2u, getLe32(s0 + 44));
  const uint8_t *s1 = p + 8 + 48;
  EXPECT_EQ(0xffffffffu, getLe32(s1 + 44)) << "a free slot";
  const uint8_t *s2 = p + 8 + 2 * 48;
  EXPECT_EQ(0, memcmp(s2, adm.key, 17));
  EXPECT_EQ(3u, getLe32(s2 + 44));
  // The administrator logged in at 100051, which is 250 ticks before the save.
  EXPECT_EQ(static_cast<uint64_t>(-250), getLe64(s2 + 24));

  struct stat st {};
  ASSERT_EQ(0, stat((root.path() + "/var/sessions.raw").c_str(), &st));
  // Only the owner may read or write the file.
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(SessionTableTest, RestartKeepsSessionsWithTheirIdleTime) {
  set("admin_name", "root");
  int slot = login(kAdmin);
  char key[17];
  memcpy(key, table->slot(slot).key, 17);
  // The session is 400 s idle when it is saved, stored as ticks relative to the save.
  clockTicks += 400 * 100; // idle 400 s when saved
  ASSERT_EQ(1, table->save("/var/sessions.raw"));

  // The clock restarts low, as in a new process; relative ticks carry the idle time over.
  clockTicks = 5; // the new process's tick clock
  set("admin_name", "boss");
  SessionTable restored(*params, testClock);
  ASSERT_EQ(1, restored.load("/var/sessions.raw"));
  EXPECT_EQ(slot, restored.find(key, false));
  SessionInfo info{};
  ASSERT_TRUE(restored.session(slot, info));
  EXPECT_STREQ("boss", info.user) << "the name is bound to the account's parameter again";
  // 400 s before the save plus 201 s now is 601 s, above the 600 s time-out.
  clockTicks += 201 * 100; // 601 s idle in all
  EXPECT_EQ(SessionLookup::kTimedOut, restored.find(key, false));
}

TEST_F(SessionTableTest, BadFilesAreDeletedAndTheTableStartsEmpty) {
  login(kUser);
  ASSERT_EQ(1, table->save("/var/sessions.raw"));
  std::string good = root.read("/var/sessions.raw");
  std::string foreign = good;
  // The first byte of the tag changes from 0x30 to 0x31.
  foreign[0] = 0x31;
  struct Case {
    const char *name;
    std::string content;
    int kickOff;
  } cases[] = {
      {"short", good.substr(0, 823), 1},
      {"long", good + "x", 1},
      {"foreign tag", foreign, 1},
      {"start count 0", good, 0},
  };
  for (const Case &c : cases) {
    root.write("/var/sessions.raw", c.content);
    vym::runtime::KickOff.store(c.kickOff);
    SessionTable loaded(*params, testClock);
    EXPECT_EQ(0, loaded.load("/var/sessions.raw")) << c.name;
    EXPECT_NE(0, access(root.host("/var/sessions.raw").c_str(), F_OK)) << c.name;
    for (int i = 0; i < SessionTable::kSlots; ++i)
      EXPECT_EQ(Session::kFree, loaded.slot(i).state) << c.name;
  }
  vym::runtime::KickOff.store(1);
  SessionTable none(*params, testClock);
  EXPECT_EQ(0, none.load("/var/sessions.raw")) << "no file";
}

// A slot is kept only when a login could have made it.
TEST_F(SessionTableTest, LoadClearsSlotsNoLoginCouldHaveMade) {
  // Slots 0 and 1 hold users, slots 2..9 administrators; slots 8 and 9 stay untouched and are
  // kept.
  loginEach(kUser, 2);  // slots 0, 1
  loginEach(kAdmin, 8); // slots 2..9
  ASSERT_EQ(1, table->save("/var/sessions.raw"));
  std::string image = root.read("/var/sessions.raw");
  auto slotAt = [&image](int i) { return reinterpret_cast<uint8_t *>(&image[8 + 48 * i]); };
  using vym::text::putLe32;
  using vym::text::putLe64;
  slotAt(2)[3] = '<';         // not a letter or digit
  slotAt(3)[16] = 'x';        // no NUL after 16 characters
  putLe32(slotAt(4) + 20, 7); // level 7, state 3
  putLe32(slotAt(4) + 44, 7); //   (and state 7)
  putLe32(slotAt(5) + 44, 2); // state differs from level 3
  putLe32(slotAt(0) + 20, 3); // an administrator in slot 0
  putLe32(slotAt(0) + 44, 3);
  // A positive offset from the save time puts the visit after the loading table's current tick.
  putLe64(slotAt(6) + 24, 5000);     // a visit in the future
  // A copy of a valid slot is still dropped from slot 16, which no login hands out.
  memcpy(slotAt(16), slotAt(7), 48); // the reserved slot
  root.write("/var/sessions.raw", image);

  SessionTable loaded(*params, testClock);
  ASSERT_EQ(1, loaded.load("/var/sessions.raw"));
  // Slot 1 and slots 7..9 are kept, while the altered slots and slot 16 are cleared.
  for (int i : {0, 2, 3, 4, 5, 6, 16})
    EXPECT_EQ(Session::kFree, loaded.slot(i).state) << "slot " << i;
  for (int i : {1, 7, 8, 9})
    EXPECT_NE(Session::kFree, loaded.slot(i).state) << "slot " << i;
}

TEST_F(SessionTableTest, ConcurrentLoginsGetDistinctSlots) {
  constexpr int kThreads = 16;
  std::vector<int> slots(kThreads, -2);
  std::vector<std::string> keys(kThreads);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Every thread spins until go is set, so the logins run at the same time.
      while (!go.load()) {
      }
      char key[17];
      slots[t] = table->login(kUser, "User", kUser, key);
      keys[t] = key;
    });
  }
  go = true;
  for (std::thread &t : threads)
    t.join();
  std::set<int> distinct(slots.begin(), slots.end());
  // With the clock unchanged, the 16 concurrent logins still take 16 different slots, 0 through
  // 15, and each key finds its own slot.
  EXPECT_EQ(static_cast<size_t>(kThreads), distinct.size());
  EXPECT_EQ(0, *distinct.begin());
  EXPECT_EQ(15, *distinct.rbegin());
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(slots[t], table->find(keys[t].c_str(), false));
}

// The device's registry restores the sessions when it is built and saves
// them when it goes.
TEST_F(SessionTableTest, DeviceRegistryRestoresAndSavesTheSessions) {
  int slot = login(kAdmin);
  char key[17];
  memcpy(key, table->slot(slot).key, 17);
  ASSERT_EQ(1, table->save(SessionTable::kFile));
  {
    // Building the registry loads the saved file, so the key finds its slot at once.
    vym::web::DevicePageRegistry registry(*params, 0, SessionTable::kFile);
    EXPECT_EQ(slot, registry.sessionTable().find(key, false));
    int admins = 0, users = 0;
    registry.countLogins(&admins, &users);
    EXPECT_EQ(1, admins);
    EXPECT_TRUE(registry.sessionTable().logout(key));
    // The file is removed while the registry lives, so a file found afterwards can only come from
    // the save made when the registry was destroyed.
    ASSERT_EQ(0, unlink(root.host(SessionTable::kFile).c_str()));
  }
  SessionTable after(*params, testClock);
  EXPECT_EQ(1, after.load(SessionTable::kFile)) << "saved when the registry went";
  // The saved table reflects the logout.
  EXPECT_EQ(SessionLookup::kInvalidKey, after.find(key, false));
}

} // namespace
