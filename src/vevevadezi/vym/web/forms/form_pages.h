// The handlers of the settings pages, each the configuration road followed by
// the variables its page shows.
#pragma once

#include "vevevadezi/vym/core/config/product_ids.h"
#include "vevevadezi/vym/core/config/product_table.h"
#include "vevevadezi/vym/web/forms/settings_form.h"

namespace vym::web {

// Feature bits of `sw_features` that pages need.
using config::kFeatureAccessControl;
using config::kFeatureMail;
using config::kFeatureRelay;

// A settings page of a feature: -1 (the server's error page) when the product
// lacks it, else the configuration road.
int featureForm(PageRequest &request, const FormContext &form, unsigned feature);
// "current_time": the device's local time "YYYY-MM-DD hh:mm:ss".
void setFormattedTime(VariableStore &vars);
// "/device/time.html": "current_time", the local time of the device.
int timePage(PageRequest &request, const FormContext &form);
// "/security/http.html": both passwords for the password fields, masked as
// every secret is, and the number of sessions the device offers.
int httpPage(PageRequest &request, const FormContext &form);
// "/security/devacc.html": the access keys of the ports and the devices on
// each port (port_devices.h).
int devaccPage(PageRequest &request, const FormContext &form);
// "/network/bonjour.html": "bonjour_current", the name the mDNS responder
// answers with.
int bonjourPage(PageRequest &request, const FormContext &form);
// "/network/ip4vlan.html": a stored form sets the VLANs of the active
// interface up anew at once (on products with VLANs), so a VLAN that moved or
// was switched off loses its device and address now, not at the next start.
int ip4vlanPage(PageRequest &request, const FormContext &form);

// Installs the handlers of the settings pages and the answer pages of the
// server's own handlers; pages is the registry the requests are found in and
// lives as long as the process.
void installFormHandlers(const PageRegistry &pages);

} // namespace vym::web
