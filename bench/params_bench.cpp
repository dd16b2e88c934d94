// Parameter store figures: building the catalogue, lookups by name and by family
// name plus index over the full table, and set + text round trips per class.
#include <benchmark/benchmark.h>
#include <string.h>
#include <string>
#include <vector>

#include "vevevadezi/vym/params/param_table.h"

using namespace vym::params;

namespace {

void BM_BuildCatalogue(benchmark::State &state) {
  for (auto _ : state) {
    std::unique_ptr<ParamTable> t = ParamTable::build();
    benchmark::DoNotOptimize(t.get());
  }
}
BENCHMARK(BM_BuildCatalogue)->Unit(benchmark::kMicrosecond);

// Every name of the table, looked up in table order.
void BM_FindByName(benchmark::State &state) {
  std::unique_ptr<ParamTable> t = ParamTable::build();
  std::vector<std::string> names;
  for (int i = 0; i < t->count(); ++i)
    names.push_back(t->at(i)->name());
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t->find(names[i].c_str()));
    i = (i + 1) % names.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindByName);

// The template engine's road: a family name and a row index.
void BM_FindByFamilyAndIndex(benchmark::State &state) {
  std::unique_ptr<ParamTable> t = ParamTable::build();
  static const char *const families[] = {"kiv_sec_", "usb_manu_", "ip4vlan_addr_", "kiv_vendprodIDs_",
                                         "hw_filter_on_"};
  static const int counts[] = {20, 40, 20, 20, 8};
  size_t f = 0;
  int index = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t->find(families[f], static_cast<int>(strlen(families[f])), index));
    if (++index > counts[f]) {
      index = 1;
      f = (f + 1) % 5;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindByFamilyAndIndex);

void BM_MaxIndex(benchmark::State &state) {
  std::unique_ptr<ParamTable> t = ParamTable::build();
  for (auto _ : state)
    benchmark::DoNotOptimize(t->maxIndex("ip4vlan_id_", 11));
}
BENCHMARK(BM_MaxIndex);

// set of one of two texts (so every round changes the value), then the shown text.
void setTextRoundTrip(benchmark::State &state, const char *name, const char *a, const char *b) {
  std::unique_ptr<ParamTable> t = ParamTable::build();
  Param *p = t->find(name);
  bool flip = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(p->set(flip ? a : b));
    std::string text = p->toText();
    benchmark::DoNotOptimize(text.data());
    flip = !flip;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(setTextRoundTrip, IntParam, "kiv_heartbeat", "60", "120");
BENCHMARK_CAPTURE(setTextRoundTrip, BoolParam, "bonjour", "off", "on");
BENCHMARK_CAPTURE(setTextRoundTrip, StringParam, "sys_name", "device in rack 1", "device in rack 2");
BENCHMARK_CAPTURE(setTextRoundTrip, P3List_tz, "ntp_tzone", "LINT", "NUT");
BENCHMARK_CAPTURE(setTextRoundTrip, Ip4Address, "ip_addr", "192.0.2.1", "192.0.2.2");
BENCHMARK_CAPTURE(setTextRoundTrip, Ip6Address, "ipv6_addr", "2001:db8::1", "2001:db8::2");
BENCHMARK_CAPTURE(setTextRoundTrip, MacAddress, "hw_filter_1", "02:00:00:00:00:01", "02:00:00:00:00:02");

} // namespace
