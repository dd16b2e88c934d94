// The memory card page: the state of the card slot, the card's volume label
// and, while a card is mounted, its free and total space.
#pragma once

#include <stdint.h>
#include <string>

#include "vevevadezi/vym/web/pages/page_request.h"
#include "vevevadezi/vym/web/template/variable_store.h"

namespace vym::web {

class PageRegistry;

// What the page shows of the slot.
struct CardFacts {
  int state = 0; // the slot's state: 0 no card .. 3 ready
  std::string label;
  bool mounted = false;
  uint32_t totalKb = 0, freeKb = 0;
};

// "SDstat" and "SDreq" by the state, "SDNam" when the card has a label, and
// "SDMou": the free and total space in MB (KB + 521) / 1024 while a mounted
// card has room, else "no" (all translated).
void setCardVars(VariableStore &vars, const CardFacts &card);

// "/maintenance/sdcard.html": the settings road of the page first, then the
// slot's facts.
int sdcardPage(PageRequest &request);

// Installs the handler above in the page table.
void installSdcardPage(const PageRegistry &pages);

} // namespace vym::web
