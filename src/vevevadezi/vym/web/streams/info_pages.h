// The information pages below "/info/" for service staff: the index with the
// start counters, directory listings and files. The other pages of the family
// have a file each beside this one; installInfoPages installs them all.
#pragma once

#include "vevevadezi/vym/web/pages/page_request.h"

namespace vym::web {

// "/info/index.html": "Alivetime", "Kickoffs" and "UsbDeviceInfoPath". 1.
int infoIndexPage(PageRequest &request);
// "/info/dir?<path>", "/info/file?<path>": the query (undecoded) is the path.
int dirInfoPage(PageRequest &request);
int fileInfoPage(PageRequest &request);

// Installs the handlers of every information page.
void installInfoPages();

} // namespace vym::web
