// Message catalogues come from the web content image, which an update can
// replace: loading must refuse every damaged file without reading outside it,
// and whatever loads must answer lookups with terminated texts inside it.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>

#include "vevevadezi/vym/core/message_catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string bytes(reinterpret_cast<const char *>(data), size);
  MessageCatalogue catalogue;
  bool loaded = catalogue.load(bytes);
  if (!loaded && catalogue.size() != 0)
    abort();
  if (catalogue.lookup("") != nullptr)
    abort();
  for (const char *msgid : {"Access denied", "a", "\xff"}) {
    const char *text = catalogue.lookup(msgid);
    if (text != nullptr && strlen(text) == 0)
      abort();
  }
  return 0;
}
