#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <random>
#include <signal.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "params_fixture.h"
#include "support/file_sync_trace.h"
#include "support/temp_root.h"
#include "support/thread_state.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/files/slot_state.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/params/device_log.h"
#include "vevevadezi/vym/params/param_settings_source.h"
#include "vevevadezi/vym/params/product_features.h"

using namespace vym::config;
using namespace vym::files;
using namespace vym::params;
using namespace vym::platform;
using namespace vym::runtime;

namespace {

std::vector<std::string> linesOf(const std::string &text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at) + "<no newline>");
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

class ParamFileTest : public ParamsTest {
protected:
  void SetUp() override {
    ParamsTest::SetUp();
    publishStorageSlotState(SlotNoCard);
    root.makeDir("/etc");
    // The card copy asks the running product for its features.
    setParamTable(table.get());
    installParamSettingsSource();
  }
  void TearDown() override {
    vym::config::setSettingsSource(nullptr);
    setParamTable(nullptr);
    publishStorageSlotState(SlotNoCard);
    ParamsTest::TearDown();
  }

  // The longest name of the parameters that are saved.
  size_t savedWidth() const {
    size_t width = 0;
    for (int i = 0; i < table->count(); ++i) {
      const Param *p = table->at(i);
      if (!p->hasAnyFlag(ParamFlags::Hidden | ParamFlags::Volatile))
        width = std::max(width, strlen(p->name()));
    }
    return width;
  }

  // Every parameter's file form, by name.
  static std::vector<std::string> snapshot(const ParamTable &t) {
    std::vector<std::string> values;
    for (int i = 0; i < t.count(); ++i)
      values.push_back(std::string(t.at(i)->name()) + "=" + t.at(i)->fileText());
    return values;
  }

  TempRoot root;
};

TEST_F(ParamFileTest, LinesHaveTheExactFormatAndOmitVolatileAndHidden) {
  ASSERT_GT(param("ip_addr").set("192.168.1.5"), 0);
  Param &wifi = param("wifi");
  wifi.setHidden(true);
  ASSERT_EQ(table->save(ParamTable::kFile), 0);
  std::string text = root.read(ParamTable::kFile);
  size_t width = savedWidth();
  EXPECT_EQ(width, strlen("ip4vlan_mgmt_untag"));
  std::vector<std::string> lines = linesOf(text);
  std::string ipLine = " " + std::string(width - strlen("ip_addr"), ' ') + "ip_addr = 192.168.1.5";
  EXPECT_NE(std::find(lines.begin(), lines.end(), ipLine), lines.end()) << text;

  int saved = 0;
  std::string previous;
  for (const std::string &line : lines) {
    // " <name right-aligned to width> = <value>"
    ASSERT_GE(line.size(), width + 4) << line;
    ASSERT_EQ(line.substr(width + 1, 3), " = ") << line;
    std::string name = line.substr(0, width + 1);
    name.erase(0, name.find_first_not_of(' '));
    ASSERT_EQ(line.substr(0, width + 1 - name.size()), std::string(width + 1 - name.size(), ' ')) << line;
    const Param *p = table->find(name.c_str());
    ASSERT_NE(p, nullptr) << "written but hidden or unknown: " << line;
    EXPECT_FALSE(p->hasAnyFlag(ParamFlags::Volatile)) << line;
    EXPECT_EQ(line.substr(width + 4), p->fileText()) << line;
    EXPECT_LT(previous, name) << "table order";
    previous = name;
    ++saved;
  }
  int expected = 0;
  for (int i = 0; i < table->count(); ++i)
    if (!table->at(i)->hasAnyFlag(ParamFlags::Hidden | ParamFlags::Volatile))
      ++expected;
  EXPECT_EQ(saved, expected);
  EXPECT_EQ(text.find(" wifi = "), std::string::npos);
  EXPECT_EQ(text.find("sw_features"), std::string::npos);
  EXPECT_EQ(text.find("usb_owner_1 "), std::string::npos);
  // Secrets are in the file in clear: only the owner may read it.
  struct stat st;
  ASSERT_EQ(stat(root.host(ParamTable::kFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ParamFileTest, EveryClassRoundTrips) {
  struct Change {
    const char *name;
    const char *value;
  } const changes[] = {
      {"security", "2"},                    // IntParam with limits
      {"life", "-7"},                       // IntParam without limits
      {"bonjour", "off"},                   // BoolParam
      {"admin_pwd", "secret pass"},         // Secret text, in clear
      {"sys_name", "box=one # two"},        // text with '=' and '#'
      {"auth_wpa_addon", nullptr},          // the longest text
      {"ntp_tzone", "HAST/HADT (US)"},      // list by key
      {"ip_addr", "192.0.2.200"},           // IPv4
      {"ipv6_addr", "2001:db8::42"},        // IPv6
      {"hw_filter_3", "00:00:5e:00:53:ff"}, // MAC
      {"ntp_server", ""},                   // empty text
  };
  std::string longest = "w " + std::string(254, 'w');
  for (const Change &c : changes)
    EXPECT_GT(param(c.name).set(c.value != nullptr ? c.value : longest.c_str()), 0) << c.name;
  ASSERT_EQ(table->save(ParamTable::kFile), 0);

  std::unique_ptr<ParamTable> loaded = ParamTable::build();
  EXPECT_EQ(loaded->load(ParamTable::kFile), 1);
  EXPECT_EQ(snapshot(*loaded), snapshot(*table));
  EXPECT_EQ(loaded->find("auth_wpa_addon")->fileText(), longest);
  // Saved again, the file is the same.
  ASSERT_EQ(loaded->save("/etc/again.dat"), 0);
  EXPECT_EQ(root.read("/etc/again.dat"), root.read(ParamTable::kFile));
}

TEST_F(ParamFileTest, LoadReadsWhatPeopleWrite) {
  std::string longValue(400, 'x');
  root.write("/etc/p.dat", "sys_name=first\n"
                           "\tsys_name   =   second  \t \r\n" // blanks everywhere; the second line wins
                           "dns\n"                            // 3 characters: skipped unread
                           "zzzz = 1\n"                       // unknown name
                           "security = 9\n"                   // refused: default kept
                           "ntp_server pool.example\n"        // no "="
                           "sw_features = 4194303\n"          // Volatile: never from a file
                           "usb_owner_1 = someone\n"          // Volatile
                           "wifi = off\n"                     // hidden below
                           "bonjour_name =\n"                 // empty value
                           "dns_domain = " +
                               longValue +
                               "\n"                // longer than a line: cut, refused
                               "cpuLoadPoll = 5"); // last line without newline
  Param &wifi = param("wifi");
  wifi.setHidden(true);
  ASSERT_GT(param("bonjour_name").set("was"), 0);
  EXPECT_EQ(table->load("/etc/p.dat"), 1);
  EXPECT_EQ(param("sys_name").fileText(), "second");
  EXPECT_EQ(param("security").fileText(), "4");
  EXPECT_EQ(param("ntp_server").fileText(), "pool.ntp.org");
  EXPECT_EQ(param("sw_features").fileText(), "0");
  EXPECT_EQ(param("usb_owner_1").fileText(), "-");
  EXPECT_EQ(wifi.fileText(), "on");
  EXPECT_EQ(param("bonjour_name").fileText(), "");
  EXPECT_EQ(param("dns_domain").fileText(), "");
  EXPECT_EQ(param("cpuLoadPoll").fileText(), "5");
  // Nothing that changed: 0; a missing file: 0.
  root.write("/etc/q.dat", "zzzz = 1\nsecurity = 9\n");
  EXPECT_EQ(table->load("/etc/q.dat"), 0);
  EXPECT_EQ(table->load("/etc/none.dat"), 0);
}

// The syslog settings are hidden on every product, yet every start (load,
// hide, save) keeps them: two starts in a row still run the client.
TEST_F(ParamFileTest, HiddenSyslogSettingsSurviveTheSavesOfTwoStarts) {
  root.write(ParamTable::kFile, "syslog = on\nsyslog_ipa = 192.0.2.1\nsyslog_upo = 1514\nsys_name = box\n");
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    std::unique_ptr<ParamTable> booted = ParamTable::build();
    ASSERT_EQ(booted->load(ParamTable::kFile), 1);
    ProductInfo product{};
    product.product_id = 340;
    setRuntimeEnv(*booted, product);
    ASSERT_EQ(booted->save(ParamTable::kFile), 0);
    EXPECT_EQ(booted->find("syslog"), nullptr); // hidden from pages and the agent
    EXPECT_EQ(booted->findIncludingHidden("syslog")->fileText(), "on");
    EXPECT_EQ(booted->findIncludingHidden("syslog_ipa")->fileText(), "192.0.2.1");
    EXPECT_EQ(booted->findIncludingHidden("syslog_upo")->fileText(), "1514");
  }
  std::string text = root.read(ParamTable::kFile);
  EXPECT_NE(text.find(" syslog = on\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" syslog_ipa = 192.0.2.1\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" syslog_upo = 1514\n"), std::string::npos) << text;
  // Hidden for a feature the product lacks: not in the file.
  EXPECT_EQ(text.find(" wifi_psk = "), std::string::npos) << text;
}

TEST_F(ParamFileTest, TextsWithBlanksAtTheEndsAreRefusedSinceTheFileWouldLoseThem) {
  EXPECT_EQ(param("admin_pwd").set("password "), 0);
  EXPECT_EQ(param("sys_name").set("\tname"), 0);
  EXPECT_GT(param("sys_name").set("in side"), 0);
}

TEST_F(ParamFileTest, PlumtrekBecomesUserWithSessionKeys) {
  root.write("/etc/p.dat", "any_name = plumtrek\n");
  table->load("/etc/p.dat");
  EXPECT_EQ(param("sessKeys").fileText(), "on");
  EXPECT_EQ(param("any_name").fileText(), "User");
  EXPECT_TRUE(param("any_name").isModified());

  std::unique_ptr<ParamTable> other = ParamTable::build();
  root.write("/etc/p.dat", "sessKeys = on\nany_name = plumtrek\n");
  other->load("/etc/p.dat");
  EXPECT_EQ(other->find("any_name")->fileText(), "plumtrek");
}

TEST_F(ParamFileTest, UploadConsumesTheDescriptor) {
  root.write("/tmp/up.dat", "sys_name = uploaded\n");
  int fd = open(root.host("/tmp/up.dat").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int kept = fd;
  EXPECT_EQ(table->loadFromFd(&fd), 1);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(fcntl(kept, F_GETFD), -1) << "the descriptor is closed";
  EXPECT_EQ(param("sys_name").fileText(), "uploaded");
  EXPECT_EQ(table->loadFromFd(&fd), -1);
  int bad = 1000;
  EXPECT_EQ(table->loadFromFd(&bad), -1);
  EXPECT_EQ(bad, -1);
}

TEST_F(ParamFileTest, SaveFailureKeepsTheOldFile) {
  root.write(ParamTable::kFile, "old\n");
  EXPECT_EQ(table->save("/nodir/params.dat"), -1);
  ASSERT_EQ(mkdir(root.host("/etc/params.dat.d").c_str(), 0755), 0);
  EXPECT_EQ(table->save("/etc/params.dat.d"), -1);
  EXPECT_EQ(root.read(ParamTable::kFile), "old\n");
}

// A product with the SD card slot and a ready card gets the card copy and the
// device log beside it; others never touch the slot directory.
TEST_F(ParamFileTest, CardCopyOnlyWithTheFeatureAutoSyncAndAReadyCard) {
  // A clock that moves on by a minute at every reading.
  static int64_t now = 0;
  resetTickClockForTesting(nullptr, [] { return now += 6000; });
  tickCount(); // the zero point
  resetDeviceLogForTesting();
  ProductInfo product{};
  product.product_id = 353;
  product.usb_ports_phy = 8;
  strcpy(product.default_name, "nus-card");
  productInfo() = product;
  root.makeDir(kSlotDir);

  publishStorageSlotState(SlotReady);
  std::unique_ptr<ParamTable> plain = ParamTable::build();
  ProductInfo plainProduct{};
  plainProduct.product_id = 340;
  setRuntimeEnv(*plain, plainProduct);
  setParamTable(plain.get());
  ASSERT_EQ(plain->save(ParamTable::kFile), 0);
  EXPECT_EQ(root.read(ParamTable::kSlotFile), "<missing>");
  setParamTable(table.get());

  setRuntimeEnv(*table, product);
  publishStorageSlotState(SlotReadOnly);
  ASSERT_EQ(table->save(ParamTable::kFile), 0);
  EXPECT_EQ(root.read(ParamTable::kSlotFile), "<missing>");
  publishStorageSlotState(SlotReady);
  ASSERT_EQ(table->save(ParamTable::kFile), 0);
  EXPECT_EQ(root.read(ParamTable::kSlotFile), root.read(ParamTable::kFile));
  EXPECT_NE(root.read("/var/slot1/nus-card.log").find("##   Name  : nus-card "), std::string::npos);
  ASSERT_GT(param("autoSync").set("off"), 0);
  ASSERT_GT(param("sys_name").set("changed"), 0);
  ASSERT_EQ(table->save(ParamTable::kFile), 0);
  EXPECT_NE(root.read(ParamTable::kSlotFile), root.read(ParamTable::kFile));
  memset(&productInfo(), 0, sizeof(ProductInfo));
  resetTickClockForTesting(nullptr, nullptr);
}

TEST_F(ParamFileTest, ResetDeletesTheFileAndRetiresTheCardCopy) {
  root.write(ParamTable::kSlotFile, "card\n");
  EXPECT_EQ(table->resetToDefaults(), 0);
  EXPECT_EQ(root.read(ParamTable::kSlotBackupFile), "card\n");
  EXPECT_EQ(root.read(ParamTable::kSlotFile), "<missing>");
  root.write(ParamTable::kFile, "x\n");
  root.write(ParamTable::kSlotFile, "card2\n");
  ASSERT_GT(param("autoSync").set("off"), 0);
  EXPECT_EQ(table->resetToDefaults(), 1);
  EXPECT_EQ(root.read(ParamTable::kFile), "<missing>");
  EXPECT_EQ(root.read(ParamTable::kSlotFile), "card2\n");
}

// After a reset a save (a change made while the stop runs) leaves the file
// and the card copy deleted.
TEST_F(ParamFileTest, NoSaveAfterAReset) {
  ASSERT_EQ(table->save(ParamTable::kFile), 0);
  EXPECT_EQ(table->resetToDefaults(), 1);
  ASSERT_GT(param("sys_name").set("changed"), 0);
  EXPECT_EQ(table->save(ParamTable::kFile), 0);
  EXPECT_EQ(root.read(ParamTable::kFile), "<missing>");
}

// Two tasks saving at once: the file is always one complete save.
TEST_F(ParamFileTest, ConcurrentSavesNeverMix) {
  ASSERT_EQ(table->save(ParamTable::kFile), 0);
  size_t lineCount = linesOf(root.read(ParamTable::kFile)).size();
  std::atomic<bool> stop{false};
  auto saver = [&](const char *a, const char *b) {
    for (int i = 0; i < 150; ++i) {
      param("sys_name").set(i % 2 ? a : b);
      param("auth_wpa_addon").set(i % 2 ? ("a " + std::string(198, 'a')).c_str() : "b 1");
      EXPECT_EQ(table->save(ParamTable::kFile), 0);
    }
  };
  std::thread reader([&] {
    while (!stop.load()) {
      std::vector<std::string> lines = linesOf(root.read(ParamTable::kFile));
      ASSERT_EQ(lines.size(), lineCount);
      for (const std::string &l : lines)
        ASSERT_EQ(l.find("<no newline>"), std::string::npos);
    }
  });
  std::thread one(saver, "one", "uno");
  std::thread two(saver, "two", "dos");
  one.join();
  two.join();
  stop.store(true);
  reader.join();
  std::unique_ptr<ParamTable> loaded = ParamTable::build();
  loaded->load(ParamTable::kFile);
  EXPECT_EQ(snapshot(*loaded), snapshot(*table));
}

// A save that starts while another is writing waits for it: the file then
// holds the later save's values. The first save is held inside its flush of the
// new file until the second one either waits for it or has finished; without
// the wait the first save would rename its older values over the second's.
TEST_F(ParamFileTest, ASaveWaitsForTheSaveInProgress) {
  FileSyncTrace trace(root.path());
  std::mutex lock;
  std::condition_variable changed;
  bool firstHeld = false, releaseFirst = false;
  std::atomic<bool> holdNext{true};
  trace.onCall = [&](const FileSyncCall &c) {
    if (c.kind != FileSyncCall::SyncFile || !holdNext.exchange(false))
      return;
    std::unique_lock<std::mutex> guard(lock);
    firstHeld = true;
    changed.notify_all();
    changed.wait_for(guard, std::chrono::seconds(10), [&] { return releaseFirst; });
  };
  auto release = [&] {
    std::lock_guard<std::mutex> guard(lock);
    releaseFirst = true;
    changed.notify_all();
  };

  param("sys_name").set("first");
  std::thread first([&] { EXPECT_EQ(table->save(ParamTable::kFile), 0); });
  {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait_for(guard, std::chrono::seconds(10), [&] { return firstHeld; });
  }
  param("sys_name").set("second");
  std::atomic<pid_t> secondTid{0};
  std::atomic<bool> secondDone{false};
  std::thread second([&] {
    secondTid = gettid();
    EXPECT_EQ(table->save(ParamTable::kFile), 0);
    secondDone = true;
  });
  // Waiting means found in a lock wait at several polls in a row, not caught
  // in a passing one.
  int waits = 0;
  bool settled = pollUntil([&] {
    waits = secondTid != 0 && waitsOnLock(secondTid) ? waits + 1 : 0;
    return secondDone || waits >= 5;
  });
  release();
  first.join();
  second.join();
  ASSERT_TRUE(firstHeld);
  ASSERT_TRUE(settled) << "the second save neither waited nor finished";

  EXPECT_NE(root.read(ParamTable::kFile).find(" sys_name = second\n"), std::string::npos);
  // The steps of the two saves follow each other.
  std::vector<FileSyncCall> calls = trace.calls();
  ASSERT_EQ(calls.size(), 6u);
  for (int save = 0; save < 2; ++save) {
    EXPECT_EQ(calls[3 * save].kind, FileSyncCall::SyncFile) << "save " << save;
    EXPECT_EQ(calls[3 * save + 1].kind, FileSyncCall::Rename) << "save " << save;
    EXPECT_EQ(calls[3 * save + 1].path, calls[3 * save].path) << "save " << save;
    EXPECT_EQ(calls[3 * save + 2].kind, FileSyncCall::SyncDirectory) << "save " << save;
  }
}

// A process killed at any point of a save leaves either the old or the new
// complete file, never a truncated or mixed one.
TEST_F(ParamFileTest, KilledDuringSavesLeavesTheOldOrTheNewFile) {
  std::string longText = "L " + std::string(248, 'L');
  auto contentWith = [&](const char *name, const char *addon) {
    param("sys_name").set(name);
    param("auth_wpa_addon").set(addon);
    return table->fileText();
  };
  const std::string a = contentWith("alpha", longText.c_str());
  const std::string b = contentWith("bravo", "short 1");
  ASSERT_NE(a.size(), b.size());
  root.write(ParamTable::kFile, a, 0600);
  std::mt19937 random(12345);
  int sawA = 0, sawB = 0;
  for (int round = 0; round < 50; ++round) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipeFds[0]);
      for (int i = 0;; ++i) {
        contentWith(i % 2 ? "alpha" : "bravo", i % 2 ? longText.c_str() : "short 1");
        table->save(ParamTable::kFile);
        char done = 's';
        if (write(pipeFds[1], &done, 1) != 1)
          _exit(1);
      }
    }
    close(pipeFds[1]);
    // Let a random number of saves finish, then kill somewhere in the next ones.
    int saves = static_cast<int>(random() % 3) + 1;
    for (int i = 0; i < saves; ++i) {
      struct pollfd p = {pipeFds[0], POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 10000), 1) << "the saving child stopped";
      char c;
      ASSERT_EQ(read(pipeFds[0], &c, 1), 1);
    }
    std::uniform_int_distribution<int> spin(0, 20000);
    for (volatile int i = spin(random); i > 0; i = i - 1) {
    }
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(pipeFds[0]);
    std::string now = root.read(ParamTable::kFile);
    ASSERT_TRUE(now == a || now == b) << "round " << round << ": a file of " << now.size() << " bytes";
    (now == a ? sawA : sawB)++;
  }
  EXPECT_GT(sawA + sawB, 0);
}

} // namespace
