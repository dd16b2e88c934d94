// Key generation figures: the time "CertGenerator" takes for a self-signed
// pair of each key size the certificate form offers (key, certificate, both
// files written), and what a new HTTPS connection waits for its key and
// certificate (the pair loaded under "cert::mtx" into a fresh context, as
// every session does) while nothing is generated and while 4096-bit pairs are
// generated one after the other on another thread.
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <map>
#include <stdlib.h>
#include <string>
#include <thread>

#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/files/cert_files.h"
#include "vevevadezi/vym/core/net/tls_session.h"
#include "vevevadezi/vym/maint/cert_fields.h"
#include "vevevadezi/vym/maint/cert_generator.h"
#include "vevevadezi/vym/platform/paths.h"

using namespace vym;

namespace {

class BenchSettings : public config::SettingsSource {
public:
  std::map<std::string, std::string> values{{"sslmethod", "tls12"}, {"security", "4"}};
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

// A root with "/flash" and the field store filled as at the first start.
maint::CertFields *prepare() {
  static maint::CertFields *fields = [] {
    char dir[] = "/tmp/vym-bench-certgen-XXXXXX";
    if (mkdtemp(dir) == nullptr)
      return static_cast<maint::CertFields *>(nullptr);
    system((std::string("mkdir -p ") + dir + "/flash").c_str());
    platform::setFileSystemRoot(dir);
    config::setSettingsSource(&settings);
    net::initTlsLibrary();
    maint::CertFields *f = maint::getCertFields();
    const std::pair<int, const char *> input[] = {
        {maint::SlotCn, "bench.example"}, {maint::SlotOn, "Vevevadezi"}, {maint::SlotLn, "Musterstadt"},
        {maint::SlotSn, "Germany"},       {maint::SlotCtry, "DE"},       {maint::SlotSYear, "2019"},
        {maint::SlotSMon, "5"},           {maint::SlotSDay, "1"},        {maint::SlotEYear, "2029"},
        {maint::SlotEMon, "5"},           {maint::SlotEDay, "1"},
    };
    for (const auto &i : input)
      f->setField(i.first, i.second, -1, 0, nullptr, false);
    return f;
  }();
  return fields;
}

bool generate(maint::CertFields *fields, int bits) {
  return fields->validateFor(files::CertSrv) && maint::generateKeyAndCertificate(fields, bits) == 1;
}

void BM_GenerateSelfSignedPair(benchmark::State &state) {
  maint::CertFields *fields = prepare();
  if (fields == nullptr) {
    state.SkipWithError("no root");
    return;
  }
  for (auto _ : state)
    if (!generate(fields, static_cast<int>(state.range(0))))
      state.SkipWithError("generation failed");
}
BENCHMARK(BM_GenerateSelfSignedPair)
    ->Arg(1024)
    ->Arg(2048)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(5);

// Loads of the pair into a fresh context; with the argument 1 a thread
// generates 4096-bit pairs all the while. The slowest load is a counter.
void BM_PairLoadForANewSession(benchmark::State &state) {
  maint::CertFields *fields = prepare();
  if (fields == nullptr || !generate(fields, 2048)) {
    state.SkipWithError("no pair");
    return;
  }
  std::atomic<bool> stop{false};
  std::atomic<int> generated{0};
  std::thread generator;
  if (state.range(0) == 1)
    generator = std::thread([&] {
      while (!stop.load())
        generated += generate(fields, 4096) ? 1 : 0;
    });
  double slowest = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!net::checkCertificatePair(0))
      state.SkipWithError("pair not loaded");
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    slowest = ms > slowest ? ms : slowest;
  }
  stop = true;
  if (generator.joinable())
    generator.join();
  state.counters["slowest_ms"] = slowest;
  state.counters["pairs_generated"] = generated.load();
}
BENCHMARK(BM_PairLoadForANewSession)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(10);

} // namespace
