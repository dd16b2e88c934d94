// The information pages below "/info/" for service staff: the index with the
// start counters, directory listings and files, and the device page with the
// CPU and memory load graph and the flash partitions.
#pragma once

#include "vevevadezi/vym/core/runtime/html_stream.h"
#include "vevevadezi/vym/web/pages/page_request.h"

namespace vym::web {

// "/info/index.html": "Alivetime", "Kickoffs" and "UsbDeviceInfoPath". 1.
int infoIndexPage(PageRequest &request);
// "/info/dir?<path>", "/info/file?<path>": the query (undecoded) is the path.
int dirInfoPage(PageRequest &request);
int fileInfoPage(PageRequest &request);
// "/info/dev": a new sampling interval from the form field "pollI" (within the
// limits of `cpuLoadPoll`; a change clears the history), then the body below.
int devInfoPage(PageRequest &request);
// The device page's body: the load graph (drawn into its file first) with
// its interval form and time span, and the partition table.
void writeDevInfo(runtime::HtmlStream &stream);

// "/info/filter": the IP filter entries with their meaning, whether HTTP
// is blocked and the protection level.
int filterInfoPage(PageRequest &request);
void writeFilterInfo(runtime::HtmlStream &stream);

void installInfoPages();

} // namespace vym::web
