// "/info/dev": the CPU and memory load graph with its sampling interval, and
// the flash partitions with their file systems.
#pragma once

#include "vevevadezi/vym/core/runtime/html_stream.h"
#include "vevevadezi/vym/web/pages/page_request.h"

namespace vym::web {

// A new sampling interval from the form field "pollI" (within the limits of
// `cpuLoadPoll`; a change clears the history), then the body below.
int devInfoPage(PageRequest &request);
// The device page's body: the load graph (drawn into its file first) with
// its interval form and time span, and the partition table.
void writeDevInfo(runtime::HtmlStream &stream);

} // namespace vym::web
