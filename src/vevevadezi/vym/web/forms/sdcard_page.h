// "/maintenance/sdcard.html": the memory card slot's state, the card's
// volume label and, while it is mounted, its free and total space.
#pragma once

#include "vevevadezi/vym/web/forms/settings_form.h"

namespace vym::web {

// The settings form first (its result when that is not 1), then "SDstat",
// "SDreq", "SDNam" and "SDMou" from the storage slot. 1.
int sdcardPage(PageRequest &request, const FormContext &form);

// The megabytes shown for a number of KB: rounded as the page always has
// ((KB + 521) / 1024), without overflowing near the top of the range.
uint32_t shownMegabytes(uint32_t kb);

} // namespace vym::web
