#include "vevevadezi/vym/notify/report/mail_identity.h"

#include <string.h>

#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/net/ether_address.h"
#include "vevevadezi/vym/core/runtime/local_time.h"
#include "vevevadezi/vym/core/runtime/process_state.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/core/text/random_text.h"
#include "vevevadezi/vym/params/p3_list.h"
#include "vevevadezi/vym/params/param_table.h"

namespace vym::notify {

namespace {

std::string zoneLabel() {
  params::ParamTable *table = params::paramTable();
  const params::P3List *zone =
      table != nullptr ? params::paramAs<params::P3List>(table->find("ntp_tzone")) : nullptr;
  return zone != nullptr ? zone->currentText() : std::string();
}

} // namespace

std::string productFamilyName(const std::string &productName) {
  size_t end = productName.size();
  while (end > 0 &&
         ((productName[end - 1] >= '0' && productName[end - 1] <= '9') || productName[end - 1] == '-'))
    --end;
  return productName.substr(0, end);
}

MailIdentity currentMailIdentity(bool showTan) {
  const config::ProductInfo &p = config::productInfo();
  const config::SoftwareInfo &sw = config::softwareInfo();
  MailIdentity id;
  id.productId = p.product_id;
  id.productName.assign(p.product_name, strnlen(p.product_name, sizeof p.product_name));
  id.familyName = productFamilyName(id.productName);
  id.defaultName.assign(p.default_name, strnlen(p.default_name, sizeof p.default_name));
  id.sysName = config::valueText("sys_name");
  id.sysDescr = config::valueText("sys_descr");
  id.sysContact = config::valueText("sys_contact");
  id.serial[0] = p.hw_project;
  id.serial[1] = p.year;
  id.serial[2] = p.month;
  id.serial[3] = p.serial_no;
  net::EtherAddress mac;
  mac.initBytes(p.ethaddr0);
  char macText[net::EtherAddress::kTextSize];
  mac.format(macText, sizeof macText);
  id.mac = macText;
  id.ipv4 = config::valueText("ip_addr");
  id.zoneLabel = zoneLabel();
  id.hasLocalTime = runtime::localTime(runtime::wallClockSeconds(), &id.local);
  id.swVersion = sw.version;
  id.swRelease = sw.release;
  id.swSubrelease = sw.subrelease;
  id.firmwareVersion = config::firmwareInfo().firmware_version;
  id.uptimeTicks = runtime::uptimeTicks();
  id.life = static_cast<int>(config::settings().intValue("life"));
  id.warmStarts = runtime::KickOff.load();
  id.tan = showTan ? text::currentTan() : std::string("****");
  return id;
}

} // namespace vym::notify
