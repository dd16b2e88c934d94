#include "vevevadezi/vym/core/config/product_info.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "vevevadezi/vym/core/text/text_utils.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::config {

namespace {

ProductInfo theProduct;
FirmwareInfo theFirmware;
SoftwareInfo theSoftware;

const char *const kProductFile = "/conf.d/product_params";
const char *const kFirmwareFile = "/conf.d/firmware_params";
const char *const kSoftwareFile = "/flash/software.bin";
const char *const kUnknownKey = " -- 2Do --";

// Lines of up to 1023 characters; a longer line is read in pieces.
constexpr int kLineSize = 1024;
// Texts keep at most 127 characters.
constexpr size_t kTextMax = 127;

// A number as strtoul reads it (blanks, a sign, leading digits; the rest is
// ignored). Values beyond 32 bits saturate, as on the 32-bit target.
uint32_t number(const char *value, int base) {
  unsigned long long v = strtoull(value, nullptr, base);
  return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

void copyText(char *field, const char *value) {
  size_t n = strnlen(value, kTextMax);
  memcpy(field, value, n);
  field[n] = '\0';
}

// "00:11:22:33:44:55": one or two hex digits at every third character, up to
// 8 bytes; a byte is stored only when it parses, and the scan stops at the end
// of the value (a short value sets only the bytes it has).
void parseEthAddr(uint8_t *bytes, const char *value) {
  size_t len = strlen(value);
  for (size_t i = 0; i < 8; ++i) {
    size_t pos = i * 3;
    if (pos >= len)
      break;
    int hi = text::hexDigit(value[pos]);
    if (hi < 0)
      continue;
    int lo = pos + 1 < len ? text::hexDigit(value[pos + 1]) : -1;
    bytes[i] = static_cast<uint8_t>(lo < 0 ? hi : hi * 16 + lo);
  }
}

void setDeviceTypes(ProductInfo *info, const char *value) {
  copyText(info->device_types, value);
  info->printer_ports = static_cast<uint32_t>(strlen(info->device_types));
  info->typesU = info->typesC = info->typesS = info->typesE = 0;
  for (const char *c = info->device_types; *c != '\0'; ++c) {
    switch (*c) {
    case 'U':
      ++info->typesU;
      break;
    case 'C':
      ++info->typesC;
      break;
    case 'S':
      ++info->typesS;
      break;
    case 'E':
      ++info->typesE;
      break;
    default:
      break;
    }
  }
}

enum class Kind { Decimal, Hex, Text, EthAddr, DeviceTypes };

struct ProductKey {
  const char *key;
  Kind kind;
  size_t offset;
  bool anywhere; // recognised anywhere in the key part, not only at its start
};

#define FIELD(f) offsetof(ProductInfo, f)
// In the order they are tried: the first key that matches takes the line.
const ProductKey kProductKeys[] = {
    {"product_id", Kind::Decimal, FIELD(product_id), false},
    {"compat_id", Kind::Hex, FIELD(compat_id), false},
    {"oem_id", Kind::Hex, FIELD(oem_id), false},
    {"product_name", Kind::Text, FIELD(product_name), false},
    {"default_name", Kind::Text, FIELD(default_name), false},
    {"ethaddr0", Kind::EthAddr, FIELD(ethaddr0), true},
    {"network_type", Kind::Decimal, FIELD(network_type), false},
    {"phy0_addr", Kind::Decimal, FIELD(phy0_addr), false},
    {"software_id", Kind::Decimal, FIELD(software_id), false},
    {"printer_ports", Kind::Decimal, FIELD(printer_ports), false},
    {"usb_ports_phy", Kind::Decimal, FIELD(usb_ports_phy), false},
    {"hw_major", Kind::Decimal, FIELD(hw_major), false},
    {"hw_minor", Kind::Decimal, FIELD(hw_minor), false},
    {"hw_project", Kind::Decimal, FIELD(hw_project), false},
    {"gpio_hw_project", Kind::Decimal, FIELD(gpio_hw_project), false},
    {"year", Kind::Decimal, FIELD(year), false},
    {"month", Kind::Decimal, FIELD(month), false},
    {"serial_no", Kind::Decimal, FIELD(serial_no), false},
    {"creation_time", Kind::Decimal, FIELD(creation_time), false},
    {"fpga_compat_id", Kind::Decimal, FIELD(fpga_compat_id), false},
    {"fpga_compat_level", Kind::Decimal, FIELD(fpga_compat_level), false},
    {"usbtable_product_id", Kind::Decimal, FIELD(usbtable_product_id), false},
    {"device_types", Kind::DeviceTypes, FIELD(device_types), true},
};
#undef FIELD

struct FirmwareKey {
  const char *key;
  bool hex;
  uint32_t FirmwareInfo::*field;
};
const FirmwareKey kFirmwareKeys[] = {
    {"compat_id", true, &FirmwareInfo::compat_id},
    {"compat_level", false, &FirmwareInfo::compat_level},
    {"firmware_version", false, &FirmwareInfo::firmware_version},
    {"creation_time", false, &FirmwareInfo::creation_time},
};

// Splits a line at its first '=' into the key part (terminated in place) and
// the value, whose line end is dropped. False for a line without '='.
bool splitLine(char *line, char **value) {
  char *eq = strchr(line, '=');
  if (eq == nullptr)
    return false;
  *eq = '\0';
  char *v = eq + 1;
  v[strcspn(v, "\r\n")] = '\0';
  *value = v;
  return true;
}

bool keyMatches(const char *keyPart, const char *key, bool anywhere) {
  if (anywhere)
    return strstr(keyPart, key) != nullptr;
  return strncmp(keyPart, key, strlen(key)) == 0;
}

void applyProductLine(ProductInfo *info, const char *keyPart, const char *value) {
  char *base = reinterpret_cast<char *>(info);
  for (const ProductKey &k : kProductKeys) {
    if (!keyMatches(keyPart, k.key, k.anywhere))
      continue;
    switch (k.kind) {
    case Kind::Decimal:
      *reinterpret_cast<uint32_t *>(base + k.offset) = number(value, 10);
      break;
    case Kind::Hex:
      *reinterpret_cast<uint32_t *>(base + k.offset) = number(value, 16);
      break;
    case Kind::Text:
      copyText(base + k.offset, value);
      break;
    case Kind::EthAddr:
      parseEthAddr(info->ethaddr0, value);
      break;
    case Kind::DeviceTypes:
      setDeviceTypes(info, value);
      break;
    }
    return;
  }
}

FILE *openHostFile(const char *path) {
  return path != nullptr ? fopen(path, "re") : nullptr;
}

uint32_t bigEndianWord(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// snprintf into buf, giving the length that really is in buf.
int formatInto(char *buf, int size, const char *format, ...) __attribute__((format(printf, 3, 4)));
int formatInto(char *buf, int size, const char *format, ...) {
  if (buf == nullptr || size <= 0)
    return 0;
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buf, static_cast<size_t>(size), format, args);
  va_end(args);
  if (n < 0) {
    buf[0] = '\0';
    return 0;
  }
  return n < size ? n : size - 1;
}

} // namespace

ProductInfo &productInfo() {
  return theProduct;
}
FirmwareInfo &firmwareInfo() {
  return theFirmware;
}
SoftwareInfo &softwareInfo() {
  return theSoftware;
}

void loadProductIdentity() {
  readProductInfo(&theProduct);
  readFirmwareInfo(&theFirmware);
  readSoftwareInfo(&theSoftware);
}

void readProductInfo(ProductInfo *info, FILE *file) {
  memset(info, 0, sizeof *info);
  if (file == nullptr)
    return;
  char line[kLineSize];
  while (fgets(line, sizeof line, file) != nullptr) {
    char *value;
    if (splitLine(line, &value))
      applyProductLine(info, line, value);
  }
}

void readFirmwareInfo(FirmwareInfo *info, FILE *file) {
  memset(info, 0, sizeof *info);
  if (file == nullptr)
    return;
  char line[kLineSize];
  while (fgets(line, sizeof line, file) != nullptr) {
    char *value;
    if (!splitLine(line, &value))
      continue;
    for (const FirmwareKey &k : kFirmwareKeys) {
      if (keyMatches(line, k.key, false)) {
        info->*k.field = number(value, k.hex ? 16 : 10);
        break;
      }
    }
  }
}

void decodeSoftwareHeader(SoftwareInfo *info, const uint8_t *header) {
  info->compat_id = bigEndianWord(header + 16);
  info->compat_level = bigEndianWord(header + 20);
  info->software_id = bigEndianWord(header + 24);
  info->creation_time = bigEndianWord(header + 28);
  info->version = bigEndianWord(header + 32);
  info->release = bigEndianWord(header + 36);
  info->subrelease = bigEndianWord(header + 40);
}

namespace {
// Runs a stream reader over the file at path; the reader also sets the
// defaults when the file is missing (a null stream).
template <typename Info>
bool readIdentityFile(Info *info, const char *path, void (*reader)(Info *, FILE *)) {
  FILE *file = openHostFile(path);
  reader(info, file);
  if (file == nullptr)
    return false;
  fclose(file);
  return true;
}
} // namespace

bool readProductInfo(ProductInfo *info, const char *path) {
  return readIdentityFile<ProductInfo>(info, path, readProductInfo);
}

bool readFirmwareInfo(FirmwareInfo *info, const char *path) {
  return readIdentityFile<FirmwareInfo>(info, path, readFirmwareInfo);
}

bool readSoftwareInfo(SoftwareInfo *info, const char *path) {
  int fd = path != nullptr ? open(path, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0)
    return false;
  uint8_t header[kSoftwareHeaderSize];
  size_t got = 0;
  while (got < sizeof header) {
    ssize_t r = read(fd, header + got, sizeof header - got);
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      break;
    got += static_cast<size_t>(r);
  }
  close(fd);
  if (got == sizeof header)
    decodeSoftwareHeader(info, header);
  return true;
}

void readProductInfo(ProductInfo *info) {
  readProductInfo(info, platform::appPath(kProductFile).c_str());
}
void readFirmwareInfo(FirmwareInfo *info) {
  readFirmwareInfo(info, platform::appPath(kFirmwareFile).c_str());
}
void readSoftwareInfo(SoftwareInfo *info) {
  readSoftwareInfo(info, platform::appPath(kSoftwareFile).c_str());
}

int productParamText(const char *key, char *buf, int size) {
  const ProductInfo &p = theProduct;
  if (key == nullptr)
    key = "";
  struct {
    const char *key;
    uint32_t value;
  } const numbers[] = {
      {"product_id", p.product_id},
      {"compat_id", p.compat_id},
      {"oem_id", p.oem_id},
      {"year", p.year},
      {"month", p.month},
      {"serial_no", p.serial_no},
      {"creation_time", p.creation_time},
      {"hw_project", p.hw_project},
      {"usb_ports_phy", p.usb_ports_phy},
      {"hw_major", p.hw_major},
      {"hw_minor", p.hw_minor},
  };
  for (const auto &n : numbers)
    if (strcmp(key, n.key) == 0)
      return formatInto(buf, size, "%u", n.value);
  if (strcmp(key, "product_name") == 0 || strcmp(key, "product_icon") == 0)
    return formatInto(buf, size, "%s", p.product_name);
  if (strcmp(key, "default_name") == 0)
    return formatInto(buf, size, "%s", p.default_name);
  if (strcmp(key, "hw_address") == 0)
    return formatInto(buf, size, "%02x:%02x:%02x:%02x:%02x:%02x", p.ethaddr0[0], p.ethaddr0[1], p.ethaddr0[2],
                      p.ethaddr0[3], p.ethaddr0[4], p.ethaddr0[5]);
  return formatInto(buf, size, "%s", kUnknownKey);
}

int softwareParamText(const char *key, char *buf, int size) {
  const SoftwareInfo &s = theSoftware;
  struct {
    const char *key;
    uint32_t value;
  } const numbers[] = {
      {"compat_id", s.compat_id}, {"compat_level", s.compat_level}, {"version", s.version},
      {"release", s.release},     {"subrelease", s.subrelease},     {"creation_time", s.creation_time},
  };
  for (const auto &n : numbers)
    if (key != nullptr && strcmp(key, n.key) == 0)
      return formatInto(buf, size, "%u", n.value);
  return formatInto(buf, size, "%s", kUnknownKey);
}

int firmwareParamText(const char *key, char *buf, int size) {
  const FirmwareInfo &f = theFirmware;
  struct {
    const char *key;
    uint32_t value;
  } const numbers[] = {
      {"firmware_version", f.firmware_version},
      {"compat_id", f.compat_id},
      {"compat_level", f.compat_level},
      {"creation_time", f.creation_time},
  };
  for (const auto &n : numbers)
    if (key != nullptr && strcmp(key, n.key) == 0)
      return formatInto(buf, size, "%u", n.value);
  return formatInto(buf, size, "%s", kUnknownKey);
}

} // namespace vym::config
