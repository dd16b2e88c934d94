#include "vevevadezi/vym/web/forms/sdcard_page.h"

#include <atomic>

#include "vevevadezi/vym/core/files/file_utils.h"
#include "vevevadezi/vym/core/text/translation.h"
#include "vevevadezi/vym/maint/storage_slot.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/web/forms/settings_form.h"
#include "vevevadezi/vym/web/pages/page_registry.h"

namespace vym::web {

namespace {

std::atomic<const PageRegistry *> sdcardPageRegistry{nullptr};

struct StateText {
  const char *state;
  const char *formatting; // null: no line
};

const StateText kStateTexts[] = {
    {"SD card not found, please insert SD card.", nullptr},
    {"SD card found, but formatting required.", "Required (FAT32)"},
    {"SD card found, but write protected.", "not required"},
    {"SD card found.", "not required"},
};

int megabytes(uint32_t kb) {
  return static_cast<int>((static_cast<uint64_t>(kb) + 521) / 1024);
}

} // namespace

void setCardVars(VariableStore &vars, const CardFacts &card) {
  int state = card.state >= 0 && card.state <= 3 ? card.state : 0;
  vars.setVar("SDstat", text::getmuText(kStateTexts[state].state));
  if (kStateTexts[state].formatting != nullptr)
    vars.setVar("SDreq", text::getmuText(kStateTexts[state].formatting));
  if (!card.label.empty())
    vars.setTextVar("SDNam", card.label.c_str());
  if (card.mounted && card.freeKb > 0)
    vars.setVarf("SDMou", text::getmuText("yes (%d/%d MB free)"), megabytes(card.freeKb),
                 megabytes(card.totalKb));
  else
    vars.setVar("SDMou", text::getmuText("no"));
}

int sdcardPage(PageRequest &request) {
  params::ParamTable *table = params::paramTable();
  const PageRegistry *pages = sdcardPageRegistry.load();
  if (table == nullptr || pages == nullptr)
    return -1;
  int result = settingsForm(request, FormContext{*table, *pages});
  if (result != 1)
    return result;
  maint::StorageSlot &slot = maint::storageSlot();
  CardFacts card;
  card.state = slot.state();
  card.label = slot.label();
  card.mounted = slot.mounted();
  if (card.mounted)
    files::diskSpaceKb(slot.mountPoint().c_str(), &card.totalKb, &card.freeKb);
  setCardVars(request.variables(), card);
  return 1;
}

void installSdcardPage(const PageRegistry &pages) {
  sdcardPageRegistry.store(&pages);
  setPageHandler(PageHandlerId::sdcardPage, sdcardPage);
}

} // namespace vym::web
