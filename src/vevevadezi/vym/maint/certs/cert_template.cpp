#include "vevevadezi/vym/maint/cert_template.h"

#include <stdio.h>
#include <string.h>
#include <string>

#include "vevevadezi/vym/core/files/cert_files.h"
#include "vevevadezi/vym/maint/cert_fields.h"
#include "vevevadezi/vym/maint/cert_store.h"

namespace vym::maint {

namespace {

constexpr int kMinSize = 32;
constexpr const char *kInternalError = "-- internal error --";

// The text when it fits with its NUL, else nothing.
int put(const std::string &text, char *buf, int size) {
  if (static_cast<int>(text.size()) >= size)
    return 0;
  memcpy(buf, text.c_str(), text.size() + 1);
  return static_cast<int>(text.size());
}

// The key file an index's state looks at: a certificate's own key.
int stateIndex(int index) {
  if (index == files::CertSrv)
    return files::CertPkey;
  if (index == files::CertFsrv)
    return files::CertFpkey;
  return index;
}

} // namespace

int certTemplateValue(int index, const char *name, char *buf, int size) {
  if (buf == nullptr || name == nullptr || size < kMinSize)
    return 0;
  buf[0] = '\0';
  if (strcmp(name, "state") == 0)
    return put(certFileStatus(stateIndex(index)) ? "ISSUED" : "MISSING", buf, size);
  if (strcmp(name, "text") == 0) {
    if (index != files::CertReq)
      return 0;
    loadRequestText();
    std::string text = requestText();
    return put(text.substr(0, static_cast<size_t>(size - 1)), buf, size);
  }
  if (strcmp(name, "bits") == 0)
    return snprintf(buf, static_cast<size_t>(size), "%d", certKeyBits());
  int slot = certSlotByName(name);
  if (slot == SlotStart || slot == SlotEnd) {
    int year = slot == SlotStart ? SlotSYear : SlotEYear;
    return put(certField(year) + "/" + certField(year + 1) + "/" + certField(year + 2), buf, size);
  }
  if (slot >= 0)
    return put(certField(slot), buf, size);
  return put(kInternalError, buf, size);
}

} // namespace vym::maint
