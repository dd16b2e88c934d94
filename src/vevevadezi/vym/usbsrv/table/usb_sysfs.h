// Reading a USB device's attributes from the kernel's sysfs tree.
#pragma once

#include <stdint.h>

#include "vevevadezi/vym/usbsrv/usb_device_table.h"

// The sysfs directory of the USB devices, an appliance path.
namespace vym::usbsrv {

extern const char *const kUsbSysfsDevices;

// Reads a number (base 16 when hex, else 10) from an attribute file into *out;
// *out is left alone when the file cannot be opened or is empty. Returns 1.
int readSysfsValue(int32_t *out, const char *path, bool hex);
// Reads a text attribute into buf[64]: at most 63 bytes, cut at the first
// newline; empty when the file cannot be read.
void readSysfsText(char buf[64], const char *path);

// Fills record from the device directory path (a real path). 0 when the device
// is not offered: the never-offered quirk, no usable "dev", or no port for this
// product.
int readSysfsDevice(const char *path, UsbSysfsRecord *record, int productId);

// The box port of a device at devpath on a bus for a product, or a negative
// value when the product has no port there. The products with a wiring of
// their own are mapped as their boards are built; every other product counts
// its ports on the box's internal hub (the second number of devpath), or on the
// root hub when the device hangs there directly, so that no product with USB
// ports offers none of its devices.
int portOfDevice(int product, int busNumber, const char *devpath);

// The speed code of a sysfs "speed" text.
int32_t usbSpeedFromText(const char *text);

// level (components of devpath) and pathHash (its fingerprint) of a devpath.
void usbDevpathPosition(const char *devpath, int32_t *level, int32_t *pathHash);

} // namespace vym::usbsrv
