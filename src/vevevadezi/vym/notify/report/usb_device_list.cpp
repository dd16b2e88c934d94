/*
 * Builds the USB section of status mails from the rows an installed source returns, joined with
 * per-row and per-port parameters. The source is a plain function pointer held in an atomic, so it
 * can be installed from another thread while the list is built. Until one is installed the section
 * is only its heading line.
 */
#include "vevevadezi/vym/notify/report/usb_device_list.h"

#include <atomic>
#include <stdio.h>

#include "vevevadezi/vym/core/config/settings_source.h"

namespace vym::notify {

namespace {

std::atomic<UsbRowsSource> rowsSource{nullptr};

// Yields an empty string for a parameter that does not exist; exists, when given, tells that apart
// from one that is set but empty.
std::string param(const char *family, int n, bool *exists = nullptr) {
  std::string name = config::indexedName(family, n);
  config::SettingsSource &s = config::settings();
  if (exists != nullptr)
    *exists = s.exists(name.c_str());
  return s.exists(name.c_str()) ? s.text(name.c_str()) : std::string();
}

std::string textLine(const char *label, const char *family, int n) {
  bool exists = false;
  std::string value = param(family, n, &exists);
  // A missing parameter shows as " -", so a missing serial reads differently from an empty one,
  // which leaves only the trailing space.
  return std::string(label) + (exists ? " " + value : std::string(" -")) + "\r\n";
}

std::string portStatus(int port) {
  std::string access = param("kiv_accctrl_", port);
  std::string o;
  // Only the first access line carries the label, later ones its blank continuation: "keyids" with
  // kiv_sec_ on gives three lines, no matching setting gives none.
  const char *lead = " Port status  :";
  if (access == "key" || access == "keyids") {
    o += std::string(lead) + " port key control set\r\n";
    lead = "              :";
  }
  if (access == "ids" || access == "keyids") {
    o += std::string(lead) + " device allocation set\r\n";
    lead = "              :";
  }
  if (config::settings().isOn(config::indexedName("kiv_sec_", port).c_str()))
    o += std::string(lead) + " data encryption set\r\n";
  return o;
}

} // namespace

void setUsbRowsSource(UsbRowsSource source) {
  rowsSource.store(source);
}

bool usbRowsSourceInstalled() {
  return rowsSource.load() != nullptr;
}

std::string usbDeviceList() {
  std::string o = "\r\n=== USB Devices ===================================================\r\n";
  UsbRowsSource source = rowsSource.load();
  if (source == nullptr)
    return o;
  for (const UsbListRow &r : source()) {
    // Parameters of a row are numbered from 1, so table row 0 reads usb_manu_1.
    int n = r.row + 1;
    char head[32];
    snprintf(head, sizeof head, "\r\n Port %2d", r.port);
    o += head;
    std::string tag = param("kiv_tag_", r.port);
    if (!tag.empty())
      o += " \"" + tag + "\"";
    o += ":\r\n ---------\r\n";
    o += textLine(" Manufacturer :", "usb_manu_", n);
    o += textLine(" Product      :", "usb_prod_", n);
    o += textLine(" Serial       :", "usb_sern_", n);
    std::string owner = param("usb_owner_", n);
    o += " Device status: " + (r.inUse ? "Occupied by " + owner : owner) + "\r\n";
    o += portStatus(r.port);
  }
  return o;
}

} // namespace vym::notify
