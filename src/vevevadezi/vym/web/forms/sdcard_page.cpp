#include "vevevadezi/vym/web/forms/sdcard_page.h"

#include <stdint.h>
#include <stdio.h>
#include <string>

#include "vevevadezi/vym/core/files/file_utils.h"
#include "vevevadezi/vym/core/text/translation.h"
#include "vevevadezi/vym/maint/storage_slot.h"

namespace vym::web {

namespace {

// The slot states: no card, needs formatting, write-protected, ready.
constexpr const char *kStateTexts[4] = {
    "SD card not found, please insert SD card.",
    "SD card found, but formatting required.",
    "SD card found, but write protected.",
    "SD card found.",
};
constexpr const char *kRequiredTexts[4] = {nullptr, "Required (FAT32)", "not required", "not required"};

// "SDMou": the space of a mounted card with room left, else "no".
std::string mountedText(const maint::StorageSlot &slot) {
  uint32_t totalKb = 0, freeKb = 0;
  if (!slot.mounted() || !files::diskSpaceKb(slot.mountPoint().c_str(), &totalKb, &freeKb) || freeKb == 0)
    return text::getmuText("no");
  char buf[128];
  snprintf(buf, sizeof buf, text::getmuText("yes (%d/%d MB free)"), static_cast<int>(shownMegabytes(freeKb)),
           static_cast<int>(shownMegabytes(totalKb)));
  return buf;
}

} // namespace

uint32_t shownMegabytes(uint32_t kb) {
  return static_cast<uint32_t>((static_cast<uint64_t>(kb) + 521) / 1024);
}

int sdcardPage(PageRequest &request, const FormContext &form) {
  int result = settingsForm(request, form);
  if (result != 1)
    return result;
  const maint::StorageSlot &slot = maint::storageSlot();
  int state = slot.state();
  if (state < 0 || state > 3)
    state = 0;
  VariableStore &vars = request.variables();
  vars.setTextVar("SDstat", text::getmuText(kStateTexts[state]));
  if (kRequiredTexts[state] != nullptr)
    vars.setTextVar("SDreq", text::getmuText(kRequiredTexts[state]));
  std::string label = slot.label();
  if (!label.empty())
    vars.setTextVar("SDNam", label.c_str());
  vars.setTextVar("SDMou", mountedText(slot).c_str());
  return 1;
}

} // namespace vym::web
