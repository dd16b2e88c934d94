// The device statistics block of "/info/dev": the web server's page figures
// (the largest page, the smallest room left, the largest variable store), each
// with its size, its limit and the page concerned.
#pragma once

#include "vevevadezi/vym/core/runtime/html_stream.h"

namespace vym::web {

void writeDeviceStatistics(runtime::HtmlStream &stream);

} // namespace vym::web
