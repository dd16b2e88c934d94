// The daemon's supplicant control against the real wpa_supplicant in a box's
// network namespace (no daemon runs; the test process enters the namespace):
// every network block the daemon writes is taken line by line by the
// supplicant on a veth named "wlan0" (its wired driver: the box has no
// radio), and IEEE 802.1X on the cable succeeds against hostapd's wired
// authenticator in "lan" with each EAP method, and fails with a wrong
// password or an unknown CA.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "box_harness.h"
#include "support/fake_settings.h"
#include "vevevadezi/vym/core/net/connection.h"
#include "vevevadezi/vym/netsvc/wifi.h"
#include "vevevadezi/vym/netsvc/wifi/network_block.h"
#include "vevevadezi/vym/platform/paths.h"
#include "vevevadezi/vym/platform/supplicant_runner.h"

using namespace vym;
using namespace vym::netsvc;

namespace {

constexpr int kEventMs = 60000;

bool writeTextFile(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "w");
  if (f == nullptr)
    return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

class SupplicantBox : public ::testing::Test {
protected:
  void SetUp() override {
    BoxOptions options;
    options.withDaemon = false;
    ASSERT_TRUE(box.start(options)) << box.startOutput();
    platform::setFileSystemRoot(box.root());
    mkdir((box.root() + "/var").c_str(), 0755);
    mkdir((box.root() + "/flash").c_str(), 0755);
    hostNs = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    int boxNs = open(("/run/netns/" + box.boxNamespace()).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(boxNs, 0);
    ASSERT_EQ(setns(boxNs, CLONE_NEWNET), 0) << strerror(errno);
    close(boxNs);
  }
  void TearDown() override {
    stopSupplicant();
    if (hostapd > 0) {
      kill(hostapd, SIGTERM);
      waitpid(hostapd, nullptr, 0);
    }
    if (hostNs >= 0) {
      setns(hostNs, CLONE_NEWNET);
      close(hostNs);
    }
    platform::setFileSystemRoot("");
    if (HasFailure())
      std::cerr << "hostapd:\n" << readTextFile(box.runDir() + "/hostapd.log");
    box.stop();
  }

  CommandResult inNs(const std::string &ns, const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"ip", "netns", "exec", ns};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, 30);
  }

  // The supplicant on the interface, run by a thread of this namespace
  // through the daemon's own runner; waits for its control socket.
  void startSupplicant(const char *ifName) {
    platform::SupplicantArgs args;
    args.ifName = ifName;
    args.driver = "wired";
    args.globalControl = box.root() + "/var/wpactrl";
    args.controlDir = box.root() + "/var/wifi";
    supplicant = std::thread([args] { platform::processSupplicantRunner().run(args); });
    std::string socket = box.root() + "/var/wifi/" + ifName;
    ASSERT_TRUE(box.waitFor([&] { return access(socket.c_str(), F_OK) == 0; }, 20000)) << socket;
  }
  void stopSupplicant() {
    platform::processSupplicantRunner().stop();
    if (supplicant.joinable())
      supplicant.join();
  }

  // A control connection of the test; attached, it receives the events.
  std::unique_ptr<net::Connection> control(bool isWifi, bool attach) {
    auto conn = std::make_unique<net::Connection>(nullptr, nullptr, -1);
    if (!conn->openUnixDatagram(nullptr) || !conn->connectUnix(controlSocketPath(isWifi).c_str()))
      return nullptr;
    char reply[64];
    if (attach && conn->requestReply("ATTACH", 6, reply, sizeof reply) != 3)
      return nullptr;
    return conn;
  }
  // The first event that holds one of the texts (within kEventMs); "" when none.
  static std::string waitEvent(net::Connection &conn, const std::vector<std::string> &texts) {
    for (int64_t waited = 0; waited < kEventMs / 10;) {
      int err = 0;
      if (!conn.waitReadable(100, &err, true)) {
        waited += 100;
        continue;
      }
      char event[4096];
      ssize_t n = recv(conn.fd, event, sizeof event - 1, MSG_DONTWAIT);
      if (n <= 0)
        continue;
      std::string text(event, static_cast<size_t>(n));
      for (const std::string &t : texts)
        if (text.find(t) != std::string::npos)
          return text;
    }
    return "";
  }

  Box box;
  int hostNs = -1;
  std::thread supplicant;
  pid_t hostapd = -1;
};

// Each network block, sent line by line by the daemon's own writer, is taken
// by the real supplicant; the lines of a block that fails are listed.
TEST_F(SupplicantBox, EveryNetworkBlockIsTakenByTheSupplicant) {
  ASSERT_EQ(
      inNs(box.boxNamespace(), {"ip", "link", "add", "wlan0", "type", "veth", "peer", "name", "wl-peer"})
          .status,
      0);
  ASSERT_EQ(inNs(box.boxNamespace(), {"ip", "link", "set", "wlan0", "up"}).status, 0);
  for (const char *file : {"/flash/cert_root.pem", "/flash/cert_fsrv.pem", "/flash/cert_fpkey.pem"})
    ASSERT_TRUE(writeTextFile(box.root() + file, "-----BEGIN CERTIFICATE-----\n"));
  startSupplicant("wlan0");
  using Settings = std::map<std::string, std::string>;
  const Settings base = {{"wifi_name", "lab \"net\""}, {"wifi_mode", "infra"}, {"auth_typ", "---"},
                         {"auth_intern", "---"},       {"auth_extern", "---"}, {"wifi_keyid", "0"}};
  const std::vector<std::pair<const char *, Settings>> cases = {
      {"open", {{"wifi_encrypt", "---"}}},
      {"WPA2 passphrase", {{"wifi_encrypt", "AES2"}, {"wifi_psk", "a passphrase"}}},
      {"WPA raw key, roaming",
       {{"wifi_encrypt", "Auto"}, {"wifi_psk", std::string(64, 'b')}, {"wifi_roaming", "on"}}},
      {"TKIP", {{"wifi_encrypt", "TKIP"}, {"wifi_psk", "12345678"}}},
      {"AES TKIP", {{"wifi_encrypt", "AESTKIP2"}, {"wifi_psk", "12345678"}}},
      {"WEP shared",
       {{"wifi_encrypt", "WepShared"},
        {"wifi_wkey1", "0123456789"},
        {"wifi_wkey3", "abcdefghijklm"},
        {"wifi_keyid", "3"}}},
      {"WEP 802.1X", {{"wifi_encrypt", "WepOpen"}, {"wifi_wkey2", "12345"}, {"auth_typ", "MD5"}}},
      {"ad-hoc", {{"wifi_mode", "adhoc"}, {"wifi_channel", "6"}}},
      {"WPA-EAP PEAP",
       {{"wifi_encrypt", "AES2"},
        {"auth_typ", "PEAP"},
        {"auth_extern", "PVER0"},
        {"auth_intern", "MSCHAP2"},
        {"auth_name", "user"},
        {"auth_pwd", "pw"},
        {"auth_ano_name", "anon"}}},
      {"TLS", {{"wifi_encrypt", "AES"}, {"auth_typ", "TLS"}, {"auth_name", "user"}}},
      {"TTLS inner TLS", {{"wifi_encrypt", "Auto"}, {"auth_typ", "TTLS"}, {"auth_intern", "ETLS"}}},
      {"TTLS PAP", {{"auth_typ", "TTLS"}, {"auth_intern", "PAP"}, {"auth_extern", "PLABEL1"}}},
      {"FAST",
       {{"wifi_encrypt", "AES2"}, {"auth_typ", "FAST"}, {"auth_extern", "FPROV1"}, {"auth_pwd", "pw"}}},
      {"MSCHAP, add-on",
       {{"auth_typ", "PEAP"}, {"auth_intern", "CHAP"}, {"auth_wpa_addon", "fragment_size 1200"}}},
  };
  std::unique_ptr<net::Connection> conn = control(true, false);
  ASSERT_NE(conn, nullptr);
  for (const auto &[name, values] : cases) {
    Settings all = base;
    for (const auto &[k, v] : values)
      all[k] = v;
    FakeSettings settings(all);
    EXPECT_EQ(writeNetwork(true), 1) << name;
    if (!HasFailure())
      continue;
    // Which lines the supplicant refuses.
    char reply[16] = {};
    int n = conn->requestReply("ADD_NETWORK", 11, reply, sizeof reply - 1);
    std::string id(reply, n > 1 ? static_cast<size_t>(n - 1) : 0);
    for (const NetworkStep &step : buildNetworkBlock(networkSettingsFromParameters(true), nullptr))
      if (step.setNetwork && conn->command(("SET_NETWORK " + id + " " + step.text).c_str()) != 0)
        ADD_FAILURE() << name << ": refused: " << step.text;
    return;
  }
  // The last block is in the supplicant, enabled.
  char list[1024] = {};
  int n = conn->requestReply("LIST_NETWORKS", 13, list, sizeof list - 1);
  ASSERT_GT(n, 0);
  // The supplicant lists the SSID with its quotes escaped, one network per block.
  std::string shown(list, static_cast<size_t>(n));
  EXPECT_NE(shown.find("13\tlab \\\"net\\\""), std::string::npos) << shown;
}

// Test certificates of 2048-bit RSA keys signed with SHA-256 (the default
// security level of the TLS library refuses less): a CA, the
// authenticator's certificate, the box's client certificate, and a CA that
// signed nothing here.
struct EapCerts {
  std::string dir;
  bool make() {
    char path[] = "/tmp/vym-eap-certs-XXXXXX";
    if (mkdtemp(path) == nullptr)
      return false;
    dir = path;
    std::string script =
        "set -e; cd " + dir +
        "; "
        "openssl req -x509 -newkey rsa:2048 -sha256 -nodes -keyout ca.key -out ca.crt -days 30 "
        "-subj /CN=lab-ca 2>/dev/null; "
        "openssl req -x509 -newkey rsa:2048 -sha256 -nodes -keyout other.key -out other.crt "
        "-days 30 -subj /CN=other-ca 2>/dev/null; "
        "for n in server client; do "
        "openssl req -new -newkey rsa:2048 -sha256 -nodes -keyout $n.key -out $n.csr "
        "-subj /CN=$n.lab.test 2>/dev/null; "
        "openssl x509 -req -sha256 -in $n.csr -CA ca.crt -CAkey ca.key -CAcreateserial "
        "-days 30 -out $n.crt 2>/dev/null; done";
    return runCommand({"sh", "-c", script}, 120).status == 0;
  }
  ~EapCerts() {
    if (!dir.empty())
      runCommand({"rm", "-rf", dir}, 30);
  }
};

// IEEE 802.1X on the cable: hostapd's wired authenticator with its own EAP
// server in "lan", the real supplicant on the box's eth0 configured by the
// daemon's writer. Each case succeeds or fails as its credentials say.
TEST_F(SupplicantBox, WiredAuthenticationWithEachEapMethod) {
  EapCerts certs;
  ASSERT_TRUE(certs.make());
  std::string run = box.runDir();
  ASSERT_TRUE(writeTextFile(run + "/eap_users", "\"md5user\" MD5 \"md5pass\"\n"
                                                "\"peapuser\" MSCHAPV2 \"peappass\" [2]\n"
                                                "\"ttlsuser\" TTLS-PAP \"ttlspass\" [2]\n"
                                                "* PEAP,TTLS,TLS\n"));
  ASSERT_TRUE(writeTextFile(run + "/hostapd.conf",
                            "interface=box-eth0\ndriver=wired\nieee8021x=1\n"
                            "use_pae_group_addr=1\neap_reauth_period=0\neap_server=1\n"
                            "eap_user_file=" +
                                run + "/eap_users\nca_cert=" + certs.dir + "/ca.crt\nserver_cert=" +
                                certs.dir + "/server.crt\nprivate_key=" + certs.dir + "/server.key\n"));
  hostapd = spawnBackground({"sh", "-c",
                             "exec ip netns exec " + box.lanNamespace() + " hostapd -t " + run +
                                 "/hostapd.conf > " + run + "/hostapd.log 2>&1"});
  ASSERT_TRUE(box.waitFor(
      [&] { return readTextFile(run + "/hostapd.log").find("ENABLED") != std::string::npos; }, 20000))
      << readTextFile(run + "/hostapd.log");
  // The box's certificate store: the CA, and the client pair for EAP-TLS.
  auto copy = [&](const std::string &from, const char *to) {
    ASSERT_EQ(runCommand({"cp", certs.dir + "/" + from, box.root() + to}, 30).status, 0);
  };
  copy("client.crt", "/flash/cert_fsrv.pem");
  copy("client.key", "/flash/cert_fpkey.pem");
  startSupplicant("eth0");

  using Settings = std::map<std::string, std::string>;
  struct Case {
    const char *name;
    Settings settings;
    const char *ca; // the CA file the box trusts
    bool success;
  };
  const Case cases[] = {
      {"MD5", {{"auth_typ", "MD5"}, {"auth_name", "md5user"}, {"auth_pwd", "md5pass"}}, "ca.crt", true},
      {"MD5, wrong password",
       {{"auth_typ", "MD5"}, {"auth_name", "md5user"}, {"auth_pwd", "nope"}},
       "ca.crt",
       false},
      {"PEAP/MSCHAPv2",
       {{"auth_typ", "PEAP"},
        {"auth_extern", "PVER0"},
        {"auth_intern", "MSCHAP2"},
        {"auth_name", "peapuser"},
        {"auth_pwd", "peappass"}},
       "ca.crt",
       true},
      {"PEAP, wrong password",
       {{"auth_typ", "PEAP"}, {"auth_intern", "MSCHAP2"}, {"auth_name", "peapuser"}, {"auth_pwd", "wrong"}},
       "ca.crt",
       false},
      {"TTLS/PAP",
       {{"auth_typ", "TTLS"},
        {"auth_intern", "PAP"},
        {"auth_name", "ttlsuser"},
        {"auth_pwd", "ttlspass"},
        {"auth_ano_name", "anonymous"}},
       "ca.crt",
       true},
      {"EAP-TLS", {{"auth_typ", "TLS"}, {"auth_name", "client.lab.test"}}, "ca.crt", true},
      {"PEAP, unknown CA",
       {{"auth_typ", "PEAP"},
        {"auth_intern", "MSCHAP2"},
        {"auth_name", "peapuser"},
        {"auth_pwd", "peappass"}},
       "other.crt",
       false},
  };
  std::unique_ptr<net::Connection> events = control(false, true);
  std::unique_ptr<net::Connection> requests = control(false, false);
  ASSERT_NE(events, nullptr);
  ASSERT_NE(requests, nullptr);
  for (const Case &c : cases) {
    copy(c.ca, "/flash/cert_root.pem");
    Settings all = {{"auth_intern", "---"}, {"auth_extern", "---"}};
    for (const auto &[k, v] : c.settings)
      all[k] = v;
    FakeSettings settings(all);
    // One network at a time: the new block replaces the last one.
    ASSERT_EQ(requests->command("REMOVE_NETWORK all"), 0) << c.name;
    // The events of the removed network are read before the new one starts.
    char stale[4096];
    while (recv(events->fd, stale, sizeof stale, MSG_DONTWAIT) > 0) {
    }
    ASSERT_EQ(writeNetwork(false), 1) << c.name;
    std::string event = waitEvent(
        *events, {"CTRL-EVENT-EAP-SUCCESS", "CTRL-EVENT-EAP-FAILURE", "CTRL-EVENT-EAP-TLS-CERT-ERROR"});
    if (c.success) {
      EXPECT_NE(event.find("CTRL-EVENT-EAP-SUCCESS"), std::string::npos) << c.name << ": " << event;
      EXPECT_NE(waitEvent(*events, {"CTRL-EVENT-CONNECTED"}), "") << c.name;
    } else {
      EXPECT_EQ(event.find("CTRL-EVENT-EAP-SUCCESS"), std::string::npos) << c.name << ": " << event;
      EXPECT_NE(event, "") << c.name;
    }
  }
}

} // namespace
