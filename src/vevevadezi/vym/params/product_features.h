// The product's feature mask and the parameters it hides.
//
// One firmware serves a family of products. At start setRuntimeEnv derives the
// feature mask from the product identity, stores it in `sw_features`, fixes the
// USB port count of the models whose identity files get it wrong, and hides
// every parameter the product cannot use. The web templates ask for features by
// word (hasFeature).
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace vym::config {
struct ProductInfo;
} // namespace vym::config

namespace vym::params {

class ParamTable;

// The largest USB port count the daemon handles: the per-port parameters and
// the per-port tables of the network code go up to port 20.
constexpr uint32_t kMaxUsbPorts = 20;

// One row of the feature words: the word and the feature bits it needs (0:
// always present; kNeverPresent: never).
struct FeatureWord {
  const char *word;
  uint32_t needs;
};
constexpr uint32_t kNeverPresent = 0xffffffff;
constexpr size_t kFeatureWordCount = 18;
extern const FeatureWord featureWords[kFeatureWordCount];

// Once at start, after the parameter file was loaded and before the tasks
// start: sets `sw_features` and `kivPortNumber`, may change the product's
// `usb_ports_phy` (printing why), and sets Hidden on the parameters the
// product lacks. The first form uses the process-wide productInfo().
void setRuntimeEnv(ParamTable &table);
void setRuntimeEnv(ParamTable &table, config::ProductInfo &product);

// True for the settings that setRuntimeEnv hides on every product (the
// syslog client's: no page or agent shows them) but that the parameter file
// keeps all the same, so that they survive the save of the next start.
bool isKeptHiddenSetting(const char *name);

// 1 when the product has the feature of a word (a prefix of a row's word, case
// ignored; the empty word gives 1), else 0. The template key "VUD_CFG_<word>".
// The first form reads `sw_features` of the running table (0 when none).
int hasFeature(const char *word);
int hasFeature(const char *word, uint32_t mask);

} // namespace vym::params
