#include "vevevadezi/vym/params/product_features.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vevevadezi/vym/core/config/product_ids.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/product_table.h"
#include "vevevadezi/vym/core/text/text_utils.h"
#include "vevevadezi/vym/params/int_param.h"
#include "vevevadezi/vym/params/param_table.h"

namespace vym::params {

const FeatureWord featureWords[kFeatureWordCount] = {
    {"KIVSSL", 0},
    {"IPTABLES", 0},
    {"NTP", 0},
    {"SNMPD", 0},
    {"BONJOUR", 0},
    {"WPASUP", 0},
    {"EMAIL", ParamFlags::FeatMail},
    {"WLAN", ParamFlags::FeatWlan},
    {"VYM", 0},
    {"POSWITCH", ParamFlags::FeatPortPower},
    {"ACCCTRL", ParamFlags::FeatAccessControl},
    {"IP4VLAN", ParamFlags::FeatIp4Vlan},
    {"TRAPS", ParamFlags::FeatMail},
    {"UTAGS", 0},
    {"UCOMP", ParamFlags::FeatCompression},
    {"SYSLOG", kNeverPresent},
    // The pages' own word for the memory card slot (its menu entry).
    {"SDCARD", ParamFlags::FeatSdCard},
    // The pages' own word for the relay output (its menu entry).
    {"RELAY", ParamFlags::FeatRelay},
};

namespace {

// Hidden on every product, kept in the parameter file.
constexpr const char *kKeptHiddenSettings[] = {"syslog", "syslog_ipa", "syslog_upo"};

void forcePorts(config::ProductInfo &product, uint32_t ports, const char *tag) {
  product.usb_ports_phy = ports;
  fprintf(stderr, "%s BugFix %s force usb_port_phy -> %d\n", "setRuntimeEnv", tag, static_cast<int>(ports));
}

// The feature bits of the product table; fixes the port count of the
// products whose identity file gets it wrong and hides "wifi" where the
// product decides the medium itself.
uint32_t productFeatures(config::ProductInfo &product, ParamTable &table) {
  config::ProductTraits traits = config::productTraits(product.product_id);
  const config::PortCountFix &fix = traits.portCount;
  if (fix.min != 0 && product.usb_ports_phy < fix.min)
    forcePorts(product, fix.min, fix.tag);
  if (fix.max != 0 && product.usb_ports_phy > fix.max)
    forcePorts(product, fix.max, fix.tag);
  if (traits.hidesWifiParam) {
    if (Param *wifi = table.find("wifi"))
      wifi->setHidden(true);
  }
  return traits.features;
}

// Whether an indexed parameter lies beyond its bound: the decimal number after
// the last "_" of its name (a name without one, or without a number there, is
// beyond every bound).
bool indexBeyond(const char *name, uint32_t bound) {
  const char *underscore = strrchr(name, '_');
  if (underscore == nullptr || underscore[1] < '0' || underscore[1] > '9')
    return true;
  unsigned long index = strtoul(underscore + 1, nullptr, 10);
  return index > bound;
}

} // namespace

void setRuntimeEnv(ParamTable &table) {
  setRuntimeEnv(table, config::productInfo());
}

void setRuntimeEnv(ParamTable &table, config::ProductInfo &product) {
  uint32_t mask = (product.compat_id & config::kCompatWifiCapable) != 0 ? ParamFlags::FeatWlan : 0;
  mask |= productFeatures(product, table);
  // Other parts keep fixed per-port tables up to kMaxUsbPorts; a count from a
  // broken identity file must not reach them.
  if (product.usb_ports_phy > kMaxUsbPorts)
    forcePorts(product, kMaxUsbPorts, "LIMIT");

  // The product's own figures: no change of the user's.
  if (Param *ports = table.find("kivPortNumber"))
    ports->storeUnmarked(std::to_string(static_cast<int32_t>(product.typesU)).c_str());
  if (Param *features = table.find("sw_features"))
    features->storeUnmarked(std::to_string(static_cast<int32_t>(mask)).c_str());

  for (int i = 0; i < table.count(); ++i) {
    Param *p = table.at(i);
    uint32_t flags = p->flags();
    uint32_t need = flags & ParamFlags::FeatureMask;
    bool hidden = false;
    if (need != 0 && (mask & need) != need)
      hidden = true;
    else if (flags & ParamFlags::PerPort)
      hidden = indexBeyond(p->name(), product.usb_ports_phy);
    else if (flags & ParamFlags::IndexedUnbound)
      hidden = indexBeyond(p->name(), 0);
    if (hidden)
      p->setHidden(true);
  }
  for (const char *name : kKeptHiddenSettings)
    if (Param *p = table.find(name))
      p->setHidden(true);
}

bool isKeptHiddenSetting(const char *name) {
  for (const char *kept : kKeptHiddenSettings)
    if (strcmp(name, kept) == 0)
      return true;
  return false;
}

int hasFeature(const char *word, uint32_t mask) {
  if (word == nullptr)
    word = "";
  for (const FeatureWord &row : featureWords) {
    if (text::casePrefixCompare(word, row.word) != 0)
      continue;
    if (row.needs == 0 || (row.needs != kNeverPresent && (mask & row.needs) == row.needs))
      return 1;
  }
  return 0;
}

int hasFeature(const char *word) {
  return hasFeature(word, config::productFeatures());
}

} // namespace vym::params
