// Vendor and product names from the name list of the web content image.
#pragma once

// The list, an appliance path.
namespace vym::usbsrv {

extern const char *const kUsbIdsPath;

// Looks vendorId (and productId under it) up in the list at path (a real
// path). A vendor line "vvvv  name" sets manufacturer, a product line
// "\tpppp name" under it sets product: the text from the line's seventh
// character, at most 63 bytes. False when the file cannot be opened (the names
// stay as they are).
bool lookupUsbIds(const char *path, int vendorId, int productId, char manufacturer[64], char product[64]);

} // namespace vym::usbsrv
