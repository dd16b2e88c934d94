// The "/info/usb" listing of the USB device table.
#include <string.h>
#include <string>

#include "vevevadezi/vym/core/text/html_escape.h"
#include "vevevadezi/vym/core/text/text_sink.h"
#include "vevevadezi/vym/usbsrv/device_events.h"
#include "vevevadezi/vym/usbsrv/usb_device_table.h"

namespace vym::usbsrv {

namespace {

// What one listed row shows, copied under the table lock.
struct ListedRow {
  int32_t port = 0, busNumber = 0, deviceNumber = 0, level = 0, pathHash = 0, speed = 0, maxPower = 0;
  int32_t vendorId = 0, productId = 0, versionMajor = 0, versionMinor = 0, bcdDeviceHigh = 0,
          bcdDeviceLow = 0;
  int configCount = 0, interfaceCount = 0;
  bool video = false;
  // Endpoint counts per transfer type, in the order control, isochronous, bulk, interrupt, as
  // writeRow prints them.
  uint8_t in[4] = {}, out[4] = {};
  std::string manufacturer, product, serial;
};

std::string escaped(const char *text, size_t size) {
  std::string out;
  // strnlen keeps the read inside the fixed-size field even when the field holds no terminator.
  // Escaping keeps markup characters in a device's texts from changing the page.
  text::appendHtmlEscaped(out, text, strnlen(text, size));
  return out;
}

bool copyRow(int row, ListedRow *r) {
  UsbRowSnapshot e;
  // A failed snapshot, or a row that is not listed, returns false and the caller skips the row.
  if (!usbRowSnapshot(row, &e) || !e.listed())
    return false;
  r->port = e.port;
  r->busNumber = e.busNumber;
  r->deviceNumber = e.deviceNumber;
  r->level = e.level;
  r->pathHash = e.pathHash;
  r->speed = e.speed;
  r->maxPower = e.maxPower;
  r->vendorId = e.vendorId;
  r->productId = e.productId;
  r->versionMajor = e.versionMajor;
  r->versionMinor = e.versionMinor;
  r->bcdDeviceHigh = e.bcdDeviceHigh;
  r->bcdDeviceLow = e.bcdDeviceLow;
  r->configCount = e.configCount;
  r->interfaceCount = e.interfaceCount;
  r->video = e.video;
  memcpy(r->in, e.inEndpoints, sizeof r->in);
  memcpy(r->out, e.outEndpoints, sizeof r->out);
  r->manufacturer = escaped(e.manufacturer, sizeof e.manufacturer);
  r->product = escaped(e.product, sizeof e.product);
  r->serial = escaped(e.serial, sizeof e.serial);
  return true;
}

// The speed text of a code; another code repeats the previous row's text.
const char *speedText(int32_t code, const char *previous) {
  // Example: a row with the high-speed code followed by a row with an unmatched code prints
  // "480MBit/s (high)" twice. An unmatched code on the first listed row prints an empty text,
  // since the caller starts with "".
  switch (code) {
  case USB_SPEED_UNKNOWN_CODE:
    return "Unknown";
  case USB_SPEED_LOW_CODE:
    return "1.5MBit/s (low)";
  case USB_SPEED_FULL_CODE:
    return "12MBit/s (full)";
  case USB_SPEED_HIGH_CODE:
    return "480MBit/s (high)";
  case USB_SPEED_SUPER_CODE:
    return "5000MBit/s (super)";
  default:
    return previous;
  }
}

void writeRow(text::TextSink &out, int row, const ListedRow &r, const char *speed, const uint8_t *owner,
              int ownerLength) {
  // The parent column always prints -1, then the row's path hash.
  out.printf("<tr><th colspan=\"2\">USB[%2d] slot:%02d addr:%02d:%03d lev:%d parent:%02d:%02d %s</th></tr>\n",
             row, r.port, r.busNumber, r.deviceNumber, r.level, -1, r.pathHash,
             r.video ? " **Video stream device**" : "");
  out.printf("<TR><TD>Manufacturer</TD><TD> [%04x] %s</TD></TR>\n", r.vendorId, r.manufacturer.c_str());
  out.printf("<TR><TD>Product</TD><TD> [%04x] %s</TD></TR>\n", r.productId, r.product.c_str());
  out.printf("<TR><TD>Serial number</TD><TD>%s</TD></TR>\n", r.serial.c_str());
  out.printf("<TR><TD>Version / Revision</TD><TD>%02d%02d / %02X%02X</TD></TR>\n", r.versionMajor,
             r.versionMinor, r.bcdDeviceHigh, r.bcdDeviceLow);
  out.printf("<TR><TD>Speed / MaxPower</TD><TD>%s / %dmA</TD></TR>\n", speed, r.maxPower);
  out.printf("<TR><TD>Configs, Interfaces</TD><TD>%d, %d</TD></TR>\n", r.configCount, r.interfaceCount);
  out.printf("<TR><TD>Endpoints I:O</TD><TD>Ctrl:%d:%d Isoc:%d:%d Bulk:%d:%d Int:%d:%d</TD></TR>\n", r.in[0],
             r.out[0], r.in[1], r.out[1], r.in[2], r.out[2], r.in[3], r.out[3]);
  // A length below 9, negative ones included, prints "unused". Otherwise bytes 5 to 8 of the owner
  // buffer are printed as a dotted four-number address.
  if (ownerLength < 9)
    out.printf("<TR><TD>Owner</TD><TD>unused</TD></TR>");
  else
    out.printf("<TR><TD>Owner</TD><TD>%03d.%03d.%03d.%03d</TD></TR>\n", owner[5], owner[6], owner[7],
               owner[8]);
  out.printf("<tr height=\"0\" bgcolor=\"grey\"><td colspan=\"2\"></td></tr>\n");
}

} // namespace

void streamUsbDeviceTable(text::TextSink &out) {
  // The rescan runs before the table size is read, so the rows it fills are included in this
  // listing.
  rescanUsbDevices();
  out.printf("<TABLE BORDER=\"0\" WIDTH=\"100%%\" CELLPADDING=\"2\">\n");
  out.printf("<tbody valign=\"top\" align=\"left\">\n");
  // Kept across iterations so that speedText can repeat the previous listed row's text for an
  // unmatched code.
  const char *speed = "";
  int size = usbDeviceTable().usbTableSize.load();
  for (int row = 0; row < size && row < kUsbTableRows; ++row) {
    // The owner's address comes from the server code, outside the table lock.
    uint8_t owner[16] = {};
    // The result is used only when copyRow succeeds. The buffer starts zeroed, so a short answer
    // leaves no stale bytes to print.
    int ownerLength = usbTableHooks().ownerAddress(row, owner, sizeof owner);
    ListedRow r;
    if (!copyRow(row, &r))
      continue;
    speed = speedText(r.speed, speed);
    writeRow(out, row, r, speed, owner, ownerLength);
  }
  out.printf("</tbody></TABLE>\n");
  // Read once after the loop, so this value can differ from what held while the rows were copied.
  out.printf("<h4> Population:%d</h4>\n", purbPopulation.load());
}

} // namespace vym::usbsrv
