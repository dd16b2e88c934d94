// What the box is: the product and board (ProductInfo, "/conf.d/product_params"),
// the firmware (FirmwareInfo, "/conf.d/firmware_params") and the installed
// software package (SoftwareInfo, the header of "/flash/software.bin").
//
// Start-up reads all three at the top of main, before the parameter table is
// built (loadProductIdentity); afterwards they are only read, without locks, by
// every thread. The one exception is setRuntimeEnv, which fixes `usb_ports_phy`
// while start-up still runs alone. A missing file leaves its record zero
// (product id 0 selects no product-specific behaviour anywhere).
#pragma once

#include <stdint.h>
#include <stdio.h>

namespace vym::config {

struct ProductInfo {
  uint32_t product_id;
  uint32_t compat_id; // bit 0x80 IPv6; any bit of 0x4405A02: Wi-Fi capable
  uint32_t oem_id;
  char product_name[128];
  char default_name[128]; // host name, mail sender, certificate name, log file name
  uint8_t ethaddr0[8];    // the first six bytes are the device's MAC address
  uint32_t network_type;
  uint32_t phy0_addr;
  uint32_t software_id;
  uint32_t printer_ports;
  uint32_t typesU, typesC, typesS, typesE; // letters 'U', 'C', 'S', 'E' in device_types
  uint32_t usb_ports_phy;                  // physical USB ports
  char device_types[128];
  uint32_t hw_major, hw_minor, hw_project, year, month, serial_no;
  uint32_t fpga_compat_id, fpga_compat_level, creation_time;
  uint32_t gpio_hw_project;     // the board's LED and display wiring
  uint32_t usbtable_product_id; // sizes the USB device table
};

struct FirmwareInfo {
  uint32_t compat_id;
  uint32_t compat_level;
  uint32_t firmware_version;
  uint32_t creation_time;
};

struct SoftwareInfo {
  uint32_t compat_id;     // big-endian word at byte 16 of the image header
  uint32_t compat_level;  // 20
  uint32_t software_id;   // 24
  uint32_t version;       // 32
  uint32_t release;       // 36
  uint32_t subrelease;    // 40
  uint32_t creation_time; // 28
};

// The size of the image header at the start of "/flash/software.bin".
constexpr size_t kSoftwareHeaderSize = 128;

// The process-wide records.
ProductInfo &productInfo();
FirmwareInfo &firmwareInfo();
SoftwareInfo &softwareInfo();

// Reads the three appliance files into the process-wide records.
void loadProductIdentity();

// Readers from the appliance paths. Each record is zeroed first, except
// SoftwareInfo, which keeps its contents when the file is missing or shorter
// than the header.
void readProductInfo(ProductInfo *info);
void readFirmwareInfo(FirmwareInfo *info);
void readSoftwareInfo(SoftwareInfo *info);
// The same from a file of the host (tests, tools); false when it cannot be opened.
bool readProductInfo(ProductInfo *info, const char *path);
bool readFirmwareInfo(FirmwareInfo *info, const char *path);
bool readSoftwareInfo(SoftwareInfo *info, const char *path);
// The line parsers on an open stream (the record is zeroed first).
void readProductInfo(ProductInfo *info, FILE *file);
void readFirmwareInfo(FirmwareInfo *info, FILE *file);
// The header words from the first kSoftwareHeaderSize bytes of an image.
void decodeSoftwareHeader(SoftwareInfo *info, const uint8_t *header);

// The web template variables "prodpa_<key>", "softpa_<key>" and "firmpa_<key>":
// the value as text into buf (cut to size - 1 and terminated), " -- 2Do --"
// for an unknown key. Return the length of the text in buf (never more than
// size - 1; 0 when size is 0 or less).
int productParamText(const char *key, char *buf, int size);
int softwareParamText(const char *key, char *buf, int size);
int firmwareParamText(const char *key, char *buf, int size);

} // namespace vym::config
