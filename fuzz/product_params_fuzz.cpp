// Fuzzes the readers of the identity files: the key=value lines of
// "/conf.d/product_params" and "/conf.d/firmware_params", and the header of
// "/flash/software.bin".
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "vevevadezi/vym/core/config/product_info.h"

using namespace vym::config;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  ProductInfo product;
  FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "r");
  if (f != nullptr) {
    readProductInfo(&product, f);
    fclose(f);
    // Every text field stays terminated within its array.
    if (memchr(product.product_name, '\0', sizeof product.product_name) == nullptr ||
        memchr(product.default_name, '\0', sizeof product.default_name) == nullptr ||
        memchr(product.device_types, '\0', sizeof product.device_types) == nullptr)
      __builtin_trap();
  }
  FirmwareInfo firmware;
  f = fmemopen(const_cast<uint8_t *>(data), size, "r");
  if (f != nullptr) {
    readFirmwareInfo(&firmware, f);
    fclose(f);
  }
  if (size >= kSoftwareHeaderSize) {
    SoftwareInfo software;
    decodeSoftwareHeader(&software, data);
  }
  return 0;
}
