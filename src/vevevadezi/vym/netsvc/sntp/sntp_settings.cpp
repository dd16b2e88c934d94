/*
 * Reads the SNTP client's parameters from the parameter table in one pass; a missing parameter, or
 * one without a value, leaves its default in SntpSettings.
 */
#include "vevevadezi/vym/netsvc/sntp/sntp_settings.h"

#include "vevevadezi/vym/params/int_param.h"
#include "vevevadezi/vym/params/p3_list.h"
#include "vevevadezi/vym/params/param_table.h"

namespace vym::netsvc {

SntpSettings readSntpSettings() {
  SntpSettings s;
  params::ParamTable *table = params::paramTable();
  if (table == nullptr)
    return s;
  if (const params::Param *on = table->find("ntp"))
    s.on = on->isOn() != 0;
  // A server parameter without a value leaves server empty, which sntpWanted treats as off.
  if (const params::Param *server = table->find("ntp_server"); server != nullptr && server->hasValue())
    s.server = server->toText();
  if (const params::IntParam *update = params::paramAs<params::IntParam>(table->find("ntp_update")))
    s.updateSeconds = update->value();
  if (const params::P3List *zone = params::paramAs<params::P3List>(table->find("ntp_tzone"));
      zone != nullptr && zone->hasValue()) {
    s.zoneKey = zone->currentKey();
    // The label is the text at the selected row with kExtraColumn or-ed into the index;
    // buildTimeZoneText later reads the offset from it.
    s.zoneLabel = zone->text(static_cast<int>(zone->selectedRow()) | params::P3List::kExtraColumn);
  }
  return s;
}

} // namespace vym::netsvc
