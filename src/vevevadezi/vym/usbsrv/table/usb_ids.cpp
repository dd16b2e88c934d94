#include "vevevadezi/vym/usbsrv/table/usb_ids.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace vym::usbsrv {

const char *const kUsbIdsPath = "/romfs/usb.ids";

namespace {

// The name from index 6 of a line to its end, at most 63 bytes; a line
// shorter than that gives an empty name.
void takeName(const char *line, size_t len, char out[64]) {
  size_t n = len > 6 ? len - 6 : 0;
  if (n > 63)
    n = 63;
  if (n > 0)
    memcpy(out, line + 6, n);
  out[n] = 0;
}

} // namespace

bool lookupUsbIds(const char *path, int vendorId, int productId, char manufacturer[64], char product[64]) {
  FILE *f = fopen(path, "re");
  if (f == nullptr)
    return false;
  char *line = nullptr;
  size_t capacity = 0;
  bool vendorFound = false;
  ssize_t got;
  // Whole lines, however long, so a long line never comes back as two.
  while ((got = getline(&line, &capacity, f)) >= 0) {
    size_t len = static_cast<size_t>(got);
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r'))
      line[--len] = 0;
    unsigned id = 0;
    if (!vendorFound) {
      if (len == 0 || line[0] == '\t')
        continue;
      if (sscanf(line, "%04x", &id) == 1 && static_cast<int>(id) == vendorId) {
        takeName(line, len, manufacturer);
        vendorFound = true;
      }
      continue;
    }
    if (line[0] != '\t')
      break;
    if (sscanf(line, "\t%04x", &id) == 1 && static_cast<int>(id) == productId) {
      takeName(line, len, product);
      break;
    }
  }
  free(line);
  fclose(f);
  return true;
}

} // namespace vym::usbsrv
