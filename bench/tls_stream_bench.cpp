// TLS stream figures: bulk data through a StreamConnection pair on the
// loopback interface, plain against TLS with an AES-GCM suite and an AES-CBC
// suite, in MB/s with the TLS/plain ratio; and full handshakes per second
// (both ends in this process, a 2048-bit RSA key, the server side's handshake
// on a thread of its own as a connection's task runs it).
//
// The suites come from the `security` setting: 4 ("Any") negotiates
// ECDHE-RSA-AES128-GCM-SHA256, 2 ("MEDIUM:RSA+AES128+SHA") AES128-SHA
// (AES-128-CBC with HMAC-SHA1). Keys and certificates are made at start with
// the openssl command line, below a root of their own.
#include <benchmark/benchmark.h>
#include <future>
#include <map>
#include <memory>
#include <openssl/ssl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/net/stream_connection.h"
#include "vevevadezi/vym/core/net/tls_session.h"
#include "vevevadezi/vym/platform/paths.h"

using namespace vym;

namespace {

constexpr int kPiece = 64 << 10;    // what one write and one read move at most
constexpr int kTransfer = 32 << 20; // bytes per iteration

class BenchSettings : public config::SettingsSource {
public:
  std::map<std::string, std::string> values{{"sslmethod", "any"}, {"security", "4"}};
  bool exists(const char *name) override { return values.count(name) != 0; }
  std::string text(const char *name) override { return exists(name) ? values[name] : std::string(); }
  bool hasValue(const char *name) override { return !text(name).empty(); }
  bool isOn(const char *name) override { return atol(text(name).c_str()) != 0; }
  long intValue(const char *name) override { return atol(text(name).c_str()); }
  bool store(const char *name, const char *value) override {
    values[name] = value;
    return true;
  }
};
BenchSettings settings;

// A root with the self-signed pair, made once.
bool prepareRoot() {
  static bool ready = [] {
    char dir[] = "/tmp/vym-bench-tls-XXXXXX";
    if (mkdtemp(dir) == nullptr)
      return false;
    std::string flash = std::string(dir) + "/flash";
    std::string command = "mkdir -p " + flash + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout " +
                          flash + "/cert_pkey.pem -out " + flash +
                          "/cert_srv.pem -subj /CN=bench -days 30 2>/dev/null";
    if (system(command.c_str()) != 0)
      return false;
    platform::setFileSystemRoot(dir);
    config::setSettingsSource(&settings);
    net::initTlsLibrary();
    return true;
  }();
  return ready;
}

// A listener on 127.0.0.1 and one connection through it.
struct Link {
  net::StreamConnection listener{nullptr, nullptr, -1};
  std::unique_ptr<net::StreamConnection> server;
  std::unique_ptr<net::StreamConnection> client;

  explicit Link(bool tls) {
    listener.open(AF_INET, SOCK_STREAM, 0);
    listener.bindLocal(0, true, -1);
    listener.setNonBlocking();
    listener.listen(8);
    connect(tls);
  }
  bool connect(bool tls) {
    client = std::make_unique<net::StreamConnection>(nullptr, nullptr, -1);
    client->open(AF_INET, SOCK_STREAM, 0);
    client->peer = net::SockAddress::fromOctets(127, 0, 0, 1);
    client->peer.setPort(listener.local.port());
    std::future<bool> serverSide = std::async(std::launch::async, [this, tls] {
      int err = 0;
      if (!listener.waitReadable(500, &err, true))
        return false;
      server.reset(listener.accept(tls));
      return server != nullptr && (!tls || server->completeTlsAccept());
    });
    bool ok = client->establish(500, tls) == 1;
    if (!ok)
      client->close();
    return serverSide.get() && ok;
  }
};

// Moves kTransfer bytes from the server side to the client side.
bool transfer(Link &link, const std::vector<char> &out, std::vector<char> &in) {
  std::future<bool> sent = std::async(std::launch::async, [&] {
    for (int done = 0; done < kTransfer; done += kPiece)
      if (link.server->writeAll(out.data(), kPiece, 1000, false) != kPiece)
        return false;
    return true;
  });
  int got = 0;
  while (got < kTransfer) {
    int n = link.client->readInto(in.data(), kPiece, 1000);
    if (n <= 0)
      break;
    got += n;
  }
  return sent.get() && got == kTransfer;
}

void bulk(benchmark::State &state, bool tls, const char *security) {
  if (!prepareRoot()) {
    state.SkipWithError("no certificate (openssl command line)");
    return;
  }
  settings.values["security"] = security;
  Link link(tls);
  if (link.client == nullptr || link.server == nullptr || (tls && link.client->ssl == nullptr)) {
    state.SkipWithError("no connection");
    return;
  }
  if (tls)
    state.SetLabel(SSL_get_cipher_name(link.client->ssl));
  std::vector<char> out(kPiece, 'x'), in(kPiece);
  for (auto _ : state)
    if (!transfer(link, out, in)) {
      state.SkipWithError("transfer failed");
      break;
    }
  state.SetBytesProcessed(state.iterations() * int64_t{kTransfer});
}

void BM_BulkPlain(benchmark::State &state) {
  bulk(state, false, "4");
}
void BM_BulkTlsAesGcm(benchmark::State &state) {
  bulk(state, true, "4");
}
void BM_BulkTlsAesCbc(benchmark::State &state) {
  bulk(state, true, "2");
}
BENCHMARK(BM_BulkPlain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BulkTlsAesGcm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BulkTlsAesCbc)->Unit(benchmark::kMillisecond)->UseRealTime();

// One full handshake per iteration: connect, both handshakes, close.
void BM_Handshake(benchmark::State &state) {
  if (!prepareRoot()) {
    state.SkipWithError("no certificate (openssl command line)");
    return;
  }
  settings.values["security"] = "4";
  Link link(false);
  for (auto _ : state)
    if (!link.connect(true)) {
      state.SkipWithError("handshake failed");
      break;
    }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Handshake)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints Google Benchmark's lines and keeps the rates for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
  std::map<std::string, double> rate;
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      auto bytes = run.counters.find("bytes_per_second");
      auto items = run.counters.find("items_per_second");
      if (bytes != run.counters.end())
        rate[run.benchmark_name()] = bytes->second.value / 1e6;
      else if (items != run.counters.end())
        rate[run.benchmark_name()] = items->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto figure = [&](const char *name) {
    auto it = reporter.rate.find(std::string(name) + "/real_time");
    return it != reporter.rate.end() ? it->second : 0.0;
  };
  double plain = figure("BM_BulkPlain"), gcm = figure("BM_BulkTlsAesGcm"), cbc = figure("BM_BulkTlsAesCbc");
  printf("\nplain            %10.1f MB/s\n", plain);
  if (plain > 0) {
    printf("TLS AES-GCM      %10.1f MB/s  (%.2f of plain)\n", gcm, gcm / plain);
    printf("TLS AES-CBC      %10.1f MB/s  (%.2f of plain)\n", cbc, cbc / plain);
  }
  printf("handshakes       %10.1f per second\n", figure("BM_Handshake"));
  benchmark::Shutdown();
  return 0;
}
