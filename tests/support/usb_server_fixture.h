// The USB server's client tasks in-process: the device table over the
// simulated USB host (usb_table_fixture.h), the parameters through the real
// store, short server waits, and KIV clients on loopback TCP connections whose
// server ends are served by real "UsbSrvdPrcs" tasks.
#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "support/case_name.h"
#include "support/kiv_test_client.h"
#include "support/usb_table_fixture.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/net/stream_connection.h"
#include "vevevadezi/vym/params/param_settings_source.h"
#include "vevevadezi/vym/usbsrv/server/server_timing.h"
#include "vevevadezi/vym/usbsrv/server/usb_client_task.h"
#include "vevevadezi/vym/usbsrv/server/usb_server_task.h"

// Names the cases of a table by their `name` field.
template <class T>
auto caseName() {
  return
      [](const ::testing::TestParamInfo<T> &info) { return readableCaseName(info.index, info.param.name); };
}

class UsbServerTest : public UsbTableTest {
protected:
  void SetUp() override {
    UsbTableTest::SetUp();
    savedProduct = vym::config::productInfo();
    vym::config::productInfo().usb_ports_phy = 4;
    vym::params::installParamSettingsSource();
    vym::usbsrv::UsbServerTiming &t = vym::usbsrv::usbServerTiming();
    t.roundMs = 20;
    t.bodyTimeoutMs = 2000;
    t.headerTimeoutMs = 2000;
    t.preResetTicks = 1;
    listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listenFd, reinterpret_cast<struct sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listenFd, 16), 0);
    socklen_t len = sizeof listenAddr;
    getsockname(listenFd, reinterpret_cast<struct sockaddr *>(&listenAddr), &len);
  }

  void TearDown() override {
    clients.clear();
    EXPECT_TRUE(waitForClientTasks(0)) << "client tasks still running";
    ::close(listenFd);
    vym::usbsrv::usbServerTiming().restore();
    vym::config::setSettingsSource(nullptr);
    vym::config::productInfo() = savedProduct;
    UsbTableTest::TearDown();
  }

  // A connected client served by a new client task (admitted or refused as
  // the server would), from a loopback source address ("127.0.0.2": another
  // host to the server) or from 127.0.0.1; null when the connection could
  // not be made.
  KivTestClient *connectClient(const char *source = nullptr) {
    int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Requests go out as they are written, as a KIV client sends them.
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (source != nullptr && !bindSource(c, source)) {
      ::close(c);
      return nullptr;
    }
    if (connect(c, reinterpret_cast<struct sockaddr *>(&listenAddr), sizeof listenAddr) != 0) {
      ::close(c);
      return nullptr;
    }
    int s = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0)
      return nullptr;
    auto *conn = new vym::net::StreamConnection(nullptr, nullptr, -1);
    conn->fd = s;
    conn->family = AF_INET;
    conn->type = SOCK_STREAM;
    conn->state = vym::net::Connection::kConnected;
    conn->setNonBlocking();
    vym::usbsrv::startUsbClient(conn);
    clients.emplace_back(new KivTestClient(c));
    return clients.back().get();
  }

  // Binds a socket to a source address before it connects.
  static bool bindSource(int fd, const char *source) {
    struct sockaddr_in from = {};
    from.sin_family = AF_INET;
    return inet_pton(AF_INET, source, &from.sin_addr) == 1 &&
           bind(fd, reinterpret_cast<struct sockaddr *>(&from), sizeof from) == 0;
  }

  // The loopback address of "host" n (127.0.0.<n + 2>): a source that is
  // neither 127.0.0.1 nor another host's.
  static std::string hostAddress(int n) { return "127.0.0." + std::to_string(n + 2); }

  // A hello with the given tag (the session nonce).
  static bool hello(KivTestClient *c, uint32_t tag) {
    KivTestClient::Reply r = c->call(27, tag);
    return r.ok && r.code == 0x101B && r.status == 0;
  }

  static std::vector<uint8_t> connectBody(int row, int port, const std::string &name = "tester") {
    std::vector<uint8_t> body = {static_cast<uint8_t>(row), static_cast<uint8_t>(port)};
    body.resize(34, 0);
    memcpy(body.data() + 2, name.data(), name.size() < 32 ? name.size() : 32);
    return body;
  }

  static bool waitForClientTasks(int n) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (vym::usbsrv::liveClientTasks.load() != n) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  template <class F>
  static bool waitUntil(F condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  static void setParam(const std::string &name, const std::string &value) {
    ASSERT_TRUE(vym::config::settings().store(name.c_str(), value.c_str())) << name << "=" << value;
  }

  // Plugs a model and returns its row after a scan (its port in *port).
  int plugRow(std::unique_ptr<vym::sim::SimUsbModel> model, const char *devpath, int *port) {
    if (sim->plug(std::move(model), 1, devpath) <= 0)
      return -1;
    vym::usbsrv::rescanUsbDevices();
    int row = rowOf(devpath);
    if (row >= 0 && port != nullptr)
      *port = vym::usbsrv::usbDeviceTable().rows[row].port;
    return row;
  }

  int listenFd = -1;
  struct sockaddr_in listenAddr = {};
  std::vector<std::unique_ptr<KivTestClient>> clients;
  vym::config::ProductInfo savedProduct;
};
