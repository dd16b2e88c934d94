// The table of USB ports and their devices as the start page, the USB
// settings pages and the device access page show it: template variables per
// row ("UTAB_*_<n>", n the running row number from 1), per port
// ("SLOTHDR_<p>") and for the whole table ("UTAB#", "USB_MAXDEVS",
// "USB_PLUGGED").
//
// A port shows one row per device plugged into it (present or in use, in
// table order), or one row without device. The port's own variables (number,
// switched off, security, compression, tag, VLAN, key) are on its first row
// only. On the start and encryption pages a port with a tag shows the tag on
// its first row and each device on a row of its own. Texts from the devices
// and from clients (manufacturer, product, serial, owner) are HTML-escaped.
#pragma once

#include "vevevadezi/vym/web/forms/settings_form.h"

namespace vym::web {

// Fills the table's variables for the request's page; 1.
int usbPortTable(PageRequest &request, const FormContext &form);

} // namespace vym::web
